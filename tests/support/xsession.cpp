/*
 * Runs a virtual X display for end-to-end tests and acts on the program's windows there. Xvfb
 * starts a server and reports its display name. XDriver opens its own connection to find a window
 * by process id, read its title, size and position, and send fake keys, clicks and close requests
 * through XTest. FramingWindowManager uses a separate connection and its own event thread to put
 * every mapped window into a frame with given margins, recording each frame position in maps that
 * tests read under a mutex. openSession starts the server before the driver, because the driver
 * needs the display name the server chose.
 */
#include "xsession.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QTest>
#include <QThread>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <atomic>
#include <map>
#include <mutex>
#include <poll.h>
#include <thread>
#include <vector>

namespace ktb::test {

namespace {

// Windows come and go while we look at them; an error about one that has just
// gone is expected and must not end the test run, as Xlib's default handler would.
int ignoreXError(Display *, XErrorEvent *)
{
    return 0;
}

} // namespace

// Asks the server to end first and kills it if it has not ended within five seconds; the last wait
// reaps the killed process so it does not outlive the test.
Xvfb::~Xvfb()
{
    if (process_.state() != QProcess::NotRunning) {
        process_.terminate();
        if (!process_.waitForFinished(5000))
            process_.kill();
        process_.waitForFinished(5000);
    }
}

// Returns an empty string on success and a reason otherwise; display() has a value only after a
// successful start.
QString Xvfb::start()
{
    // Xvfb writes the display number it chose to the descriptor given, here
    // its standard output, once it accepts connections.
    process_.setProcessChannelMode(QProcess::SeparateChannels);
    process_.start(QStringLiteral("Xvfb"),
                   {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                    QStringLiteral("0"), QStringLiteral("800x600x24"), QStringLiteral("-nolisten"),
                    QStringLiteral("tcp")});
    if (!process_.waitForStarted(10000))
        return QStringLiteral("Xvfb did not start: ") + process_.errorString();
    QDeadlineTimer deadline(20s);
    QByteArray out;
    // Waits until a whole line arrives, the server exits or twenty seconds pass; whatever text has
    // arrived by then is used.
    while (!out.contains('\n') && !deadline.hasExpired()) {
        if (process_.state() == QProcess::NotRunning)
            break;
        process_.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime())));
        out += process_.readAllStandardOutput();
    }
    // An output of "99\n", for example, becomes the display name ":99".
    const QByteArray number = out.trimmed();
    if (number.isEmpty())
        return QStringLiteral("Xvfb gave no display number: ") +
               QString::fromLocal8Bit(process_.readAllStandardError());
    display_ = QStringLiteral(":") + QString::fromLatin1(number);
    return {};
}

// Holds the driver's connection and the atoms, which the constructor interns once so later calls
// need no round trip to look them up.
struct XDriver::Private
{
    Display *display = nullptr;
    Atom wmProtocols = 0;
    Atom wmDeleteWindow = 0;
    Atom netWmPid = 0;
    Atom netWmName = 0;
    Atom utf8String = 0;

    // Returns -1 unless the window has _NET_WM_PID as exactly one 32-bit cardinal; Xlib hands back
    // 32-bit items as longs, which is why the data is read as unsigned long.
    qint64 windowPid(Window window) const
    {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char *data = nullptr;
        qint64 pid = -1;
        if (XGetWindowProperty(display, window, netWmPid, 0, 1, False, XA_CARDINAL, &type, &format,
                               &count, &after, &data) == Success &&
            data && format == 32 && count == 1)
            pid = qint64(*reinterpret_cast<unsigned long *>(data));
        if (data)
            XFree(data);
        return pid;
    }

    // Under a window manager the program's window sits in a frame of its own.
    Window framedWindowOf(Window frame, qint64 pid) const
    {
        // Searches only the direct children of `frame`, one level down, and returns 0 when none of
        // them belongs to `pid`.
        Window root = 0, parent = 0;
        Window *children = nullptr;
        unsigned int count = 0;
        Window found = 0;
        if (XQueryTree(display, frame, &root, &parent, &children, &count)) {
            for (unsigned int i = 0; i < count && !found; ++i) {
                if (windowPid(children[i]) == pid)
                    found = children[i];
            }
            if (children)
                XFree(children);
        }
        return found;
    }

