#pragma once

#include <QByteArray>
#include <QString>
#include <functional>

// Whether the window has a display to go on, asked before the application object
// is made: Qt finds out only there, and then aborts with a core dump and a page
// about platform plugins instead of saying what is missing.
namespace ktb {

// What the choice of Qt's platform depends on: QT_QPA_PLATFORM, DISPLAY and
// WAYLAND_DISPLAY, as the environment holds them.
struct DisplayEnvironment
{
    QByteArray platform;
    QByteArray display;
    QByteArray waylandDisplay;
};

DisplayEnvironment currentDisplayEnvironment();

// The one line to print, after the program's name and ": ", when Qt would find
// no display; empty when the window can start or the choice is Qt's to make.
// Only the X11 platform is looked at closely: it is Qt's default on this system,
// and `x11Opens` tells whether its display can be reached. A platform chosen by
// name (offscreen, minimal, wayland, a list to fall back along) is left to Qt.
QString displayProblem(const DisplayEnvironment &environment,
                       const std::function<bool(const QByteArray &display)> &x11Opens);

// Connects to the X server named `display` and disconnects at once, as the xcb
// platform would connect; true where that cannot be checked here.
bool x11DisplayOpens(const QByteArray &display);

} // namespace ktb
