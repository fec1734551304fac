#include "ui/qt/result_table.h"

#include <QApplication>
#include <QHeaderView>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QToolTip>
#include <algorithm>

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
    if (!text.isEmpty() && sizeHint(option, index).width() > option.rect.width()) {
      QToolTip::showText(event->globalPos(), text, view->viewport(), option.rect);
    } else {
      QToolTip::hideText();
    }
    return true;
  }

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const QVariantList runs = index.data(ResultTableModel::kNameRunsRole).toList();
    const bool anyMatched = std::any_of(runs.begin(), runs.end(), [](const QVariant& run) {
      const QVariantList pair = run.toList();
      return pair.size() == 2 && pair[1].toBool();
    });
    // Nothing to highlight: the cell looks exactly as it always did.
    if (!anyMatched) {
      QStyledItemDelegate::paint(painter, option, index);
      return;
    }
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    opt.text.clear();  // the style draws the background, selection and focus only
    const QWidget* widget = opt.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);

    // Where and how the style would have put the text.
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
    const QRect area = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, widget).adjusted(margin, 0, -margin, 0);
    const QPalette::ColorGroup group = !(opt.state & QStyle::State_Enabled) ? QPalette::Disabled
                                       : (opt.state & QStyle::State_Active) ? QPalette::Normal
                                                                            : QPalette::Inactive;
    const QColor colour = opt.palette.color(
        group, (opt.state & QStyle::State_Selected) ? QPalette::HighlightedText : QPalette::Text);
    painter->save();
    painter->setClipRect(area);
    painter->setPen(colour);
    QFont bold = opt.font;
    bold.setBold(true);
    const QFontMetrics plainMetrics(opt.font), boldMetrics(bold);
    std::vector<NameSegment> segments;
    for (const QVariant& run : runs) {
      const QVariantList pair = run.toList();
      if (pair.size() == 2) segments.push_back({fromQ(pair[0].toString()), pair[1].toBool()});
    }
    // Ends a name too wide for the cell in "…", as the style does for names it draws.
    segments = elideSegments(std::move(segments), area.width(), "\u2026", [&](std::string_view text, bool matched) {
      return (matched ? boldMetrics : plainMetrics).horizontalAdvance(toQ(text));
    });
    int x = area.left();
    for (const NameSegment& segment : segments) {
      painter->setFont(segment.matched ? bold : opt.font);
      const QString text = toQ(segment.text);
      const int width = (segment.matched ? boldMetrics : plainMetrics).horizontalAdvance(text);
      painter->drawText(QRect(x, area.top(), width + 1, area.height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                        text);
      x += width;
    }
    painter->restore();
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
