#include "app/displaycheck.h"

#ifdef KTB_HAVE_XCB
#include <xcb/xcb.h>
#endif

namespace ktb {
namespace {

const QString ForHeadlessUse = QStringLiteral("; use ktbsend to send without a window");

// The name of the one platform that QT_QPA_PLATFORM asks for; empty for a list
// ("wayland;xcb"), where Qt falls back from one to the next. Options follow a ':'.
QByteArray onlyPlatform(const QByteArray &value)
{
    if (value.contains(';'))
        return {};
    const qsizetype colon = value.indexOf(':');
    return colon < 0 ? value : value.left(colon);
}

} // namespace

DisplayEnvironment currentDisplayEnvironment()
{
    return {qgetenv("QT_QPA_PLATFORM"), qgetenv("DISPLAY"), qgetenv("WAYLAND_DISPLAY")};
}

QString displayProblem(const DisplayEnvironment &environment,
                       const std::function<bool(const QByteArray &display)> &x11Opens)
{
    if (!environment.platform.isEmpty()) {
        if (onlyPlatform(environment.platform) != "xcb")
            return {};
    } else if (!environment.waylandDisplay.isEmpty()) {
        return {};
    }
    if (environment.display.isEmpty()) {
        const QString unset = environment.platform.isEmpty()
                                  ? QStringLiteral("DISPLAY and WAYLAND_DISPLAY are not set")
                                  : QStringLiteral("QT_QPA_PLATFORM is xcb and DISPLAY is not set");
        return QStringLiteral("no graphical session (%1)").arg(unset) + ForHeadlessUse;
    }
    if (!x11Opens(environment.display))
        return QStringLiteral("no graphical session (the display '%1' in DISPLAY cannot be opened)")
                   .arg(QString::fromLocal8Bit(environment.display)) +
               ForHeadlessUse;
    return {};
}

bool x11DisplayOpens(const QByteArray &display)
{
#ifdef KTB_HAVE_XCB
    xcb_connection_t *connection = xcb_connect(display.constData(), nullptr);
    const bool opened = xcb_connection_has_error(connection) == 0;
    // Also for a failed connection, which xcb hands out as an object of its own.
    xcb_disconnect(connection);
    return opened;
#else
    Q_UNUSED(display);
    return true;
#endif
}

} // namespace ktb
