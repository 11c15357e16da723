// SPDX-License-Identifier: MIT
#pragma once

#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>

class QWindow;

namespace tarnwick {

// Start-up size, position and state of the main window.
namespace placement {

inline constexpr QSize startSize{1180, 760};
inline constexpr QSize minimumSize{980, 640};

// The top-left corner that centres `size` on the visible area containing
// `cursor`, or on `primary` (index into `areas`) when none contains it.
QPoint centredOrigin(const QList<QRect>& areas, int primary, QPoint cursor, QSize size);

// Returns `window` to the normal state, then applies size, centring on the
// screen under the mouse pointer, minimum size and title.
void apply(QWindow& window);

} // namespace placement
} // namespace tarnwick
