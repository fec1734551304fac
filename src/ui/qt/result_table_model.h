// The Qt face of the controller's `ResultModel`: a read-only table model of
// four text columns that asks the controller's model for every cell and keeps
// nothing itself.
//
// The controller replaces the rows whole and then calls `Shell::
// resetResultRows`, which calls `reset` here: the view drops its current and
// selected rows and re-reads what it draws. No other change notification is
// ever raised. Every cell is left aligned; headers carry the column titles.
//
// Threading: the window's thread only, like the `ResultModel` it reads.
#pragma once

#include <QAbstractTableModel>

#include "ui/app/result_model.h"

namespace skimdex::qt {

class ResultTableModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  // The 名称 cell in runs for the delegate that draws them: a list of
  // (QString text, bool matched) pairs, asked only for the cells painted.
  static constexpr int kNameRunsRole = Qt::UserRole + 1;

  explicit ResultTableModel(const ResultModel& rows, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  // The rows of the controller's model were replaced.
  void reset();

 private:
  const ResultModel& rows_;
};

}  // namespace skimdex::qt
