// SPDX-License-Identifier: MIT
#include "x11_platform.h"

#include "x11_own_windows.h"

#include <QElapsedTimer>
#include <QEvent>
#include <QGuiApplication>
#include <QWidget>
#include <QTimer>
#include <QWindow>
#include <QScreen>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>
#include <utility>
#include <vector>
#include <xcb/composite.h>
#include <xcb/shape.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

namespace {

constexpr uint32_t NetWmStateAdd = 1;
constexpr uint32_t SourcePager = 2;
// Requests to the window manager go to the root window's redirect listeners.
constexpr uint32_t ToWindowManager = XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;

} // namespace

X11Platform::X11Platform(const QByteArray &display) : m_display(display)
{
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    m_connection = x11 ? x11->connection() : nullptr;
    if (!m_connection)
        return;
    const xcb_setup_t *setup = xcb_get_setup(m_connection);
    xcb_screen_t *screen = xcb_setup_roots_iterator(setup).data;
    m_root = screen->root;
    // Asked for together: each answer waited for alone is a round trip
    // before the tray icon's request to dock.
    const std::vector<uint32_t> names =
        atoms({"_NET_WM_CM_S0", "_NET_SYSTEM_TRAY_S0", "_NET_ACTIVE_WINDOW", "_NET_CLOSE_WINDOW"});
    m_cmSelection = names[0];
    m_traySelection = names[1];
    m_activeWindowAtom = names[2];
    m_closeWindowAtom = names[3];

    xcb_get_selection_owner_reply_t *owner =
        xcb_get_selection_owner_reply(m_connection, xcb_get_selection_owner(m_connection, m_cmSelection), nullptr);
    m_compositor = owner && owner->owner != XCB_NONE;
    free(owner);
    const xcb_query_extension_reply_t *composite = xcb_get_extension_data(m_connection, &xcb_composite_id);
    if (composite && composite->present) {
        free(xcb_composite_query_version_reply(m_connection, xcb_composite_query_version(m_connection, 0, 4), nullptr));
        m_probe = xcb_generate_id(m_connection);
        const uint32_t overrideRedirect = 1;
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_probe, m_root, -1, -1, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_OVERRIDE_REDIRECT,
                          &overrideRedirect);
    }
    m_composites = windowsAreComposited();

    m_lastForeignActive = foregroundWindow();
    m_ownWindows = std::make_unique<X11OwnWindows>(m_connection, m_root);

    // Follow a compositor and a tray that start or stop while we run.
    const xcb_query_extension_reply_t *xfixes = xcb_get_extension_data(m_connection, &xcb_xfixes_id);
    if (xfixes && xfixes->present) {
        m_xfixesFirstEvent = xfixes->first_event;
        for (const uint32_t selection : {m_cmSelection, m_traySelection})
            xcb_xfixes_select_selection_input(m_connection, m_root, selection,
                                              XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER
                                                  | XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY
                                                  | XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
        flush();
    }
    QCoreApplication::instance()->installNativeEventFilter(this);
}

X11Platform::~X11Platform()
{
    stopSound(); // its fallback rings on our connection
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
}

uint32_t X11Platform::atom(const char *name)
{
    return atoms({name}).front();
}

std::vector<uint32_t> X11Platform::atoms(std::initializer_list<const char *> names)
{
    std::vector<xcb_intern_atom_cookie_t> asked;
    for (const char *name : names)
        asked.push_back(xcb_intern_atom(m_connection, 0, uint16_t(strlen(name)), name));
    std::vector<uint32_t> result;
    for (const xcb_intern_atom_cookie_t cookie : asked) {
        xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(m_connection, cookie, nullptr);
        result.push_back(reply ? reply->atom : XCB_NONE);
        free(reply);
    }
    return result;
}

void X11Platform::flush()
{
    if (m_connection)
        xcb_flush(m_connection);
}

void X11Platform::sendToRoot(uint32_t window, uint32_t type, std::initializer_list<uint32_t> data,
                             uint32_t eventMask)
{
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = type;
    std::copy(data.begin(), data.end(), message.data.data32);
    xcb_send_event(m_connection, 0, m_root, eventMask, reinterpret_cast<const char *>(&message));
}