    // Presses and releases the key; XSync makes the server receive both events before the caller's
    // next step.
    void key(KeySym symbol)
    {
        const KeyCode code = XKeysymToKeycode(display, symbol);
        XTestFakeKeyEvent(display, code, True, CurrentTime);
        XTestFakeKeyEvent(display, code, False, CurrentTime);
        XSync(display, False);
    }
};

// The error handler is process-wide and is set before the connection opens. A server without XTest
// counts as no display, so isOpen() reports false.
XDriver::XDriver(const QString &displayName) : d(std::make_unique<Private>())
{
    XSetErrorHandler(ignoreXError);
    d->display = XOpenDisplay(displayName.toLocal8Bit().constData());
    if (!d->display)
        return;
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(d->display, &event, &error, &major, &minor)) {
        XCloseDisplay(d->display);
        d->display = nullptr;
        return;
    }
    d->wmProtocols = XInternAtom(d->display, "WM_PROTOCOLS", False);
    d->wmDeleteWindow = XInternAtom(d->display, "WM_DELETE_WINDOW", False);
    d->netWmPid = XInternAtom(d->display, "_NET_WM_PID", False);
    d->netWmName = XInternAtom(d->display, "_NET_WM_NAME", False);
    d->utf8String = XInternAtom(d->display, "UTF8_STRING", False);
}

XDriver::~XDriver()
{
    if (d->display)
        XCloseDisplay(d->display);
}

bool XDriver::isOpen() const
{
    return d->display != nullptr;
}

// A `known` of 0 skips no window, so the first viewable window of `pid` is returned.
XDriver::WindowId XDriver::waitForWindow(qint64 pid, std::chrono::milliseconds timeout)
{
    return waitForOtherWindow(pid, 0, timeout);
}

// Polls the root's direct children every 20 ms. Only viewable windows count, matched by their own
// pid or through a frame's child. `known` is skipped, so a second window of the same process can
// be awaited. The do-while checks at least once even when the timeout is zero; 0 means nothing
// appeared in time.
XDriver::WindowId XDriver::waitForOtherWindow(qint64 pid, WindowId known,
                                              std::chrono::milliseconds timeout)
{
    QDeadlineTimer deadline(timeout);
    do {
        Window root = 0, parent = 0;
        Window *children = nullptr;
        unsigned int count = 0;
        Window found = 0;
        if (XQueryTree(d->display, DefaultRootWindow(d->display), &root, &parent, &children,
                       &count)) {
            for (unsigned int i = 0; i < count && !found; ++i) {
                XWindowAttributes attributes{};
                if (!XGetWindowAttributes(d->display, children[i], &attributes) ||
                    attributes.map_state != IsViewable)
                    continue;
                if (d->windowPid(children[i]) == pid)
                    found = children[i];
                else
                    found = d->framedWindowOf(children[i], pid);
                // Setting found to 0 here lets the scan go on to the next child instead of
                // returning the known window.
                if (found == known)
                    found = 0;
            }
            if (children)
                XFree(children);
        }
        if (found)
            return found;
        QThread::msleep(20);
    } while (!deadline.hasExpired());
    return 0;
}

QString XDriver::title(WindowId window)
{
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char *data = nullptr;
    QString text;
    // Reads at most 1024 32-bit units, 4096 bytes, of the UTF-8 name, so a longer title comes back
    // cut. The result is empty when the property is missing or not 8-bit.
    if (XGetWindowProperty(d->display, window, d->netWmName, 0, 1024, False, d->utf8String, &type,
                           &format, &count, &after, &data) == Success &&
        data && format == 8)
        text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(count));
    if (data)
        XFree(data);
    return text;
}

// Returns the inside size of the window itself, without its border or any frame around it, and an
// empty size when the window cannot be queried.
QSize XDriver::clientSize(WindowId window)
{
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(d->display, window, &attributes))
        return {};
    return {attributes.width, attributes.height};
}

// Under a frame this is the client's own corner inside the frame, not the frame's corner; {-1, -1}
// means the translation failed.
QPoint XDriver::clientPosition(WindowId window)
{
    int x = 0, y = 0;
    Window child = 0;
    if (!XTranslateCoordinates(d->display, window, DefaultRootWindow(d->display), 0, 0, &x, &y,
                               &child))
        return {-1, -1};
    return {x, y};
}

void XDriver::focus(WindowId window)
{
    XRaiseWindow(d->display, window);
    XSetInputFocus(d->display, window, RevertToParent, CurrentTime);
    // The focus change reaches the program before any key sent after it.
    XSync(d->display, False);
}

