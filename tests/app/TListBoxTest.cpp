// The list box keeps its items as bytes, in the program's own order.
#include "app/TListBox.h"
#include "common/Bytes.h"

#include <gtest/gtest.h>
#include <QPixmap>
#include <QSignalSpy>

#include <algorithm>
#include <string>
#include <vector>

#include "app/ByteText.h"

namespace {

std::vector<std::string> Shown(const TListBox& list) {
    std::vector<std::string> texts;
    for (int row = 0; row < list.count(); ++row) texts.push_back(ToBytes(list.item(row)->text()));
    return texts;
}

// Each pair must come out in this order, whatever order it goes in.
struct OrderCase {
    const char* trap;
    std::string first;
    std::string second;
};

const OrderCase kOrderCases[] = {
    {"letter case is folded: b after A", "A", "b"},
    {"a prefix comes first", "ab", "abc"},
    {"folded prefix comes first", "AB", "abc"},
    {"folding makes '_' sort before letters, unlike raw bytes", "_x", "Bx"},
    {"bytes from 0x80 are unsigned and after ASCII", "zeta", "\xC3\xA9t\xC3\xA9"},
    {"non-ASCII letters are not folded", "\xC3\x89", "\xC3\xA9"},
    {"digits before letters", "9", "a"},
    {"empty name first", "", "a"},
};

TEST(ListOrder, TrapsComeOutInOrder) {
    for (const auto& c : kOrderCases) {
        EXPECT_TRUE(common::ListOrderLess(c.first, c.second)) << c.trap;
        EXPECT_FALSE(common::ListOrderLess(c.second, c.first)) << c.trap;
    }
    EXPECT_FALSE(common::ListOrderLess("Abc", "aBC"));
    EXPECT_FALSE(common::ListOrderLess("aBC", "Abc"));
}

TEST(TListBox, SortedListInsertsEachItemInPlace) {
    TListBox list;
    list.SetSorted(true);
    for (const auto& c : kOrderCases) {
        list.Append(c.second);
        list.Append(c.first);
    }
    std::vector<std::string> expected;
    for (const auto& c : kOrderCases) {
        expected.push_back(c.first);
        expected.push_back(c.second);
    }
    std::stable_sort(expected.begin(), expected.end(), common::ListOrderLess);
    EXPECT_EQ(list.Items(), expected);
    EXPECT_EQ(Shown(list), expected);
}

TEST(TListBox, EqualNamesKeepTheOrderTheyCameIn) {
    TListBox list;
    list.SetSorted(true);
    for (const char* name : {"beta", "Alpha", "ALPHA", "alpha"}) list.Append(name);
    EXPECT_EQ(list.Items(), (std::vector<std::string>{"Alpha", "ALPHA", "alpha", "beta"}));
}

TEST(TListBox, SortingSwitchedOffThenOnSortsOnce) {
    TListBox list;
    list.SetSorted(false);
    for (const char* name : {"c", "B", "a"}) list.Append(name);
    EXPECT_EQ(Shown(list), (std::vector<std::string>{"c", "B", "a"}));
    list.SetSorted(true);
    EXPECT_EQ(list.Items(), (std::vector<std::string>{"a", "B", "c"}));
    EXPECT_EQ(Shown(list), (std::vector<std::string>{"a", "B", "c"}));
}

TEST(TListBox, UpdateBracketShowsTheResultOnlyAtItsEnd) {
    TListBox list;
    list.SetSorted(true);
    list.Append("old");
    list.BeginUpdate();
    list.Clear();
    list.Append("zulu");
    list.Append("Alpha");
    EXPECT_EQ(Shown(list), (std::vector<std::string>{"old"}));
    // Whoever reads the items inside the bracket still sees them in order.
    EXPECT_EQ(list.Items(), (std::vector<std::string>{"Alpha", "zulu"}));
    list.EndUpdate();
    EXPECT_EQ(Shown(list), (std::vector<std::string>{"Alpha", "zulu"}));
}

// The monitor rebuilds the running list every few seconds; when nothing changed, the
// user's selection and scroll position must survive the rebuild.
TEST(TListBox, RebuildingTheSameItemsLeavesTheWidgetAlone) {
    TListBox list;
    list.SetSorted(true);
    for (const char* name : {"a", "b", "c"}) list.Append(name);
    list.setCurrentRow(1);
    const QListWidgetItem* selected = list.currentItem();

    list.BeginUpdate();
    list.Clear();
    list.SetSorted(false);
    for (const char* name : {"c", "a", "b"}) list.Append(name);
    list.SetSorted(true);
    list.EndUpdate();
    EXPECT_EQ(list.currentItem(), selected);
    EXPECT_EQ(list.currentRow(), 1);

    list.BeginUpdate();
    list.Clear();
    list.Append("d");
    list.EndUpdate();
    EXPECT_EQ(Shown(list), std::vector<std::string>{"d"});
}

// A description may be worked out each time it is asked for; views and screen readers
// see it as the item's tooltip and accessible description, and setting it again tells them.
TEST(TListBox, ADescriberGivesTheDescriptionEachTimeItIsAskedFor) {
    TListBox list;
    list.SetSorted(true);
    for (const char* name : {"a", "b"}) list.Append(name);
    int asked = 0;
    list.SetDescription("b", [&asked] { return "asked " + std::to_string(++asked); });
    EXPECT_EQ(asked, 0) << "worked out before it was asked for";
    const QListWidgetItem* b = list.item(1);
    EXPECT_EQ(b->toolTip(), "asked 1");
    EXPECT_EQ(b->data(Qt::AccessibleDescriptionRole).toString(), "asked 2");
    EXPECT_EQ(list.model()->data(list.model()->index(1, 0), Qt::ToolTipRole).toString(), "asked 3");
    EXPECT_TRUE(list.item(0)->toolTip().isEmpty());

    QSignalSpy changed(list.model(), &QAbstractItemModel::dataChanged);
    list.SetDescription("b", [] { return std::string("again"); });
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed[0][0].value<QModelIndex>().row(), 1);
    EXPECT_EQ(b->toolTip(), "again");