void X11Platform::setOverlayStyle(QWidget *window)
{
    Platform::setOverlayStyle(window);
    // A 32-bit visual, whose alpha every compositor honours; some (MATE's
    // marco) ignore the opacity property of a window they do not manage. The
    // X server fills the window with the veil's colour at its strength and
    // we draw no more than the label's rectangle: no full-screen picture in
    // this process, and a fade step costs the same at any screen size.
    window->setAttribute(Qt::WA_TranslucentBackground);
    window->winId();
    m_overlay = window;
    window->installEventFilter(this);
    window->windowHandle()->installEventFilter(this);
    setSkipStates(window);
}

void X11Platform::renewInputRegion(QWidget *)
{}

void X11Platform::watchRoot()
{
    xcb_get_window_attributes_reply_t *attributes =
        xcb_get_window_attributes_reply(m_connection, xcb_get_window_attributes(m_connection, m_root), nullptr);
    if (attributes && !(attributes->your_event_mask & XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY)) {
        const uint32_t mask = attributes->your_event_mask | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(m_connection, m_root, XCB_CW_EVENT_MASK, &mask);
        m_watchingRoot = true;
    }
    free(attributes);
}

// Before a map the window manager reads the skip states from the property;
// it deletes them at every unmap.
void X11Platform::setSkipStates(QWidget *window)
{
    if (!m_connection || !window->windowHandle())
        return;
    const auto id = xcb_window_t(window->windowHandle()->winId());
    const uint32_t states[] = {atom("_NET_WM_STATE_SKIP_TASKBAR"), atom("_NET_WM_STATE_SKIP_PAGER")};
    xcb_change_property(m_connection, XCB_PROP_MODE_APPEND, id, atom("_NET_WM_STATE"), XCB_ATOM_ATOM, 32, 2, states);
    refuseFocus(id);
    flush();
}

// Qt marks the window as not taking input (WM_HINTS) but still offers
// WM_TAKE_FOCUS, which makes it "globally active": GNOME's Mutter then counts
// it as focusable, may give it the focus when another window closes, and
// names the program as the focused application. Without the offer it is
// never focused. Qt writes the list once, when it creates the X window.
void X11Platform::refuseFocus(uint32_t window)
{
    const xcb_atom_t protocols = atom("WM_PROTOCOLS");
    const xcb_atom_t takeFocus = atom("WM_TAKE_FOCUS");
    xcb_get_property_reply_t *reply = xcb_get_property_reply(
        m_connection, xcb_get_property(m_connection, 0, window, protocols, XCB_ATOM_ATOM, 0, 32), nullptr);
    if (!reply)
        return;
    const auto *atoms = static_cast<const xcb_atom_t *>(xcb_get_property_value(reply));
    const int count = xcb_get_property_value_length(reply) / 4;
    std::vector<xcb_atom_t> kept;
    for (int i = 0; i < count; ++i) {
        if (atoms[i] != takeFocus)
            kept.push_back(atoms[i]);
    }
    if (int(kept.size()) != count)
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, protocols, XCB_ATOM_ATOM, 32,
                            uint32_t(kept.size()), kept.data());
    free(reply);
}

bool X11Platform::eventFilter(QObject *watched, QEvent *event)
{
    if (!m_overlay)
        return false;
    // Qt sends the show event before it maps the window.
    if (watched == m_overlay && event->type() == QEvent::Show) {
        setSkipStates(m_overlay);
        stayUnmanaged();
    }
    // A window that Qt makes anew has the attributes of Qt's flags.
    if (watched == m_overlay && event->type() == QEvent::WinIdChange)
        stayUnmanaged();
    // Qt sends the picture to the X server right after the paint events,
    // in the same write.
    if (watched == m_overlay && event->type() == QEvent::Paint)
        renewInputRegion(m_overlay);
    // The window manager frames the window anew at every map, and Qt may even
    // replace the X window on a show after a stacking change: once it is on
    // the screen, apply the click-through and the skip states again.
    if (watched == m_overlay->windowHandle() && event->type() == QEvent::Expose
        && m_overlay->windowHandle()->isExposed()) {
        applyAfterMap(m_overlay);
        // A compositor that stops compositing shows the windows anew.
        if (m_compositor)
            followCompositing();
        // Qt paints nothing of a window that paints on the screen.
        fillBackground(m_overlay);
        drawOverlay(m_overlay, m_overlay->rect());
    }
    return false;
}

