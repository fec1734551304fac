// The result table: a QTableView over `ResultTableModel` set up the way the
// main window declares it, with the two behaviours Qt's view does not have.
//
// - Column widths from the declaration (in 1/96 inch, which is what a Qt
//   logical pixel is), extended selection (Ctrl/Shift-click select several
//   rows), a click selects the whole row, selected rows drag out as their
//   files (result_table_model.h), titles can be dragged to reorder columns and their borders to
//   resize them, clicking a title sorts nothing, no editing, no alternating
//   colours, no row numbers, Tab leaves the table instead of walking cells.
// - A cell whose text does not fit shows the whole text as a tip while the
//   pointer rests on it; a cell that fits shows none.
// - The 名称 column draws the runs the query matched in bold, in the colour
//   of the rest of the row (the selection's text colour when selected).
// - `rowActivated` is raised for a left double click on a row (which the
//   press has made current); the window's key handling opens on Return. A
//   click or double click below the last row changes neither the current
//   nor the selected row.
// - `rowMenuRequested` is raised for the context menu (right click, the
//   menu key, Shift+F10) with where it opens: on a row, that row becomes
//   the current one first (alone selected unless it already was selected);
//   by keyboard, at the current row; nothing below the last row, nothing
//   without a current row.
//
// `selectedRow` is the row the commands act on: the current row when it is
// selected, else the first selected, -1 when none (also right after every
// reset of the model); `selectedRows` every selected row, ascending.
//
// Threading: the window's thread only.
#pragma once

#include <QTableView>
#include <vector>

namespace skimdex::qt {

class ResultTable : public QTableView {
  Q_OBJECT

 public:
  explicit ResultTable(QWidget* parent = nullptr);

  // Call after setModel: widths and header behaviour belong to the model's columns.
  void applyColumnLayout();

  int selectedRow() const;
  std::vector<int> selectedRows() const;
  // Selects row alone, makes it current and scrolls to it; the keyboard focus stays where it is.
  void selectRow(int row);

 signals:
  void rowActivated();
  void rowMenuRequested(const QPoint& globalPos);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
};

}  // namespace skimdex::qt
