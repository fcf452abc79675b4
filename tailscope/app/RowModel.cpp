// Cell texts are converted from the ANSI code page only for the rows the view asks for.
#include "RowModel.h"

#include "AnsiText.h"
#include "LevelIcons.h"

namespace tailscope {

RowModel::RowModel(ViewerSession& session, QObject* parent)
    : QAbstractTableModel(parent), session_(session) {
    // Registering as the session's observer routes its append, remove and reset notices to the
    // begin/end pairs below; the destructor clears it so the session stops calling this model.
    session_.setObserver(this);
}

RowModel::~RowModel() {
    session_.setObserver(nullptr);
}

void RowModel::setColumnTitles(const QStringList& titles) {
    beginResetModel();
    titles_ = titles;
    endResetModel();
}

int RowModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid()) return 0;
    const std::size_t n = session_.rowCount();
    // Qt counts rows in int, so a session holding more than INT32_MAX rows shows only the first
    // INT32_MAX.
    return n > std::size_t(INT32_MAX) ? INT32_MAX : static_cast<int>(n);
}

int RowModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(titles_.size());
}

QVariant RowModel::data(const QModelIndex& index, int role) const {
    // The session's count is checked again because the view may ask for a row the session no
    // longer holds.
    if (!index.isValid() || std::size_t(index.row()) >= session_.rowCount()) return {};
    if (role == Qt::TextAlignmentRole) {
        const int c = index.column();
        // Columns 2 to 4 (time, device, level) are right-aligned, the rest left-aligned.
        return QVariant::fromValue(
            Qt::Alignment((c >= 2 && c <= 4 ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter));
    }
    if (role != Qt::DisplayRole && role != Qt::DecorationRole && role != Qt::ToolTipRole) return {};
    // The row is fetched only for these three roles, and the tooltip gets the same text as the
    // display.
    const RowView r = session_.row(static_cast<std::size_t>(index.row()));
    if (role == Qt::DecorationRole)
        return index.column() == 0 ? levelIcon(r.texts.level) : QVariant();
    switch (index.column()) {
        case 0:
            return QString::number(r.number);
        case 1:
            return fromAnsi(r.texts.date);
        case 2:
            return fromAnsi(r.texts.time);
        case 3:
            return fromAnsi(r.texts.device);
        case 4:
            return fromAnsi(r.texts.level);
        case 5:
            return fromAnsi(r.texts.message);
        default:
            return {};
    }
}

QVariant RowModel::headerData(int section, Qt::Orientation o, int role) const {
    if (o != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= titles_.size())
        return QAbstractTableModel::headerData(section, o, role);
    return titles_[section];
}

void RowModel::beginAppend(std::size_t first, std::size_t last) {
    beginInsertRows({}, static_cast<int>(first), static_cast<int>(last));
}
void RowModel::endAppend() {
    endInsertRows();
}
void RowModel::beginRemoveFront(std::size_t count) {
    // The oldest rows go first: a count of 100 removes rows 0 to 99.
    beginRemoveRows({}, 0, static_cast<int>(count) - 1);
}
void RowModel::endRemoveFront() {
    endRemoveRows();
}
void RowModel::beginReset() {
    beginResetModel();
}
void RowModel::endReset() {
    endResetModel();
}

}  // namespace tailscope