void X11Platform::applyAfterMap(QWidget *window)
{
    if (!m_connection || !window || !window->windowHandle())
        return;
    const auto id = xcb_window_t(window->windowHandle()->winId());

    const std::vector<uint32_t> skip = atoms({"_NET_WM_STATE", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"});
    sendToRoot(id, skip[0], {NetWmStateAdd, skip[1], skip[2], SourcePager},
               ToWindowManager);

    // An empty input shape on the window and on the frame around it lets
    // every click through.
    xcb_query_tree_reply_t *tree = xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, id), nullptr);
    const xcb_window_t frame = tree && tree->parent != tree->root ? tree->parent : XCB_NONE;
    free(tree);
    for (xcb_window_t w : {id, frame}) {
        if (w != XCB_NONE)
            xcb_shape_rectangles(m_connection, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, XCB_CLIP_ORDERING_UNSORTED, w, 0,
                                 0, 0, nullptr);
    }
    renewInputRegion(window);
    flush();
}

void X11Platform::setStayOnTop(QWidget *window, bool onTop)
{
    Platform::setStayOnTop(window, onTop);
    // Qt gives the window its default event mask again with its new flags;
    // the manager's changes of the window's states that follow are of no use
    // to Qt (see fillBackground).
    if (fillsOverlay(window))
        ignoreProperties(xcb_window_t(window->windowHandle()->winId()));
    if (m_connection && window == m_overlay && unmanagedOnTop())
        setUnmanaged(window, onTop);
    if (m_ownWindows && window == m_overlay)
        m_ownWindows->follow(onTop ? window : nullptr, m_standIn);
    flush();
}

// Window managers stack a focused fullscreen window above their "always on
// top" layer (openbox, xfwm4, fluxbox...), and a managed window cannot get
// above it. While top-most the overlay is a window that no manager stacks
// (override-redirect), raised above every managed window that rises after
// it, but never above another override-redirect window (a menu, a tooltip,
// a lock screen). Such a window never takes the focus: the window in front
// keeps it, and gets the top again at the end of the rest.
void X11Platform::setUnmanaged(QWidget *window, bool unmanaged)
{
    // After the window's flags: Qt sets the attribute from them, which
    // tells nothing of how the window was mapped.
    const auto id = xcb_window_t(window->windowHandle()->winId());
    const bool was = m_unmanaged != XCB_NONE;
    m_unmanaged = unmanaged ? id : XCB_NONE;
    xcb_get_window_attributes_reply_t *attributes =
        xcb_get_window_attributes_reply(m_connection, xcb_get_window_attributes(m_connection, id), nullptr);
    // A manager may have unmapped the window that Qt shows: i3 hides its
    // floating windows behind a fullscreen one, and still manages them.
    const bool mapped = (attributes && attributes->map_state != XCB_MAP_STATE_UNMAPPED) || window->isVisible();
    free(attributes);
    const uint32_t overrideRedirect = unmanaged ? 1 : 0;
    xcb_change_window_attributes(m_connection, id, XCB_CW_OVERRIDE_REDIRECT, &overrideRedirect);
    if (unmanaged)
        watchRoot();
    // The attribute counts from the next map on.
    if (!mapped || was == unmanaged) {
        keepAbove();
        return;
    }
    xcb_unmap_window(m_connection, id);
    if (unmanaged) {
        // A withdrawal (ICCCM 4.1.4), and the manager done with the window
        // before it shows again on its own.
        xcb_unmap_notify_event_t withdraw{};
        withdraw.response_type = XCB_UNMAP_NOTIFY;
        withdraw.event = m_root;
        withdraw.window = id;
        xcb_send_event(m_connection, 0, m_root, ToWindowManager, reinterpret_cast<const char *>(&withdraw));
        waitForWithdrawal(id);
        // Where the manager had placed it (i3 floats it in the middle of the
        // work area, below its title): back where the form put it.
        placeNatively(window);
    } else {
        // The manager reads the states when it takes the window on: the
        // skip states, not the top-most one that Qt could not tell it.
        xcb_delete_property(m_connection, id, atom("_NET_WM_STATE"));
        setSkipStates(window);
    }
    xcb_map_window(m_connection, id);
    keepAbove();
}