// Only tab, space, digits and lowercase letters have keys here. Keysyms for these run in order, so
// '7' maps to XK_0 + 7. Any other character fails the test, and because QVERIFY2 returns, no later
// characters are sent.
void XDriver::typeKeys(const QString &keys)
{
    for (QChar c : keys) {
        KeySym symbol = NoSymbol;
        if (c == u'\t')
            symbol = XK_Tab;
        else if (c == u' ')
            symbol = XK_space;
        else if (c >= u'0' && c <= u'9')
            symbol = XK_0 + (c.unicode() - u'0');
        else if (c >= u'a' && c <= u'z')
            symbol = XK_a + (c.unicode() - u'a');
        QVERIFY2(symbol != NoSymbol, qPrintable(QStringLiteral("no key for '%1'").arg(c)));
        d->key(symbol);
    }
}

void XDriver::tab(int times)
{
    for (int i = 0; i < times; ++i)
        d->key(XK_Tab);
}

// Takes chords such as "ctrl+shift+Return": every part before the last must be ctrl or shift, and
// the last is a keysym name. Modifiers go down in order, the key is tapped, then they come up in
// the same order.
void XDriver::chords(const QStringList &chords)
{
    for (const QString &chord : chords) {
        QList<KeySym> held;
        const QStringList parts = chord.split(u'+');
        // A chord without '+' has one part, so this range is empty and the key is sent alone.
        for (const QString &part : parts.first(parts.size() - 1))
            held << (part == u"ctrl" ? XK_Control_L : part == u"shift" ? XK_Shift_L : NoSymbol);
        const KeySym key = XStringToKeysym(parts.last().toLatin1().constData());
        QVERIFY2(key != NoSymbol && !held.contains(NoSymbol),
                 qPrintable(QStringLiteral("no keys for '%1'").arg(chord)));
        for (KeySym modifier : held)
            XTestFakeKeyEvent(d->display, XKeysymToKeycode(d->display, modifier), True,
                              CurrentTime);
        d->key(key);
        for (KeySym modifier : held)
            XTestFakeKeyEvent(d->display, XKeysymToKeycode(d->display, modifier), False,
                              CurrentTime);
        XSync(d->display, False);
    }
}

