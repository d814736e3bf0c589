#pragma once

#include <QMargins>

class QWidget;

namespace ktb {

// The frame the window manager will draw around `window`, in the screen's
// device pixels, asked for before the window is first mapped. Known only under
// X11 where the window manager answers _NET_REQUEST_FRAME_EXTENTS; otherwise
// empty margins.
QMargins expectedFrameMargins(QWidget &window);

// The frame around the mapped `window`, in the screen's device pixels, as the
// X server has it: Qt may not have heard of the frame yet when the window is
// first exposed. Empty without a window manager and off X11.
QMargins shownFrameMargins(QWidget &window);

} // namespace ktb