void X11Platform::placeNatively(QWidget *window)
{
    const QScreen *screen = window->screen();
    if (!screen)
        return;
    // Qt keeps a screen's corner in the server's pixels and scales the rest.
    const QPoint origin = screen->geometry().topLeft();
    const qreal scale = window->devicePixelRatioF();
    const QRect area = window->geometry();
    const uint32_t values[] = {uint32_t(int(origin.x() + std::lround((area.x() - origin.x()) * scale))),
                               uint32_t(int(origin.y() + std::lround((area.y() - origin.y()) * scale))),
                               uint32_t(std::lround(area.width() * scale)),
                               uint32_t(std::lround(area.height() * scale))};
    xcb_configure_window(m_connection, xcb_window_t(window->windowHandle()->winId()),
                         XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
                         values);
}

// Before the overlay is mapped while it is top-most: Qt sets the window's
// attributes from its flags, and may even have made a new window.
void X11Platform::stayUnmanaged()
{
    // The widget gives its window up as it is destroyed, with a WinIdChange
    // too, when its window handle is gone already.
    const QWindow *window = m_overlay->windowHandle();
    if (m_unmanaged == XCB_NONE || !window || !window->handle())
        return;
    m_unmanaged = xcb_window_t(window->winId());
    const uint32_t overrideRedirect = 1;
    xcb_change_window_attributes(m_connection, m_unmanaged, XCB_CW_OVERRIDE_REDIRECT, &overrideRedirect);
}

// Where Qt mapped the top-most overlay as a managed window all the same (a
// window it made anew after our last look), it leaves the manager again:
// at the map, or where the manager takes it on without showing it (i3
// behind a fullscreen window) when it frames it. Where the manager let it
// go late, it may show again (showAgainAfterRelease).
void X11Platform::followOverlayMapping(const void *message)
{
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    if (!m_overlay || !m_overlay->windowHandle())
        return;
    const auto id = xcb_window_t(m_overlay->windowHandle()->winId());
    bool managed = false;
    switch (event->response_type & 0x7f) {
    case XCB_MAP_NOTIFY: {
        const auto *notify = reinterpret_cast<const xcb_map_notify_event_t *>(event);
        managed = notify->window == id && notify->event == id && !notify->override_redirect;
        break;
    }
    case XCB_REPARENT_NOTIFY: {
        const auto *notify = reinterpret_cast<const xcb_reparent_notify_event_t *>(event);
        if (notify->window != id || notify->event != id)
            return;
        if (notify->parent == m_root)
            showAgainAfterRelease(id);
        managed = notify->parent != m_root && !notify->override_redirect;
        break;
    }
    case XCB_UNMAP_NOTIFY: {
        const auto *notify = reinterpret_cast<const xcb_unmap_notify_event_t *>(event);
        if (notify->window == id && notify->event == id)
            showAgainAfterRelease(id);
        return;
    }
    default:
        return;
    }
    if (!managed)
        return;
    m_unmanaged = XCB_NONE;
    setUnmanaged(m_overlay, true);
}

// setUnmanaged waits for the manager to let the overlay go for half a
// second only; a manager that is slower (on a busy machine) finds it shown
// again in its frame, and unmaps it as it lets it go (i3, openbox and KWin
// do). While the form shows the overlay, it is mapped again where the form
// put it once it lies unmapped on the root. Our own unmap before the
// release comes here after our map: nothing to do then.
void X11Platform::showAgainAfterRelease(uint32_t window)
{
    if (window != m_unmanaged || !m_overlay->isVisible())
        return;
    const xcb_get_window_attributes_cookie_t asked = xcb_get_window_attributes(m_connection, window);
    xcb_query_tree_reply_t *tree = xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, window), nullptr);
    xcb_get_window_attributes_reply_t *attributes = xcb_get_window_attributes_reply(m_connection, asked, nullptr);
    const bool dropped = tree && tree->parent == m_root && attributes && attributes->override_redirect
                         && attributes->map_state == XCB_MAP_STATE_UNMAPPED;
    free(tree);
    free(attributes);
    if (!dropped)
        return;
    placeNatively(m_overlay);
    xcb_map_window(m_connection, window);
    keepAbove();
    flush();
}

