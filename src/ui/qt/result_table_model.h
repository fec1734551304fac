// The Qt face of the controller's `ResultModel`: a read-only table model of
// four text columns that asks the controller's model for every cell and keeps
// nothing itself.
//
// The controller replaces the rows whole and then calls `Shell::
// resetResultRows`, which calls `reset` here: the view drops its current and
// selected rows and re-reads what it draws. No other change notification is
// ever raised. Every cell is left aligned; headers carry the column titles.
//
// The 名称 cell's decoration is the type's icon (row_actions.h IconKind):
// folders the theme's folder icon, files the theme's icon for the MIME type
// their name's extension gives (QMimeDatabase, by name only, so no file is
// read), falling back to the type's generic icon and then to the style's
// file icon. Asked only for the rows drawn; one icon per kind is kept.
//
// Dragging rows out gives the selected rows' files: text/uri-list with one
// file:// URI a line, the path's bytes percent-encoded (a name that is not
// UTF-8 comes out of the URI as the same bytes), and the paths as plain
// text one a line. Copy, move and link are offered; what the target does
// reaches the index through the folder watcher like any other change.
//
// Threading: the window's thread only, like the `ResultModel` it reads.
#pragma once

#include <QAbstractTableModel>
#include <QHash>
#include <QIcon>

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

  QStringList mimeTypes() const override;
  // The files of the rows indexes name, each row once, in table order.
  QMimeData* mimeData(const QModelIndexList& indexes) const override;
  Qt::DropActions supportedDragActions() const override;

 private:
  QIcon iconFor(int row) const;

  const ResultModel& rows_;
  mutable QHash<QString, QIcon> icons_;  // by kind: "/" for folders, else "." and the extension
};

}  // namespace skimdex::qt
