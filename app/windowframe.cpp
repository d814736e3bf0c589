#include "app/windowframe.h"

#include <QGuiApplication>
#include <QWidget>

#ifdef KTB_HAVE_XCB
#include <QDeadlineTimer>
#include <QThread>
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

template <typename Reply> using XcbReply = std::unique_ptr<Reply, decltype(&std::free)>;

xcb_atom_t atom(xcb_connection_t *connection, const char *name)
{
    const XcbReply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, uint16_t(strlen(name)), name), nullptr),
        &std::free);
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
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) != 16)
        return false;
    const auto *value = static_cast<const uint32_t *>(xcb_get_property_value(reply.get()));
    margins = QMargins(int(value[0]), int(value[2]), int(value[1]), int(value[3]));
    return true;
}

} // namespace

QMargins expectedFrameMargins(QWidget &window)
{
    const auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection())
        return {};
    xcb_connection_t *connection = x11->connection();
    const auto id = xcb_window_t(window.winId());
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    const xcb_atom_t request = atom(connection, "_NET_REQUEST_FRAME_EXTENTS");
    const xcb_atom_t extents = atom(connection, "_NET_FRAME_EXTENTS");
    if (request == XCB_ATOM_NONE || extents == XCB_ATOM_NONE ||
        !supportedByWindowManager(connection, root, request))
        return {};

    // The window manager sets the property on the unmapped window in answer;
    // a window manager that says it would and does not costs this wait once.
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = id;
    message.type = request;
    xcb_send_event(connection, 0, root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char *>(&message));
    xcb_flush(connection);
    QMargins margins;
    QDeadlineTimer deadline(250);
    while (!readFrameExtents(connection, id, extents, margins)) {
        if (deadline.hasExpired())
            return {};
        QThread::msleep(2);
    }
    return margins;
}

QMargins shownFrameMargins(QWidget &window)
{
    const auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection())
        return {};
    xcb_connection_t *connection = x11->connection();
    // The frame is the window's ancestor that is a child of the root window.
    const auto client = xcb_window_t(window.winId());
    xcb_window_t frame = client;
    for (;;) {
        const XcbReply<xcb_query_tree_reply_t> tree(
            xcb_query_tree_reply(connection, xcb_query_tree(connection, frame), nullptr),
            &std::free);
        if (!tree)
            return {};
        if (tree->parent == tree->root || tree->parent == XCB_WINDOW_NONE)
            break;
        frame = tree->parent;
    }
    const XcbReply<xcb_get_geometry_reply_t> outer(
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, frame), nullptr),
        &std::free);
    const XcbReply<xcb_get_geometry_reply_t> inner(
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, client), nullptr),
        &std::free);
    const XcbReply<xcb_translate_coordinates_reply_t> offset(
        xcb_translate_coordinates_reply(
            connection, xcb_translate_coordinates(connection, client, frame, 0, 0), nullptr),
        &std::free);
    if (!outer || !inner || !offset)
        return {};
    const int border = outer->border_width;
    const int left = offset->dst_x + border;
    const int top = offset->dst_y + border;
    return {left, top, outer->width + 2 * border - inner->width - left,
            outer->height + 2 * border - inner->height - top};
}

#else

QMargins expectedFrameMargins(QWidget &)
{
    return {};
}

QMargins shownFrameMargins(QWidget &)
{
    return {};
}

#endif

} // namespace ktb