// Until the window manager has taken the window off its frame and out of its
// states, for half a second at most; at once without a window manager.
void X11Platform::waitForWithdrawal(uint32_t window)
{
    const xcb_atom_t wmState = atom("WM_STATE");
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        xcb_get_property_reply_t *state = xcb_get_property_reply(
            m_connection, xcb_get_property(m_connection, 0, window, wmState, wmState, 0, 1), nullptr);
        const bool managed = state && xcb_get_property_value_length(state) >= 4
                             && *static_cast<const uint32_t *>(xcb_get_property_value(state)) != 0;
        free(state);
        xcb_query_tree_reply_t *tree =
            xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, window), nullptr);
        const bool framed = tree && tree->parent != m_root;
        free(tree);
        if ((!managed && !framed) || waited.elapsed() > 500)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Our shown windows other than the overlay (dialogs, the error box) as the
// root's children that hold them: their frames, or themselves.
std::vector<uint32_t> X11Platform::ownFrames()
{
    std::vector<uint32_t> frames;
    for (const QWindow *window : QGuiApplication::topLevelWindows()) {
        if (!window->isVisible() || !window->handle() || (m_overlay && window == m_overlay->windowHandle()))
            continue;
        auto id = xcb_window_t(window->winId());
        for (int depth = 0; depth < 8; ++depth) {
            xcb_query_tree_reply_t *tree =
                xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, id), nullptr);
            const xcb_window_t parent = tree ? tree->parent : XCB_NONE;
            free(tree);
            if (parent == XCB_NONE)
                break;
            if (parent == m_root) {
                frames.push_back(id);
                break;
            }
            id = parent;
        }
    }
    return frames;
}