    // A text in its place is kept as any tooltip is; Clear drops both kinds.
    list.SetDescription("b", std::string("plain"));
    EXPECT_EQ(b->toolTip(), "plain");
    EXPECT_EQ(b->data(Qt::AccessibleDescriptionRole).toString(), "plain");
    list.SetDescription("a", [] { return std::string("worked out"); });
    list.BeginUpdate();
    list.Clear();
    for (const char* name : {"a", "b"}) list.Append(name);
    list.EndUpdate();
    EXPECT_TRUE(list.item(0)->toolTip().isEmpty());
    EXPECT_TRUE(list.item(1)->toolTip().isEmpty());
}

// Setting one item's description touches that item's row alone, inside an update too.
TEST(TListBox, ADescriptionSetAgainTouchesOnlyItsRow) {
    TListBox list;
    list.SetSorted(true);
    for (const char* name : {"a", "b", "c"}) list.Append(name);
    for (const char* name : {"a", "b", "c"}) list.SetDescription(name, std::string("first"));
    QSignalSpy changed(list.model(), &QAbstractItemModel::dataChanged);
    list.BeginUpdate();
    list.SetDescription("a", std::string("first"));
    list.SetDescription("c", std::string("second"));
    list.EndUpdate();
    std::vector<int> rows;
    for (const auto& signal : changed) rows.push_back(signal[0].value<QModelIndex>().row());
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    EXPECT_EQ(rows, std::vector<int>{2});
    EXPECT_EQ(list.item(2)->toolTip(), "second");
    EXPECT_EQ(list.item(0)->toolTip(), "first");
}

// Marks: every item carries the default until it is given another, and back; setting one
// touches that item's row alone, also among items that the list's order takes for equal
// (letter case aside); Clear gives every item the default again.
TEST(TListBox, AMarkSetTouchesOnlyItsRowAndClearRestoresTheDefault) {
    TListBox list;
    list.SetSorted(true);
    QPixmap dot(4, 4);
    dot.fill(Qt::red);
    list.SetMarks({{QIcon(), "quiet"}, {QIcon(dot), "loud"}}, 0);
    for (const char* name : {"svc", "SVC", "Svc", "other"}) list.Append(name);
    const auto spoken = [&list](int row) {
        return list.item(row)->data(Qt::AccessibleTextRole).toString();
    };
    ASSERT_EQ(Shown(list), (std::vector<std::string>{"other", "svc", "SVC", "Svc"}));
    for (int row = 0; row < list.count(); ++row) {
        EXPECT_EQ(spoken(row), list.item(row)->text() + ", quiet");
        EXPECT_EQ(list.ToolTipAt(row), "Quiet");
    }

    QSignalSpy changed(list.model(), &QAbstractItemModel::dataChanged);
    list.BeginUpdate();
    list.SetMark("SVC", 1);
    list.SetMark("other", 0);  // the default it has
    list.EndUpdate();
    std::vector<int> rows;
    for (const auto& signal : changed) rows.push_back(signal[0].value<QModelIndex>().row());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    EXPECT_EQ(rows, std::vector<int>{2});
    EXPECT_EQ(spoken(2), "SVC, loud");
    EXPECT_EQ(list.item(2)->icon().pixmap(4, 4).toImage(), dot.toImage());
    EXPECT_EQ(ToBytes(list.item(2)->text()), "SVC") << "the text stays the item's";
    list.SetDescription("SVC", std::string("since noon"));
    EXPECT_EQ(list.ToolTipAt(2), "Loud\nsince noon");
    EXPECT_EQ(list.item(2)->toolTip(), "since noon");

    // An item appended later takes the mark set for its text.
    list.SetMark("new", 1);
    list.Append("new");
    ASSERT_EQ(list.Item(0), "new");
    EXPECT_EQ(spoken(0), "new, loud");

    list.SetMark("SVC", -1);
    ASSERT_EQ(list.Item(3), "SVC");
    EXPECT_EQ(spoken(3), "SVC, quiet");
    list.SetMark("Svc", 1);
    list.Clear();
    list.Append("Svc");
    EXPECT_EQ(spoken(0), "Svc, quiet");
}

TEST(TListBox, ItemsKeepTheirExactBytes) {
    TListBox list;
    const std::string odd = "svc\xFF\x80 \xC3\xA9";
    list.Append(odd);
    EXPECT_EQ(list.Item(0), odd);
    EXPECT_EQ(ToBytes(list.item(0)->text()), odd);
}

}  // namespace
