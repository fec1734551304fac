/*
 * Switches the placeholder between `cue_` and nothing as focus changes, the constructor setting
 * the first state, and handles Return before QLineEdit does.
 */
#include "ui/qt/query_edit.h"

#include <QKeyEvent>

namespace skimdex::qt {

QueryEdit::QueryEdit(const QString& cue, QWidget* parent) : QLineEdit(parent), cue_(cue) {
  setPlaceholderText(hasFocus() ? QString() : cue_);
}

void QueryEdit::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    event->accept();
    // Repeats are accepted too, and the base handler is skipped, so `returnPressed` stays silent.
    if (!event->isAutoRepeat()) emit returnPressedOnce();
    return;
  }
  QLineEdit::keyPressEvent(event);
}

void QueryEdit::focusInEvent(QFocusEvent* event) {
  setPlaceholderText(QString());
  QLineEdit::focusInEvent(event);
}

void QueryEdit::focusOutEvent(QFocusEvent* event) {
  setPlaceholderText(cue_);
  QLineEdit::focusOutEvent(event);
}

}  // namespace skimdex::qt