// Lays the unmanaged overlay just above the highest managed window of
// another program that is shown: above every managed window that rose after
// it, and below every unmanaged one that is shown above those (a menu, a
// lock screen that was there before the rest) and below our own windows
// that the user opens during the rest (About, Settings). A window manager
// that fought back (raising its window at each of our restacks) gets its way
// after a few rounds a second.
void X11Platform::keepAbove()
{
    if (m_unmanaged == XCB_NONE || !m_overlay || !m_overlay->windowHandle())
        return;
    // The window on the screen: Qt may have replaced the one we made unmanaged.
    m_unmanaged = xcb_window_t(m_overlay->windowHandle()->winId());
    xcb_query_tree_reply_t *tree = xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, m_root), nullptr);
    if (!tree)
        return;
    const xcb_window_t *children = xcb_query_tree_children(tree); // bottom to top
    const int count = xcb_query_tree_children_length(tree);
    const std::vector<uint32_t> ours = ownFrames();
    std::vector<xcb_get_window_attributes_cookie_t> cookies;
    for (int i = 0; i < count; ++i)
        cookies.push_back(xcb_get_window_attributes(m_connection, children[i]));
    int own = -1;
    int highest = -1; // the highest managed window shown
    std::vector<bool> shown(size_t(count), false);
    std::vector<bool> managed(size_t(count), false);
    for (int i = 0; i < count; ++i) {
        xcb_get_window_attributes_reply_t *a =
            xcb_get_window_attributes_reply(m_connection, cookies[size_t(i)], nullptr);
        shown[size_t(i)] = a && a->map_state == XCB_MAP_STATE_VIEWABLE && a->_class == XCB_WINDOW_CLASS_INPUT_OUTPUT;
        managed[size_t(i)] = shown[size_t(i)] && !a->override_redirect;
        free(a);
    }
    // i3 makes its frames override-redirect: a frame around a window that
    // the manager manages (one with WM_STATE) is as managed as that window.
    const xcb_atom_t wmState = atom("WM_STATE");
    std::vector<std::pair<int, xcb_query_tree_cookie_t>> frames;
    for (int i = 0; i < count; ++i) {
        if (shown[size_t(i)] && !managed[size_t(i)] && children[i] != m_unmanaged)
            frames.emplace_back(i, xcb_query_tree(m_connection, children[i]));
    }
    std::vector<std::pair<int, xcb_get_property_cookie_t>> states;
    for (const auto &[i, cookie] : frames) {
        xcb_query_tree_reply_t *inner = xcb_query_tree_reply(m_connection, cookie, nullptr);
        const xcb_window_t *clients = inner ? xcb_query_tree_children(inner) : nullptr;
        for (int k = 0; inner && k < xcb_query_tree_children_length(inner); ++k)
            states.emplace_back(i, xcb_get_property(m_connection, 0, clients[k], wmState, wmState, 0, 1));
        free(inner);
    }
    for (const auto &[i, cookie] : states) {
        xcb_get_property_reply_t *state = xcb_get_property_reply(m_connection, cookie, nullptr);
        if (state && xcb_get_property_value_length(state) >= 4)
            managed[size_t(i)] = true;
        free(state);
    }
    for (int i = 0; i < count; ++i) {
        if (children[i] == m_unmanaged)
            own = i;
        else if (managed[size_t(i)] && std::find(ours.begin(), ours.end(), children[i]) == ours.end())
            highest = i;
    }
    // Where no other program's window is shown, below our own lowest one.
    int lowestOurs = -1;
    for (int i = 0; i < count && highest < 0 && lowestOurs < 0; ++i) {
        if (managed[size_t(i)] && std::find(ours.begin(), ours.end(), children[i]) != ours.end())
            lowestOurs = i;
    }
    const xcb_window_t sibling = highest >= 0 ? children[highest] : lowestOurs >= 0 ? children[lowestOurs] : XCB_NONE;
    free(tree);
    if (own < 0 || sibling == XCB_NONE)
        return;
    bool misplaced = false;
    if (highest >= 0) {
        misplaced = own < highest;
        for (int i = highest + 1; i < own; ++i)
            misplaced = misplaced || shown[size_t(i)];
    } else {
        misplaced = own > lowestOurs;
    }
    if (!misplaced)
        return;
    if (!m_restacks.isValid() || m_restacks.elapsed() > 1000) {
        m_restacks.start();
        m_restackCount = 0;
    }
    if (++m_restackCount > 10)
        return;
    const uint32_t values[] = {sibling, highest >= 0 ? uint32_t(XCB_STACK_MODE_ABOVE) : uint32_t(XCB_STACK_MODE_BELOW)};
    xcb_configure_window(m_connection, m_unmanaged, XCB_CONFIG_WINDOW_SIBLING | XCB_CONFIG_WINDOW_STACK_MODE, values);
    flush();
}

Platform::WindowId X11Platform::foregroundWindow()
{
    if (!m_connection)
        return 0;
    xcb_get_property_reply_t *reply = xcb_get_property_reply(
        m_connection, xcb_get_property(m_connection, 0, m_root, atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW, 0, 1),
        nullptr);
    WindowId result = 0;
    if (reply && xcb_get_property_value_length(reply) >= 4)
        result = *static_cast<const uint32_t *>(xcb_get_property_value(reply));
    free(reply);
    return result;
}

void X11Platform::bringWindowToTop(WindowId window)
{
    if (!m_connection || window == 0)
        return;
    // A plain restack request is ignored by window managers; activation as a
    // pager raises the window above ours.
    sendToRoot(xcb_window_t(window), m_activeWindowAtom, {SourcePager, XCB_CURRENT_TIME}, ToWindowManager);
    flush();
}

// On the sound thread: xcb is thread-safe, and Qt's connection lives as long
// as the application, which outlives the platform.
void X11Platform::fallbackBeep()
{
    if (!m_connection)
        return;
    xcb_bell(m_connection, 0);
    xcb_flush(m_connection);
}

