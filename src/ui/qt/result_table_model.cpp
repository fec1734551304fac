#include "ui/qt/result_table_model.h"

#include "ui/app/metrics.h"
#include "ui/app/texts.h"
#include "ui/qt/text.h"

namespace skimdex::qt {
namespace {

const QVariant kLeft = QVariant(int(Qt::AlignLeft | Qt::AlignVCenter));
const QVariant kRight = QVariant(int(Qt::AlignRight | Qt::AlignVCenter));

QVariant alignmentOf(int column) { return column == metrics::kRightAlignedColumn ? kRight : kLeft; }

}  // namespace

ResultTableModel::ResultTableModel(const ResultModel& rows, QObject* parent)
    : QAbstractTableModel(parent), rows_(rows) {}

int ResultTableModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : rows_.RowCount(); }

int ResultTableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : ResultModel::kColumns;
}

QVariant ResultTableModel::data(const QModelIndex& index, int role) const {
  if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
  switch (role) {
    case Qt::DisplayRole: return toQ(rows_.Value(index.row(), index.column()));
    case Qt::TextAlignmentRole: return alignmentOf(index.column());
    case kNameRunsRole: {
      if (index.column() != 0) return {};
      QVariantList runs;
      for (const NameSegment& s : rows_.nameSegments(index.row())) runs.push_back(QVariantList{toQ(s.text), s.matched});
      return runs;
    }
    default: return {};
  }
}

QVariant ResultTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= ResultModel::kColumns) return {};
  switch (role) {
    case Qt::DisplayRole: return toQ(texts::kResultColumns[section].title);
    case Qt::TextAlignmentRole: return alignmentOf(section);
    default: return {};
  }
}

Qt::ItemFlags ResultTableModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

void ResultTableModel::reset() {
  // The controller has already swapped the rows; nothing reads the model
  // between its swap and this call (same thread, no event processed), so the
  // pair of notifications still brackets the change as far as views can tell.
  beginResetModel();
  endResetModel();
}

}  // namespace skimdex::qt
