#include "ui/qt/result_table.h"

#include <QHeaderView>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QStyledItemDelegate>
#include <QToolTip>

#include "ui/app/texts.h"

namespace skimdex::qt {
namespace {

// Shows a cell's text as a tip only when the cell cuts it off: the text the
// eye cannot read is the one worth a tip, and tips over readable cells would
// only cover the neighbouring rows.
class TruncatedTipDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                 const QModelIndex& index) override {
    if (!event || !view || event->type() != QEvent::ToolTip) {
      return QStyledItemDelegate::helpEvent(event, view, option, index);
    }
    const QString text = index.data(Qt::DisplayRole).toString();
    if (!text.isEmpty() && sizeHint(option, index).width() > option.rect.width()) {
      QToolTip::showText(event->globalPos(), text, view->viewport(), option.rect);
    } else {
      QToolTip::hideText();
    }
    return true;
  }
};

bool isReturn(const QKeyEvent* event) { return event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter; }

}  // namespace

ResultTable::ResultTable(QWidget* parent) : QTableView(parent) {
  setItemDelegate(new TruncatedTipDelegate(this));
  setSelectionMode(QAbstractItemView::SingleSelection);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setSortingEnabled(false);
  setAlternatingRowColors(false);
  setTabKeyNavigation(false);
  setWordWrap(false);
  setShowGrid(false);
  setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  verticalHeader()->hide();
  // One line per row, like a list: the default section size leaves room for
  // two-line cells that never occur here.
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
}

void ResultTable::applyColumnLayout() {
  QHeaderView* header = horizontalHeader();
  header->setSectionsMovable(true);
  header->setSectionsClickable(false);
  header->setSortIndicatorShown(false);
  header->setHighlightSections(false);
  header->setStretchLastSection(false);
  header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  header->setSectionResizeMode(QHeaderView::Interactive);
  for (int i = 0; i < int(std::size(texts::kResultColumns)); ++i) setColumnWidth(i, texts::kResultColumns[i].width);
}

int ResultTable::selectedRow() const {
  if (!selectionModel()) return -1;
  const QModelIndexList rows = selectionModel()->selectedRows();
  return rows.isEmpty() ? -1 : rows.front().row();
}

void ResultTable::selectRow(int row) {
  if (!model() || !selectionModel() || row < 0 || row >= model()->rowCount()) return;
  const QModelIndex index = model()->index(row, 0);
  selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  scrollTo(index);
}

void ResultTable::mousePressEvent(QMouseEvent* event) {
  // Qt would clear the selection on a press below the last row, which would
  // lose the row the commands act on; the declared table leaves it alone.
  if (!indexAt(event->position().toPoint()).isValid()) {
    setFocus(Qt::MouseFocusReason);
    event->accept();
    return;
  }
  QTableView::mousePressEvent(event);
}

void ResultTable::mouseDoubleClickEvent(QMouseEvent* event) {
  const QModelIndex index = indexAt(event->position().toPoint());
  if (!index.isValid()) {
    event->accept();
    return;
  }
  QTableView::mouseDoubleClickEvent(event);
  if (event->button() == Qt::LeftButton) {
    selectRow(index.row());
    emit rowActivated();
  }
}

void ResultTable::keyPressEvent(QKeyEvent* event) {
  if (isReturn(event)) {
    event->accept();
    emit rowActivated();
    return;
  }
  QTableView::keyPressEvent(event);
}

}  // namespace skimdex::qt
