/*
 * Asks the X11 window manager, before a window is first shown, for the width of the frame it will
 * draw around it, and hands each answer to a callback. followFrameUntilMapped interns the atoms it
 * needs and installs a FrameFollower that watches the application's native X events. It then sends
 * _NET_REQUEST_FRAME_EXTENTS, but only if the manager lists that atom as supported. The follower
 * reports every change of _NET_FRAME_EXTENTS on the window until its MapNotify arrives, then
 * deletes itself. Without XCB support the function does nothing and returns false.
 */
#include "app/windowframe.h"

#include <QWidget>

#ifdef KTB_HAVE_XCB
#include <QAbstractNativeEventFilter>
#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <xcb/xcb.h>
#endif

namespace ktb {

#ifdef KTB_HAVE_XCB

namespace {

// XCB replies are malloc'd by the library, so each holder frees its reply with std::free when it
// goes out of scope.
template <typename Reply> using XcbReply = std::unique_ptr<Reply, decltype(&std::free)>;

xcb_atom_t atom(xcb_connection_t *connection, const char *name)
{
    // Blocks for the server's answer; only_if_exists is 0, so the atom is created if no client has
    // interned it yet.
    const XcbReply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, uint16_t(strlen(name)), name), nullptr),
        &std::free);
    // A failed request gives a null reply, which becomes XCB_ATOM_NONE, the value callers treat as
    // unavailable.
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

bool supportedByWindowManager(xcb_connection_t *connection, xcb_window_t root, xcb_atom_t wanted)
{
    const XcbReply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(connection,
                               xcb_get_property(connection, 0, root,
                                                atom(connection, "_NET_SUPPORTED"), XCB_ATOM_ATOM,
                                                0, 4096),
                               nullptr),
        &std::free);
    if (!reply || reply->format != 32)
        return false;
    const auto *atoms = static_cast<const xcb_atom_t *>(xcb_get_property_value(reply.get()));
    // The length is in bytes, so 40 bytes of 32-bit values are 10 atoms.
    const int count = xcb_get_property_value_length(reply.get()) / 4;
    return std::find(atoms, atoms + count, wanted) != atoms + count;
}

// _NET_FRAME_EXTENTS: left, right, top, bottom.
bool readFrameExtents(xcb_connection_t *connection, xcb_window_t window, xcb_atom_t extents,
                      QMargins &margins)
{
    const XcbReply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(
            connection, xcb_get_property(connection, 0, window, extents, XCB_ATOM_CARDINAL, 0, 4),
            nullptr),
        &std::free);
    // Only exactly four 32-bit values (16 bytes) are accepted; on any other reply the margins are
    // left untouched.
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) != 16)
        return false;
    const auto *value = static_cast<const uint32_t *>(xcb_get_property_value(reply.get()));
    // QMargins takes left, top, right, bottom, so the property's order is rearranged: value[2]
    // (top) goes second and value[1] (right) third.
    margins = QMargins(int(value[0]), int(value[2]), int(value[1]), int(value[3]));
    return true;
}

// Watches the window's own events as Qt receives them from the X server: each
// change of its frame extents is told, until it is mapped.
class FrameFollower : public QObject, public QAbstractNativeEventFilter
{
public:
    FrameFollower(QWidget &window, xcb_connection_t *connection, xcb_atom_t extents,
                  std::function<void(QMargins)> told)
        : QObject(&window), connection_(connection), window_(xcb_window_t(window.winId())),
          extents_(extents), told_(std::move(told))
    {
        QCoreApplication::instance()->installNativeEventFilter(this);
    }

    ~FrameFollower() override
    {
        if (QCoreApplication *app = QCoreApplication::instance())
            app->removeNativeEventFilter(this);
    }

    bool nativeEventFilter(const QByteArray &type, void *message, qintptr *) override
    {
        // Returning false lets Qt go on handling every event normally.
        if (mapped_ || type != "xcb_generic_event_t")
            return false;
        const auto *event = static_cast<const xcb_generic_event_t *>(message);
        // The high bit marks events sent by another client; masking it makes those count the same
        // as events from the server.
        const int kind = event->response_type & 0x7f;
        if (kind == XCB_PROPERTY_NOTIFY) {
            const auto *change = reinterpret_cast<const xcb_property_notify_event_t *>(event);
            QMargins frame;
            if (change->window == window_ && change->atom == extents_ &&
                readFrameExtents(connection_, window_, extents_, frame))
                told_(frame);
        } else if (kind == XCB_MAP_NOTIFY &&
                   reinterpret_cast<const xcb_map_notify_event_t *>(event)->window == window_) {
            // Stops all further work in the filter before the deferred deletion takes effect.
            mapped_ = true;
            deleteLater();
        }
        return false;
    }

private:
    xcb_connection_t *connection_;
    xcb_window_t window_;
    xcb_atom_t extents_;
    std::function<void(QMargins)> told_;
    bool mapped_ = false;
};

} // namespace

bool followFrameUntilMapped(QWidget &window, std::function<void(QMargins)> told)
{
    const auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection())
        return false;
    xcb_connection_t *connection = x11->connection();
    const xcb_atom_t extents = atom(connection, "_NET_FRAME_EXTENTS");
    if (extents == XCB_ATOM_NONE)
        return false;
    // Parented to the window, so it is destroyed with it if the window never maps. It is installed
    // before the request goes out so that no answer is missed, and it stays installed even when
    // the request below cannot be sent.
    new FrameFollower(window, connection, extents, std::move(told));

    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    const xcb_atom_t request = atom(connection, "_NET_REQUEST_FRAME_EXTENTS");
    if (request == XCB_ATOM_NONE || !supportedByWindowManager(connection, root, request))
        return false;
    // The window manager answers by setting the property on the unmapped window.
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = xcb_window_t(window.winId());
    message.type = request;
    xcb_send_event(connection, 0, root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char *>(&message));
    xcb_flush(connection);
    // True only means the request was sent; the extents arrive later through the follower.
    return true;
}

#else

bool followFrameUntilMapped(QWidget &, std::function<void(QMargins)>)
{
    return false;
}

#endif

} // namespace ktb
