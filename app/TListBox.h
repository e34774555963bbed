// A list box whose items are byte strings, optionally kept in the program's own order.
#pragma once

#include <QIcon>
#include <QListWidget>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "servicetable/TIniFile.h"

// A QListWidget that holds the exact bytes of its items. While `Sorted` is on, every item
// is inserted at its place in common::ListOrderLess order, after the items that compare equal;
// switching `Sorted` on sorts the items once. Between BeginUpdate and EndUpdate changes
// reach only the item store, and the widget shows the result once at the end: when the
// result is what it already shows, the widget is left alone, with its selection and
// scroll position, and only the rows whose description or mark was set again are touched.
class TListBox : public QListWidget, public servicetable::StringListTarget {
    Q_OBJECT
    Q_PROPERTY(bool Sorted READ Sorted WRITE SetSorted)

public:
    explicit TListBox(QWidget* parent = nullptr);

    int Count() const { return static_cast<int>(items_.size()); }
    // The items in the list's order: reading them inside an update sorts what the update
    // appended out of order.
    const std::string& Item(int index);
    const std::vector<std::string>& Items();

    bool Sorted() const { return sorted_; }
    void SetSorted(bool sorted);

    // The index of the selected item, -1 when none is selected.
    int ItemIndex() const;

    // Works out a description at the moment it is asked for.
    using Describer = std::function<std::string()>;

    // Gives the item of that text a description, shown as its tooltip and told to screen
    // readers. Clear() drops every description.
    void SetDescription(const std::string& item, const std::string& description);
    // The same with a description that `describe` works out each time it is asked for (a
    // tooltip shown, a screen reader's question), so that it can tell how things are then.
    // Setting it again, with the same describer or another, tells the views that it changed.
    void SetDescription(const std::string& item, Describer describe);

    // A mark shown beside items: an icon, and the word that a screen reader says after the
    // item's text ("Ticker, failed") and that the tooltip shows above the description.
    struct Mark {
        QIcon icon;
        QString word;
    };
    // The marks items may carry, by number, and the one every item carries unless SetMark
    // gives it another (-1: none). Every item takes its mark anew.
    void SetMarks(std::vector<Mark> marks, int defaultMark);
    // Gives the item of that text mark number `mark` (-1: the default). Clear() gives every
    // item the default again.
    void SetMark(const std::string& item, int mark);
    // What the list shows when the pointer rests on row `row`: the word of its mark (with a
    // capital) and its description below, each when there is one.
    QString ToolTipAt(int row) const;

    void BeginUpdate() override;
    void EndUpdate() override;
    void Clear() override;
    void Append(const std::string& item) override;

signals:
    // A double click anywhere on the list, or Enter pressed while it has the focus.
    void OnDblClick();

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    // An item's description: a text, or what a describer works out.
    struct Description {
        std::string text;
        Describer describe;
    };

    void SortItems();
    void ShowItems();
    void ShowDescriptions();
    // Shows row `row`'s mark and description as they are now.
    void ShowDetailsOf(int row);
    void NoteDescription(const std::string& item);
    // The mark the item carries; null for none.
    const Mark* MarkOf(const std::string& item) const;

    // Sorted when an update ends, or on the first read inside it.
    std::vector<std::string> items_;
    // What the widget shows, row by row.
    std::vector<std::string> shown_;
    bool sorted_ = false;
    // Inside an update, items are appended unsorted and sorted once when the update
    // ends (or when somebody reads them first).
    bool pendingSort_ = false;
    int updateDepth_ = 0;
    // Whether the items changed since the widget last showed them.
    bool itemsChanged_ = false;
    std::unordered_map<std::string, Description> descriptions_;
    // The marks, and each item's that is not the default.
    std::vector<Mark> marks_;
    int defaultMark_ = -1;
    std::unordered_map<std::string, int> itemMarks_;
    // The items whose description or mark the widget does not show yet; every row's when
    // allDescriptions_ is set (the rows were made anew, or Clear dropped every description).
    std::unordered_set<std::string> changedDescriptions_;
    bool allDescriptions_ = false;
};
