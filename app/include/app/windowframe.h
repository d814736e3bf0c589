#pragma once

#include <QMargins>

class QWidget;

namespace ktb {

// The frame the window manager will draw around `window`, asked for before the
// window is first mapped. Known only under X11 where the window manager
// answers _NET_REQUEST_FRAME_EXTENTS; otherwise empty margins, and the window
// is centred again once its frame is known after the map.
QMargins expectedFrameMargins(QWidget &window);

} // namespace ktb