// `at` is in the window's own coordinates and is moved to root coordinates for the pointer; screen
// -1 means the current screen.
void XDriver::click(WindowId window, QPoint at, int button)
{
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(d->display, window, DefaultRootWindow(d->display), at.x(), at.y(), &x, &y,
                          &child);
    XTestFakeMotionEvent(d->display, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(d->display, unsigned(button), True, CurrentTime);
    XTestFakeButtonEvent(d->display, unsigned(button), False, CurrentTime);
    XSync(d->display, False);
}

// Does what a window manager's close button does, but only for windows that list WM_DELETE_WINDOW
// in WM_PROTOCOLS; false tells the caller that no request was sent.
bool XDriver::requestClose(WindowId window)
{
    Atom *protocols = nullptr;
    int count = 0;
    bool takesDelete = false;
    if (XGetWMProtocols(d->display, window, &protocols, &count)) {
        for (int i = 0; i < count; ++i)
            takesDelete = takesDelete || protocols[i] == d->wmDeleteWindow;
        XFree(protocols);
    }
    if (!takesDelete)
        return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = d->wmProtocols;
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(d->wmDeleteWindow);
    event.xclient.data.l[1] = CurrentTime;
    const Status sent = XSendEvent(d->display, window, False, NoEventMask, &event);
    XSync(d->display, False);
    return sent != 0;
}

// An empty `resources` deletes the root's RESOURCE_MANAGER property; otherwise the property is
// replaced as an 8-bit string.
void XDriver::setResources(const QByteArray &resources)
{
    const Atom property = XInternAtom(d->display, "RESOURCE_MANAGER", False);
    const Window root = DefaultRootWindow(d->display);
    if (resources.isEmpty())
        XDeleteProperty(d->display, root, property);
    else
        XChangeProperty(d->display, root, property, XA_STRING, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char *>(resources.constData()),
                        int(resources.size()));
    XSync(d->display, False);
}

// State of the window manager's own connection. The event thread changes it, and the public
// methods read frames and positions from the test thread, so both maps are used only under
// `mutex`.
struct FramingWindowManager::Private
{
    Display *display = nullptr;
    Window root = 0;
    QMargins margins;
    bool answersFrameRequests = false;
    Atom netFrameExtents = 0;
    Atom netRequestFrameExtents = 0;
    std::thread thread;
    std::atomic<bool> stop{false};
    mutable std::mutex mutex;
    // frames maps each client to its frame; positions keeps each client's frame positions in
    // order, without consecutive repeats, and stays after the client is destroyed.
    std::map<Window, Window> frames;
    std::map<Window, QList<QPoint>> positions;

    void setExtents(Window client)
    {
        // Stored in the order _NET_FRAME_EXTENTS uses: left, right, top, bottom.
        const long extents[4] = {margins.left(), margins.right(), margins.top(), margins.bottom()};
        XChangeProperty(display, client, netFrameExtents, XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char *>(extents), 4);
    }

    // True only when the size hints set PWinGravity and that gravity is StaticGravity; a window
    // without hints counts as north-west.
    bool staticGravity(Window client)
    {
        XSizeHints hints{};
        long supplied = 0;
        return XGetWMNormalHints(display, client, &hints, &supplied) &&
               (hints.flags & PWinGravity) && hints.win_gravity == StaticGravity;
    }

    // Where the frame goes for a window that asks for (x, y): static gravity
    // keeps the window itself there, north-west (the default) puts the frame's
    // corner there.
    QPoint frameFor(Window client, QPoint asked)
    {
        // With margins left 5 and top 20, a static-gravity window asking for (100, 100) gets its
        // frame at (95, 80), so its inside stays at (100, 100).
        return staticGravity(client) ? asked - QPoint(margins.left(), margins.top()) : asked;
    }

    Window frameOf(Window client) const
    {
        std::lock_guard lock(mutex);
        const auto it = frames.find(client);
        return it == frames.end() ? 0 : it->second;
    }

    // A position is appended only when it differs from the last one, so repeated configures to the
    // same place leave one entry.
    void record(Window client, QPoint frame)
    {
        std::lock_guard lock(mutex);
        QList<QPoint> &list = positions[client];
        if (list.isEmpty() || list.last() != frame)
            list.append(frame);
    }

    QPoint lastPosition(Window client) const
    {
        std::lock_guard lock(mutex);
        const auto it = positions.find(client);
        return it == positions.end() || it->second.isEmpty() ? QPoint() : it->second.last();
    }

    // As the ICCCM asks: the window learns where it is on the screen.
    void tellPosition(Window client, QPoint frame, int width, int height)
    {
        XConfigureEvent event{};
        event.type = ConfigureNotify;
        event.display = display;
        event.event = client;
        event.window = client;
        // The client's corner on screen is the frame's corner plus the left and top margins.
        event.x = frame.x() + margins.left();
        event.y = frame.y() + margins.top();
        event.width = width;
        event.height = height;
        XSendEvent(display, client, False, StructureNotifyMask, reinterpret_cast<XEvent *>(&event));
    }

    // Handles a map request: a window already framed, or one that is gone, is left alone. The save
    // set puts the client back on the root if this connection closes. Substructure redirect on the
    // frame sends the client's later configure requests here.
    void manage(Window client)
    {
        XWindowAttributes attributes{};
        if (frameOf(client) || !XGetWindowAttributes(display, client, &attributes))
            return;
        const QPoint at = frameFor(client, {attributes.x, attributes.y});
        const Window frame = XCreateSimpleWindow(
            display, root, at.x(), at.y(),
            unsigned(attributes.width + margins.left() + margins.right()),
            unsigned(attributes.height + margins.top() + margins.bottom()), 0, 0, 0x808080);
        XSelectInput(display, frame, SubstructureRedirectMask | SubstructureNotifyMask);
        XAddToSaveSet(display, client);
        XReparentWindow(display, client, frame, margins.left(), margins.top());
        setExtents(client);
        {
            std::lock_guard lock(mutex);
            frames[client] = frame;
        }
        record(client, at);
        XMapWindow(display, client);
        XMapWindow(display, frame);
        tellPosition(client, at, attributes.width, attributes.height);
    }

    void configure(const XConfigureRequestEvent &request)
    {
        const Window frame = frameOf(request.window);
        // An unframed window gets the position and size it asked for; other request bits, such as
        // border width or stacking, are dropped from the mask.
        if (!frame) {
            XWindowChanges changes{};
            changes.x = request.x;
            changes.y = request.y;
            changes.width = request.width;
            changes.height = request.height;
            changes.border_width = request.border_width;
            XConfigureWindow(display, request.window,
                             unsigned(request.value_mask) & (CWX | CWY | CWWidth | CWHeight),
                             &changes);
            return;
        }
        XWindowAttributes attributes{};
        if (!XGetWindowAttributes(display, request.window, &attributes))
            return;
        const int width = (request.value_mask & CWWidth) ? request.width : attributes.width;
        const int height = (request.value_mask & CWHeight) ? request.height : attributes.height;
        // Starts from the last recorded frame position, so a request that only resizes leaves the
        // frame where it was.
        QPoint at = lastPosition(request.window);
        if (request.value_mask & (CWX | CWY)) {
            // The coordinate not asked for stays as it is, in the window's own terms.
            const QPoint now =
                staticGravity(request.window) ? at + QPoint(margins.left(), margins.top()) : at;
            // With static gravity, margins left 5 and top 20, and the frame at (95, 80), a request
            // for x 200 alone makes now (100, 100), asks for (200, 100), and moves the frame to
            // (195, 80).
            at = frameFor(request.window, {(request.value_mask & CWX) ? request.x : now.x(),
                                           (request.value_mask & CWY) ? request.y : now.y()});
        }
        XMoveResizeWindow(display, frame, at.x(), at.y(),
                          unsigned(width + margins.left() + margins.right()),
                          unsigned(height + margins.top() + margins.bottom()));
        // The client is only resized; it stays at the margin offset inside its frame.
        XResizeWindow(display, request.window, unsigned(width), unsigned(height));
        record(request.window, at);
        tellPosition(request.window, at, width, height);
    }

    // DestroyNotify also arrives for frames and unmanaged windows; they are not in `frames` and
    // are ignored. Recorded positions are kept for tests to read afterwards.
    void forget(Window client)
    {
        Window frame = 0;
        {
            std::lock_guard lock(mutex);
            const auto it = frames.find(client);
            if (it == frames.end())
                return;
            frame = it->second;
            frames.erase(it);
        }
        XDestroyWindow(display, frame);
    }

    void handle(XEvent &event)
    {
        switch (event.type) {
        case MapRequest:
            manage(event.xmaprequest.window);
            break;
        case ConfigureRequest:
            configure(event.xconfigurerequest);
            break;
        case ClientMessage:
            if (answersFrameRequests && event.xclient.message_type == netRequestFrameExtents)
                setExtents(event.xclient.window);
            break;
        case DestroyNotify:
            forget(event.xdestroywindow.window);
            break;
        default:
            break;
        }
        // Flushes after each event so requests made while handling it reach the server without
        // waiting for the next round trip.
        XFlush(display);
    }

    void run()
    {
        // Drains every queued event, then waits up to 50 ms for more, so `stop` is seen within
        // about that long.
        pollfd watched{ConnectionNumber(display), POLLIN, 0};
        while (!stop) {
            while (XPending(display)) {
                XEvent event{};
                XNextEvent(display, &event);
                handle(event);
            }
            ::poll(&watched, 1, 50);
        }
    }
};

FramingWindowManager::FramingWindowManager(const QString &displayName, QMargins frame,
                                           bool answersFrameRequests)
    : d(std::make_unique<Private>())
{
    // When the display cannot be opened, no thread is started and error() reports it. Selecting
    // substructure redirect on the root makes this connection the window manager, which only one
    // client at a time can be.
    XSetErrorHandler(ignoreXError);
    d->display = XOpenDisplay(displayName.toLocal8Bit().constData());
    if (!d->display)
        return;
    d->root = DefaultRootWindow(d->display);
    d->margins = frame;
    d->answersFrameRequests = answersFrameRequests;
    d->netFrameExtents = XInternAtom(d->display, "_NET_FRAME_EXTENTS", False);
    d->netRequestFrameExtents = XInternAtom(d->display, "_NET_REQUEST_FRAME_EXTENTS", False);
    XSelectInput(d->display, d->root, SubstructureRedirectMask | SubstructureNotifyMask);

    // What Qt reads to know that a window manager runs and what it offers.
    const Window check = XCreateSimpleWindow(d->display, d->root, -10, -10, 1, 1, 0, 0, 0);
    const Atom supportingCheck = XInternAtom(d->display, "_NET_SUPPORTING_WM_CHECK", False);
    // The root and the 1x1 check window off-screen both point to the check window, which is how a
    // running manager is recognised.
    for (Window window : {d->root, check})
        XChangeProperty(d->display, window, supportingCheck, XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char *>(&check), 1);
    std::vector<Atom> supported{d->netFrameExtents};
    // _NET_REQUEST_FRAME_EXTENTS is announced only when the manager answers it, so a program can
    // be tested both with and without that support.
    if (answersFrameRequests)
        supported.push_back(d->netRequestFrameExtents);
    XChangeProperty(d->display, d->root, XInternAtom(d->display, "_NET_SUPPORTED", False), XA_ATOM,
                    32, PropModeReplace, reinterpret_cast<const unsigned char *>(supported.data()),
                    int(supported.size()));
    XSync(d->display, False);
    // The thread starts only after all setup is synced; from then on the event loop is the only
    // code that uses the connection for X calls.
    d->thread = std::thread([this] { d->run(); });
}

FramingWindowManager::~FramingWindowManager()
{
    // Joins the thread before closing the display, so the loop never calls into a closed
    // connection.
    if (d->thread.joinable()) {
        d->stop = true;
        d->thread.join();
    }
    if (d->display)
        XCloseDisplay(d->display);
}

QString FramingWindowManager::error() const
{
    return d->display ? QString() : QStringLiteral("the window manager cannot open the display");
}

// Returns a copy taken under the lock; the list is empty for a window that was never managed.
QList<QPoint> FramingWindowManager::framePositions(unsigned long client) const
{
    std::lock_guard lock(d->mutex);
    const auto it = d->positions.find(client);
    return it == d->positions.end() ? QList<QPoint>() : it->second;
}

unsigned long FramingWindowManager::frameOf(unsigned long client) const
{
    return d->frameOf(client);
}

// Drops every inherited QT_ variable and WAYLAND_DISPLAY, so the program uses xcb on the given
// display whatever session the tests run in.
QProcessEnvironment programEnvironment(const QString &display)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString &name : env.keys()) {
        if (name.startsWith(QStringLiteral("QT_")) || name == QStringLiteral("WAYLAND_DISPLAY"))
            env.remove(name);
    }
    env.insert(QStringLiteral("DISPLAY"), display);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    return env;
}

