// The query box: a QLineEdit with the two behaviours the window declares and
// Qt's line edit does not have.
//
// - Return (main or keypad) raises `returnPressedOnce` for the first press
//   only, never for the repeats of a held key, and is kept by the box so it
//   reaches nothing else.
// - The cue text shows only while the box is empty and does not have the
//   keyboard focus (Qt would show it while focused too).
//
// Everything else is the plain line edit: text changes, Ctrl+A, input
// methods, cut and paste.
//
// Threading: the window's thread only.
#pragma once

#include <QLineEdit>

namespace skimdex::qt {

class QueryEdit : public QLineEdit {
  Q_OBJECT

 public:
  explicit QueryEdit(const QString& cue, QWidget* parent = nullptr);

  const QString& cue() const { return cue_; }

 signals:
  void returnPressedOnce();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  QString cue_;
};

}  // namespace skimdex::qt
