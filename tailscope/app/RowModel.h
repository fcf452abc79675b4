// The list as a virtual table model: rows are read from the ViewerSession when the view paints
// them, so a file of millions of records needs no item per row. Columns and titles come from the
// language file.
#pragma once

#include <QAbstractTableModel>
#include <QStringList>

#include "tailscope/ViewerSession.h"

namespace tailscope {

class RowModel final : public QAbstractTableModel, public RowObserver {
    Q_OBJECT
  public:
    explicit RowModel(ViewerSession& session, QObject* parent = nullptr);
    ~RowModel() override;

    void setColumnTitles(const QStringList& titles);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation o, int role) const override;

    // RowObserver
    void beginAppend(std::size_t first, std::size_t last) override;
    void endAppend() override;
    void beginRemoveFront(std::size_t count) override;
    void endRemoveFront() override;
    void beginReset() override;
    void endReset() override;

  private:
    ViewerSession& session_;
    QStringList titles_;
};

}  // namespace tailscope