namespace {

// A minimal INI reader. Section names match case-insensitively, and a key is the raw text before
// the first '='. Lines without '=', or starting with one, are skipped. Only whole lines are
// trimmed, so "a = 1" gives key "a " and value " 1". A missing file gives nothing, and repeated
// sections add up.
QList<QPair<QString, QString>> sectionEntries(const QString &iniPath, const QString &section)
{
    QList<QPair<QString, QString>> entries;
    QFile file(iniPath);
    if (!file.open(QIODevice::ReadOnly))
        return entries;
    bool inside = false;
    for (const QByteArray &raw : file.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.startsWith(u'[') && line.endsWith(u']')) {
            inside = line.mid(1, line.size() - 2).compare(section, Qt::CaseInsensitive) == 0;
            continue;
        }
        const qsizetype equals = line.indexOf(u'=');
        if (inside && equals > 0)
            entries.append({line.left(equals), line.mid(equals + 1)});
    }
    return entries;
}

} // namespace

// Keys come in file order, with duplicates kept.
QStringList sectionKeys(const QString &iniPath, const QString &section)
{
    QStringList keys;
    for (const auto &entry : sectionEntries(iniPath, section))
        keys << entry.first;
    return keys;
}

// The first matching key wins; a missing key gives an empty string, the same as an empty value.
QString sectionValue(const QString &iniPath, const QString &section, const QString &key)
{
    for (const auto &entry : sectionEntries(iniPath, section)) {
        if (entry.first == key)
            return entry.second;
    }
    return {};
}

// Returns an empty string once both are up, otherwise the reason. The driver is made only after
// the server has reported its display, and it replaces whatever `driver` held.
QString openSession(Xvfb &xvfb, std::unique_ptr<XDriver> &driver)
{
    if (const QString error = xvfb.start(); !error.isEmpty())
        return error;
    driver = std::make_unique<XDriver>(xvfb.display());
    return driver->isOpen() ? QString() : QStringLiteral("cannot drive ") + xvfb.display();
}

} // namespace ktb::test
