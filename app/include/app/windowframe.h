#pragma once

#include <QMargins>
#include <functional>

class QWidget;

namespace ktb {

// Tells `told` the frame the window manager draws around `window`, in the
// screen's device pixels, each time the window manager sets it
// (_NET_FRAME_EXTENTS), until the window is first mapped. A window manager that
// answers _NET_REQUEST_FRAME_EXTENTS is asked, so that it tells the frame before
// the map; returns whether it was asked. Off X11 nothing is told and it returns
// false.
bool followFrameUntilMapped(QWidget &window, std::function<void(QMargins)> told);

} // namespace ktb
