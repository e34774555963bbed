// The byte-exact, self-sorting list box used for the available and running lists.
#include "app/TListBox.h"

#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTextDocument>
#include <QToolTip>
#include <algorithm>

#include "app/ByteText.h"
#include "common/Bytes.h"

namespace {

// A row of the list box. Its description is a text kept as any item keeps its tooltip, or
// is worked out by a describer each time a view or a screen reader asks for it. Its mark
// gives its icon and, after its text, the name a screen reader says; the mark is one of the
// list's, shared by every row that carries it.
class TListBoxItem : public QListWidgetItem {
public:
    TListBoxItem(const QString& text, const TListBox::Mark* mark)
        : QListWidgetItem(text, nullptr, kType), mark_(mark) {}

    QVariant data(int role) const override {
        if (describe_ && (role == Qt::ToolTipRole || role == Qt::AccessibleDescriptionRole)) {
            return ToQString(describe_());
        }
        if (mark_ != nullptr) {
            if (role == Qt::DecorationRole) return mark_->icon;
            if (role == Qt::AccessibleTextRole) return text() + ", " + mark_->word;
        }
        return QListWidgetItem::data(role);
    }

    const TListBox::Mark* Marked() const { return mark_; }
    // Carries that mark from now on, and tells the views when it is another.
    void ShowMark(const TListBox::Mark* mark) {
        if (mark == mark_) return;
        mark_ = mark;
        Touch();
    }

    // Shows a text as the description from now on.
    void ShowText(const QString& text) {
        describe_ = nullptr;
        if (toolTip() == text) return;
        setToolTip(text);
        setData(Qt::AccessibleDescriptionRole, text);
    }
    // Lets `describe` give the description from now on, and tells the views it changed.
    void ShowDescriber(const TListBox::Describer& describe) {
        describe_ = describe;
        Touch();
    }

    static constexpr int kType = QListWidgetItem::UserType + 1;

private:
    // The views learn of a change through a role's data; this one is the item's own.
    void Touch() { setData(kChangedRole, data(kChangedRole).toULongLong() + 1); }

    static constexpr int kChangedRole = Qt::UserRole + 1;
    TListBox::Describer describe_;
    const TListBox::Mark* mark_;
};

}  // namespace

TListBox::TListBox(QWidget* parent) : QListWidget(parent) {}

const std::string& TListBox::Item(int index) {
    return Items().at(static_cast<size_t>(index));
}

const std::vector<std::string>& TListBox::Items() {
    if (pendingSort_) SortItems();
    return items_;
}

int TListBox::ItemIndex() const {
    const QList<QListWidgetItem*> selected = selectedItems();
    return selected.isEmpty() ? -1 : row(selected.front());
}

void TListBox::mouseDoubleClickEvent(QMouseEvent* event) {
    QListWidget::mouseDoubleClickEvent(event);
    emit OnDblClick();
}

void TListBox::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        emit OnDblClick();
        return;
    }
    QListWidget::keyPressEvent(event);
}

bool TListBox::viewportEvent(QEvent* event) {
    if (event->type() != QEvent::ToolTip) return QListWidget::viewportEvent(event);
    const auto* help = static_cast<QHelpEvent*>(event);
    const QModelIndex index = indexAt(help->pos());
    const QString text = index.isValid() ? ToolTipAt(index.row()) : QString();
    if (text.isEmpty()) {
        QToolTip::hideText();
        event->ignore();
    } else {
        // The text comes from services and records: shown as it is, never as markup, which
        // could draw a local file or a link in its place.
        QToolTip::showText(help->globalPos(), Qt::convertFromPlainText(text), viewport(),
                           visualRect(index));
    }
    return true;
}

QString TListBox::ToolTipAt(int row) const {
    // Every row is made as a TListBoxItem.
    const auto* widgetItem = static_cast<const TListBoxItem*>(item(row));
    if (widgetItem == nullptr) return QString();
    QString text;
    if (const Mark* mark = widgetItem->Marked(); mark != nullptr && !mark->word.isEmpty()) {
        text = mark->word;
        text[0] = text[0].toUpper();
    }
    const QString description = widgetItem->toolTip();
    if (!description.isEmpty()) text += (text.isEmpty() ? "" : "\n") + description;
    return text;
}

void TListBox::SetMarks(std::vector<Mark> marks, int defaultMark) {
    // No row may point into the old marks once they are gone.
    for (int row = 0; row < count(); ++row)
        static_cast<TListBoxItem*>(item(row))->ShowMark(nullptr);
    marks_ = std::move(marks);
    defaultMark_ = defaultMark;
    allDescriptions_ = true;
    if (updateDepth_ == 0) ShowDescriptions();
}

