// The box layouts of the Linux windows: every box keeps the shared margin on
// each side and the shared spacing between neighbours (ui/app/metrics.h).
//
// Threading: the window's thread, as for any widget.
#pragma once

#include <QWidget>

#include "ui/app/metrics.h"

namespace skimdex::qt {

// A new QHBoxLayout or QVBoxLayout on owner (null: to be nested).
template <typename Box>
Box* box(QWidget* owner) {
  auto* layout = new Box(owner);
  layout->setContentsMargins(metrics::kMargin, metrics::kMargin, metrics::kMargin, metrics::kMargin);
  layout->setSpacing(metrics::kSpacing);
  return layout;
}

}  // namespace skimdex::qt
