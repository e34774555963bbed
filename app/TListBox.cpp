// The byte-exact, self-sorting list box used for the available and running lists.
#include "app/TListBox.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <algorithm>

#include "app/ByteText.h"
#include "common/Bytes.h"

TListBox::TListBox(QWidget* parent) : QListWidget(parent) {}

const std::string& TListBox::Item(int index) const {
    return Items().at(static_cast<size_t>(index));
}

const std::vector<std::string>& TListBox::Items() const {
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

void TListBox::SetSorted(bool sorted) {
    if (sorted == sorted_) return;
    sorted_ = sorted;
    if (!sorted_) {
        pendingSort_ = false;
        return;
    }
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
    descriptions_[item] = description;
    if (updateDepth_ == 0) ShowDescriptions();
}

void TListBox::Clear() {
    items_.clear();
    descriptions_.clear();
    pendingSort_ = false;
    if (updateDepth_ == 0) ShowItems();
}

void TListBox::Append(const std::string& item) {
    if (updateDepth_ > 0) {
        if (sorted_ && !pendingSort_ && !items_.empty() &&
            common::ListOrderLess(item, items_.back())) {
            pendingSort_ = true;
        }
        items_.push_back(item);
        return;
    }
    auto at = items_.end();
    if (sorted_) at = std::upper_bound(items_.begin(), items_.end(), item, common::ListOrderLess);
    const auto row = static_cast<int>(at - items_.begin());
    items_.insert(at, item);
    shown_.insert(shown_.begin() + row, item);
    insertItem(row, ToQString(item));
}

void TListBox::SortItems() const {
    std::stable_sort(items_.begin(), items_.end(), common::ListOrderLess);
    pendingSort_ = false;
}

void TListBox::ShowItems() {
    if (items_ != shown_) {
        shown_ = items_;
        setUpdatesEnabled(false);
        QListWidget::clear();
        QStringList texts;
        texts.reserve(static_cast<qsizetype>(items_.size()));
        for (const auto& item : items_) texts.append(ToQString(item));
        addItems(texts);
        setUpdatesEnabled(true);
    }
    ShowDescriptions();
}

void TListBox::ShowDescriptions() {
    for (int row = 0; row < count(); ++row) {
        const auto it = descriptions_.find(shown_[static_cast<size_t>(row)]);
        const QString text = it == descriptions_.end() ? QString() : ToQString(it->second);
        QListWidgetItem* widgetItem = item(row);
        if (widgetItem->toolTip() == text) continue;
        widgetItem->setToolTip(text);
        widgetItem->setData(Qt::AccessibleDescriptionRole, text);
    }
}
