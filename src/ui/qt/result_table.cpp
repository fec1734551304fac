#include "ui/qt/result_table.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QToolTip>
#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "ui/app/metrics.h"
#include "ui/app/result_model.h"
#include "ui/app/texts.h"
#include "ui/qt/result_table_model.h"
#include "ui/qt/text.h"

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
    // A highlighted name is measured as drawn, with its bold runs.
    const std::optional<Highlighted> highlighted = layOut(option, index);
    const bool cut = highlighted ? highlighted->name.elided : sizeHint(option, index).width() > option.rect.width();
    if (!text.isEmpty() && cut) {
      QToolTip::showText(event->globalPos(), text, view->viewport(), option.rect);
    } else {
      QToolTip::hideText();
    }
    return true;
  }

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const std::optional<Highlighted> h = layOut(option, index);
    // Nothing to highlight: the cell looks exactly as it always did.
    if (!h) {
      QStyledItemDelegate::paint(painter, option, index);
      return;
    }
    const QWidget* widget = h->opt.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &h->opt, painter, widget);
    const QPalette::ColorGroup group = !(h->opt.state & QStyle::State_Enabled) ? QPalette::Disabled
                                       : (h->opt.state & QStyle::State_Active) ? QPalette::Normal
                                                                               : QPalette::Inactive;
    const QColor colour = h->opt.palette.color(
        group, (h->opt.state & QStyle::State_Selected) ? QPalette::HighlightedText : QPalette::Text);
    painter->save();
    painter->setClipRect(h->area);
    painter->setPen(colour);
    int x = h->area.left();
    for (size_t i = 0; i < h->name.segments.size(); ++i) {
      const NameSegment& segment = h->name.segments[i];
      const int width = h->name.widths[i];
      painter->setFont(segment.matched ? h->bold : h->opt.font);
      painter->drawText(QRect(x, h->area.top(), width + 1, h->area.height()),
                        Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, toQ(segment.text));
      x += width;
    }
    painter->restore();
  }

 private:
  // A name cell with matched runs, laid out as paint draws it.
  struct Highlighted {
    QStyleOptionViewItem opt;  // with the text cleared: the style draws background, selection and focus only
    QFont bold;
    QRect area;       // where the style would have put the text
    FittedName name;  // the runs, elided to fit `area`
  };

  std::optional<Highlighted> layOut(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    std::vector<NameSegment> segments;
    bool anyMatched = false;
    for (const QVariant& run : index.data(ResultTableModel::kNameRunsRole).toList()) {
      const QVariantList pair = run.toList();
      if (pair.size() != 2) continue;
      segments.push_back({fromQ(pair[0].toString()), pair[1].toBool()});
      anyMatched = anyMatched || segments.back().matched;
    }
    if (!anyMatched) return std::nullopt;
    Highlighted h{option, {}, {}, {}};
    initStyleOption(&h.opt, index);
    h.opt.text.clear();
    const QWidget* widget = h.opt.widget;
    const QStyle* style = widget ? widget->style() : QApplication::style();
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
    h.area = style->subElementRect(QStyle::SE_ItemViewItemText, &h.opt, widget).adjusted(margin, 0, -margin, 0);
    h.bold = h.opt.font;
    h.bold.setBold(true);
    const QFontMetrics plainMetrics(h.opt.font), boldMetrics(h.bold);
    const auto width = [&](std::string_view text, bool matched) {
      return (matched ? boldMetrics : plainMetrics).horizontalAdvance(toQ(text));
    };
    // Ends a name too wide for the cell in "…", as the style does for names it draws.
    h.name = elideSegments(std::move(segments), h.area.width(), "\u2026", width);
    return h;
  }
};

}  // namespace

ResultTable::ResultTable(QWidget* parent) : QTableView(parent) {
  setItemDelegate(new TruncatedTipDelegate(this));
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setDragEnabled(true);
  setDragDropMode(QAbstractItemView::DragOnly);
  setDefaultDropAction(Qt::CopyAction);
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
  // A click sorts by the column (the controller's rule); the arrow is set
  // by the controller alone, whatever the header would flip it to.
  header->setSectionsClickable(true);
  header->setSortIndicatorShown(false);
  header->setHighlightSections(false);
  header->setStretchLastSection(false);
  header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  header->setSectionResizeMode(QHeaderView::Interactive);
  for (int i = 0; i < int(std::size(texts::kResultColumns)); ++i) setColumnWidth(i, texts::kResultColumns[i].width);
}

int ResultTable::selectedRow() const {
  if (!selectionModel()) return -1;
  const QModelIndex current = selectionModel()->currentIndex();
  if (current.isValid() && selectionModel()->isRowSelected(current.row(), QModelIndex())) return current.row();
  const std::vector<int> rows = selectedRows();
  return rows.empty() ? -1 : rows.front();
}

std::vector<int> ResultTable::selectedRows() const {
  std::vector<int> rows;
  if (!selectionModel()) return rows;
  for (const QModelIndex& index : selectionModel()->selectedRows()) rows.push_back(index.row());
  std::sort(rows.begin(), rows.end());
  return rows;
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

void ResultTable::contextMenuEvent(QContextMenuEvent* event) {
  event->accept();
  if (!model() || !selectionModel()) return;
  if (event->reason() != QContextMenuEvent::Mouse) {
    const int row = selectedRow();
    if (row < 0) return;
    const QRect cell = visualRect(model()->index(row, 0));
    emit rowMenuRequested(viewport()->mapToGlobal(cell.bottomLeft()));
    return;
  }
  const QModelIndex index = indexAt(event->pos());
  if (!index.isValid()) return;
  if (!selectionModel()->isRowSelected(index.row(), QModelIndex())) {
    selectRow(index.row());
  } else {
    // Part of a selection of several: the menu's row, the selection kept.
    selectionModel()->setCurrentIndex(model()->index(index.row(), 0), QItemSelectionModel::NoUpdate);
  }
  emit rowMenuRequested(event->globalPos());
}

void ResultTable::resizeEvent(QResizeEvent* event) {
  QTableView::resizeEvent(event);
  fillWidth();
}

void ResultTable::fillWidth() {
  if (!model()) return;
  std::array<int, std::size(texts::kResultColumns)> widths{};
  for (size_t i = 0; i < widths.size(); ++i) widths[i] = columnWidth(int(i));
  const auto fitted = metrics::fitColumns(widths, metrics::kStretchColumn, metrics::kStretchColumnMinimum,
                                          viewport()->width());
  setColumnWidth(int(metrics::kStretchColumn), fitted[metrics::kStretchColumn]);
}

}  // namespace skimdex::qt