void TListBox::SetMark(const std::string& item, int mark) {
    if (mark < 0 || mark == defaultMark_) {
        if (itemMarks_.erase(item) == 0) return;
    } else {
        const auto [it, added] = itemMarks_.try_emplace(item, mark);
        if (!added) {
            if (it->second == mark) return;
            it->second = mark;
        }
    }
    NoteDescription(item);
}

const TListBox::Mark* TListBox::MarkOf(const std::string& item) const {
    const auto it = itemMarks_.find(item);
    const int mark = it == itemMarks_.end() ? defaultMark_ : it->second;
    if (mark < 0 || static_cast<std::size_t>(mark) >= marks_.size()) return nullptr;
    return &marks_[static_cast<std::size_t>(mark)];
}

void TListBox::SetSorted(bool sorted) {
    if (sorted == sorted_) return;
    sorted_ = sorted;
    if (!sorted_) {
        pendingSort_ = false;
        return;
    }
    itemsChanged_ = true;
    if (updateDepth_ > 0) {
        pendingSort_ = true;
    } else {
        SortItems();
        ShowItems();
    }
}

void TListBox::BeginUpdate() {
    ++updateDepth_;
}

void TListBox::EndUpdate() {
    if (updateDepth_ == 0) return;
    if (--updateDepth_ > 0) return;
    if (pendingSort_) SortItems();
    ShowItems();
}

void TListBox::SetDescription(const std::string& item, const std::string& description) {
    descriptions_[item] = Description{description, nullptr};
    NoteDescription(item);
}

void TListBox::SetDescription(const std::string& item, Describer describe) {
    descriptions_[item] = Description{std::string(), std::move(describe)};
    NoteDescription(item);
}

void TListBox::NoteDescription(const std::string& item) {
    if (!allDescriptions_) changedDescriptions_.insert(item);
    if (updateDepth_ == 0) ShowDescriptions();
}

void TListBox::Clear() {
    items_.clear();
    descriptions_.clear();
    itemMarks_.clear();
    changedDescriptions_.clear();
    allDescriptions_ = true;
    pendingSort_ = false;
    itemsChanged_ = true;
    if (updateDepth_ == 0) ShowItems();
}

void TListBox::Append(const std::string& item) {
    if (updateDepth_ > 0) {
        if (sorted_ && !pendingSort_ && !items_.empty() &&
            common::ListOrderLess(item, items_.back())) {
            pendingSort_ = true;
        }
        items_.push_back(item);
        itemsChanged_ = true;
        return;
    }
    auto at = items_.end();
    if (sorted_) at = std::upper_bound(items_.begin(), items_.end(), item, common::ListOrderLess);
    const auto row = static_cast<int>(at - items_.begin());
    items_.insert(at, item);
    shown_.insert(shown_.begin() + row, item);
    insertItem(row, new TListBoxItem(ToQString(item), MarkOf(item)));
}

void TListBox::SortItems() {
    std::stable_sort(items_.begin(), items_.end(), common::ListOrderLess);
    pendingSort_ = false;
}

void TListBox::ShowItems() {
    if (itemsChanged_) {
        itemsChanged_ = false;
        if (items_ != shown_) {
            shown_ = items_;
            setUpdatesEnabled(false);
            QListWidget::clear();
            for (const auto& item : items_)
                addItem(new TListBoxItem(ToQString(item), MarkOf(item)));
            setUpdatesEnabled(true);
            // The new rows have no description yet.
            allDescriptions_ = true;
        }
    }
    ShowDescriptions();
}

void TListBox::ShowDescriptions() {
    if (!allDescriptions_ && changedDescriptions_.empty()) return;
    if (allDescriptions_ || !sorted_) {
        for (int row = 0; row < count(); ++row) {
            const std::string& text = shown_[static_cast<size_t>(row)];
            if (allDescriptions_ || changedDescriptions_.count(text) != 0) ShowDetailsOf(row);
        }
    } else {
        // The rows are in order: each changed item's rows are found by a search, so that a
        // few changes in a long list cost a few rows.
        for (const std::string& text : changedDescriptions_) {
            const auto [first, last] =
                std::equal_range(shown_.begin(), shown_.end(), text, common::ListOrderLess);
            for (auto it = first; it != last; ++it) {
                if (*it == text) ShowDetailsOf(static_cast<int>(it - shown_.begin()));
            }
        }
    }
    allDescriptions_ = false;
    changedDescriptions_.clear();
}

void TListBox::ShowDetailsOf(int row) {
    const std::string& text = shown_[static_cast<size_t>(row)];
    // Every row is made here as a TListBoxItem.
    auto* widgetItem = static_cast<TListBoxItem*>(item(row));
    widgetItem->ShowMark(MarkOf(text));
    const auto it = descriptions_.find(text);
    if (it != descriptions_.end() && it->second.describe) {
        widgetItem->ShowDescriber(it->second.describe);
    } else {
        widgetItem->ShowText(it == descriptions_.end() ? QString() : ToQString(it->second.text));
    }
}
