#pragma once

#include <QMargins>
#include <QRect>

class QWidget;

namespace ktb {

// The frame the window manager will draw around `window`, asked for before the
// window is first mapped. Known only under X11 where the window manager
// answers _NET_REQUEST_FRAME_EXTENTS; otherwise empty margins, and the window
// is centred again once its frame is known after the map.
QMargins expectedFrameMargins(QWidget &window);

// Where the window's frame is on the screen once the window is mapped. Asked of
// the X server itself, as Qt may not have heard of the frame yet; elsewhere
// Qt's own frame geometry.
QRect shownFrameGeometry(QWidget &window);

} // namespace ktb