bool X11Platform::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
    if (eventType != "xcb_generic_event_t")
        return false;
    auto *event = static_cast<xcb_generic_event_t *>(message);
    if (m_ownWindows)
        m_ownWindows->event(event);
    if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY) {
        const auto *change = reinterpret_cast<const xcb_property_notify_event_t *>(event);
        if (change->window == m_root && change->atom == m_activeWindowAtom)
            followActiveWindow();
    }
    if (m_unmanaged != XCB_NONE && isRootChildChange(event))
        keepAbove();
    if (m_unmanaged != XCB_NONE)
        followOverlayMapping(event);
    if ((m_standIn || m_watchingRoot) && filterRootEvent(event))
        return true;
    if (m_standIn)
        followStandInMapping(event);
    if (m_xfixesFirstEvent == 0 || (event->response_type & 0x7f) != m_xfixesFirstEvent + XCB_XFIXES_SELECTION_NOTIFY)
        return false;
    auto *notify = reinterpret_cast<xcb_xfixes_selection_notify_event_t *>(event);
    if (notify->selection == m_traySelection) {
        emit trayHostChanged();
        return false;
    }
    if (notify->selection != m_cmSelection)
        return false;
    // A compositor takes the selection just before it redirects the
    // windows: a new owner is taken at its word, and looked at again a
    // moment later.
    m_compositor = notify->owner != XCB_NONE;
    if (m_compositor != m_composites) {
        m_composites = m_compositor;
        emit compositorChanged(m_composites);
    }
    if (m_compositor)
        QTimer::singleShot(1000, this, [this] { followCompositing(); });
    return false;
}

// A window shown or restacked among the root's children.
bool X11Platform::isRootChildChange(const void *message) const
{
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    const uint8_t type = event->response_type & 0x7f;
    if (type != XCB_MAP_NOTIFY && type != XCB_CONFIGURE_NOTIFY)
        return false;
    // The same layout for both: the window reported on, then the window.
    const auto *notify = reinterpret_cast<const xcb_map_notify_event_t *>(event);
    return notify->event == m_root;
}

bool X11Platform::isWindowManagerRequest(uint32_t type)
{
    const auto known = m_requestTypes.constFind(type);
    if (known != m_requestTypes.cend())
        return *known;
    xcb_get_atom_name_reply_t *reply =
        xcb_get_atom_name_reply(m_connection, xcb_get_atom_name(m_connection, type), nullptr);
    const QByteArray name =
        reply ? QByteArray(xcb_get_atom_name_name(reply), xcb_get_atom_name_name_length(reply)) : QByteArray();
    free(reply);
    const bool request = name.startsWith("_NET_") || name.startsWith("_KDE_") || name == "WM_CHANGE_STATE";
    m_requestTypes.insert(type, request);
    return request;
}

// True for the events that come only because we listen to the root's
// substructure: Qt never asked for them (it would even re-read the screens at
// every move of another program's window), so they end here.
bool X11Platform::filterRootEvent(const void *message)
{
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    switch (event->response_type & 0x7f) {
    case XCB_CLIENT_MESSAGE: {
        const auto *request = reinterpret_cast<const xcb_client_message_event_t *>(event);
        if (request->window == m_standIn && request->type == m_activeWindowAtom)
            emit standInActivationRequested();
        if (request->window == m_standIn && request->type == m_closeWindowAtom)
            emit standInCloseRequested();
        // Requests to the window manager: Qt would take an activation request
        // for a focus change and warn about the others.
        return isWindowManagerRequest(request->type);
    }
    case XCB_CREATE_NOTIFY:
    case XCB_DESTROY_NOTIFY:
    case XCB_UNMAP_NOTIFY:
    case XCB_MAP_NOTIFY:
    case XCB_REPARENT_NOTIFY:
    case XCB_CONFIGURE_NOTIFY:
    case XCB_GRAVITY_NOTIFY:
    case XCB_CIRCULATE_NOTIFY: {
        if (!m_watchingRoot)
            return false;
        // The same layout for all of them: the window the event was reported
        // on, then the window it is about.
        const auto *notify = reinterpret_cast<const xcb_configure_notify_event_t *>(event);
        return notify->event == m_root && notify->window != m_root;
    }
    default:
        return false;
    }
}
