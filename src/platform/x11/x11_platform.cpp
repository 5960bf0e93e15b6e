// SPDX-License-Identifier: MIT
#include "x11_platform.h"

#include "x11_own_windows.h"

#include <QElapsedTimer>
#include <QEvent>
#include <QGuiApplication>
#include <QWidget>
#include <QTimer>
#include <QWindow>
#include <QImage>
#include <QScreen>
#include <algorithm>
#include <bit>
#include <pwd.h>
#include <unistd.h>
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

// The X server drops the selection when the window goes, and the window goes
// with the connection when the process ends, however it ends.
// WM_CLASS of the window that holds our name: instance and class, each
// followed by a NUL.
constexpr char ClaimClass[] = "noctivo\0Noctivo";
// Its owner's user id (CARDINAL).
constexpr char ClaimUser[] = "_NOCTIVO_USER";

class SelectionClaim : public Platform::InstanceClaim {
public:
    SelectionClaim(xcb_connection_t *connection, xcb_window_t window) : m_connection(connection), m_window(window) {}
    ~SelectionClaim() override
    {
        locks.reset();
        xcb_destroy_window(m_connection, m_window);
        xcb_flush(m_connection);
    }
    // On XWayland: the display's lock, as a copy on the Wayland side takes it.
    std::unique_ptr<Platform::InstanceClaim> locks;

private:
    xcb_connection_t *m_connection;
    xcb_window_t m_window;
};

// XWayland names its outputs XWAYLAND0, XWAYLAND1...; a copy that comes
// through it (a start without WAYLAND_DISPLAY) shares its desktop with the
// compositor's own clients, whose environment it cannot see.
bool onXWayland()
{
    const QList<QScreen *> screens = QGuiApplication::screens();
    return std::any_of(screens.begin(), screens.end(),
                       [](const QScreen *screen) { return screen->name().startsWith(QLatin1String("XWAYLAND")); });
}

xcb_window_t selectionOwner(xcb_connection_t *connection, xcb_atom_t selection, bool *answered)
{
    xcb_get_selection_owner_reply_t *reply =
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection), nullptr);
    *answered = reply != nullptr;
    const xcb_window_t owner = reply ? reply->owner : XCB_NONE;
    free(reply);
    return owner;
}

// Stops the property events of `window` coming to us; `own` is what the
// server said of the window's attributes.
void dropPropertyEvents(xcb_connection_t *connection, xcb_window_t window, const xcb_get_window_attributes_reply_t &own)
{
    if (!(own.your_event_mask & XCB_EVENT_MASK_PROPERTY_CHANGE))
        return;
    const uint32_t mask = own.your_event_mask & ~uint32_t(XCB_EVENT_MASK_PROPERTY_CHANGE);
    xcb_change_window_attributes(connection, window, XCB_CW_EVENT_MASK, &mask);
}

} // namespace

uint32_t veilPixel(const QColor &color, int strength, uint32_t redMask, uint32_t greenMask, uint32_t blueMask,
                   uint8_t depth)
{
    const uint32_t alphaMask = (depth >= 32 ? 0xffffffffu : (1u << depth) - 1) & ~(redMask | greenMask | blueMask);
    // Where the visual has no alpha the colour shows opaque.
    const int alpha = alphaMask ? std::clamp(strength, 0, 255) : 255;
    const auto channel = [](int value, uint32_t mask) {
        if (mask == 0)
            return 0u;
        const int shift = std::countr_zero(mask);
        const uint32_t top = mask >> shift;
        return uint32_t((uint32_t(value) * top + 127) / 255) << shift;
    };
    const auto scaled = [alpha](int value) { return (value * alpha + 127) / 255; };
    return channel(scaled(color.red()), redMask) | channel(scaled(color.green()), greenMask)
           | channel(scaled(color.blue()), blueMask) | channel(alpha, alphaMask);
}

QImage labelAtStrength(const QImage &label, int strength)
{
    if (strength >= 255 || label.isNull())
        return label;
    QImage faded = label.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const auto alpha = uint32_t(std::clamp(strength, 0, 255));
    for (int y = 0; y < faded.height(); ++y) {
        auto *pixel = reinterpret_cast<uint32_t *>(faded.scanLine(y));
        for (int x = 0; x < faded.width(); ++x) {
            uint32_t out = 0;
            for (int shift = 0; shift < 32; shift += 8)
                out |= (((pixel[x] >> shift & 0xff) * alpha + 127) / 255) << shift;
            pixel[x] = out;
        }
    }
    return faded;
}

QRect workAreaFromStruts(const QSize &screen, const QRect &monitor, const std::vector<Strut> &struts)
{
    // Edges as coordinates past the last pixel, so that a strut of 0 takes nothing.
    int left = monitor.left(), top = monitor.top();
    int right = monitor.left() + monitor.width(), bottom = monitor.top() + monitor.height();
    const auto spans = [](uint32_t start, uint32_t end, int from, int length) {
        // A span of 0..0 is an old dock's: the whole edge.
        return (start == 0 && end == 0) || (int64_t(start) < from + length && int64_t(end) >= from);
    };
    for (const Strut &s : struts) {
        if (s.left && spans(s.leftStartY, s.leftEndY, monitor.top(), monitor.height())
            && int64_t(s.left) > monitor.left())
            left = std::max(left, int(std::min<int64_t>(s.left, right)));
        if (s.right && spans(s.rightStartY, s.rightEndY, monitor.top(), monitor.height())
            && screen.width() - int64_t(s.right) < right)
            right = std::min(right, int(std::max<int64_t>(screen.width() - int64_t(s.right), left)));
        if (s.top && spans(s.topStartX, s.topEndX, monitor.left(), monitor.width()) && int64_t(s.top) > monitor.top())
            top = std::max(top, int(std::min<int64_t>(s.top, bottom)));
        if (s.bottom && spans(s.bottomStartX, s.bottomEndX, monitor.left(), monitor.width())
            && screen.height() - int64_t(s.bottom) < bottom)
            bottom = std::min(bottom, int(std::max<int64_t>(screen.height() - int64_t(s.bottom), top)));
    }
    return QRect(QPoint(left, top), QPoint(right - 1, bottom - 1));
}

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

// Without a compositor nothing applies the pixels' alpha and the veil
// shows at full strength whenever it is mapped: the form then paints it as
// any widget (veilPainting), which also brings it whole to the screen at
// each map. The compositor may come and go while we run.
void X11Platform::followPainting(QWidget *window)
{
    const bool fills = fillsOverlay(window);
    if (fills == m_filled || window != m_overlay)
        return;
    m_filled = fills;
    if (fills) {
        fillBackground(window);
        drawOverlay(window, window->rect());
    } else {
        window->update();
    }
    flush();
}

// Qt listens to its windows' properties; it has no use for those of these
// two, whose every change would come back to us as an event.
void X11Platform::ignoreProperties(uint32_t window)
{
    xcb_get_window_attributes_reply_t *own =
        xcb_get_window_attributes_reply(m_connection, xcb_get_window_attributes(m_connection, window), nullptr);
    if (own)
        dropPropertyEvents(m_connection, window, *own);
    free(own);
}

bool X11Platform::fillsOverlay(const QWidget *window)
{
    return window && window == m_overlay && veilPainting() == VeilPainting::None && window->windowHandle()
           && window->windowHandle()->handle();
}

// The veil's colour at its strength as the window's background pixel, in the
// window's visual.
void X11Platform::fillBackground(QWidget *window)
{
    if (!fillsOverlay(window))
        return;
    // The X window on the screen: Qt may have replaced the widget's first one.
    // Its visual is asked once, not at each step of a fade.
    const auto id = xcb_window_t(window->windowHandle()->winId());
    if (id != m_backgroundWindow) {
        xcb_get_window_attributes_reply_t *attributes =
            xcb_get_window_attributes_reply(m_connection, xcb_get_window_attributes(m_connection, id), nullptr);
        if (!attributes)
            return;
        const xcb_visualid_t visual = attributes->visual;
        // The window manager's changes of its states are of no use to Qt here.
        dropPropertyEvents(m_connection, id, *attributes);
        free(attributes);
        m_backgroundVisual = {};
        for (auto depth =
                 xcb_screen_allowed_depths_iterator(xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data);
             depth.rem; xcb_depth_next(&depth)) {
            for (auto type = xcb_depth_visuals_iterator(depth.data); type.rem; xcb_visualtype_next(&type)) {
                if (type.data->visual_id == visual)
                    m_backgroundVisual = {type.data->red_mask, type.data->green_mask, type.data->blue_mask,
                                          depth.data->depth};
            }
        }
        m_backgroundWindow = id;
    }
    const VisualMasks &v = m_backgroundVisual;
    if (v.depth == 0)
        return;
    const uint32_t pixel = veilPixel(m_veil.color, m_veil.strength, v.red, v.green, v.blue, v.depth);
    xcb_change_window_attributes(m_connection, id, XCB_CW_BACK_PIXEL, &pixel);
}

// The server fills `area` with the background; the label's picture at the
// veil's strength is sent as an image. While the veil is invisible the
// window is clear.
void X11Platform::drawOverlay(QWidget *window, const QRect &area)
{
    if (!fillsOverlay(window) || area.isEmpty())
        return;
    const auto id = xcb_window_t(window->windowHandle()->winId());
    if (id != m_gcWindow) {
        if (m_gc)
            xcb_free_gc(m_connection, m_gc);
        xcb_get_geometry_reply_t *geometry =
            xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, id), nullptr);
        m_overlayDepth = geometry ? geometry->depth : 0;
        free(geometry);
        m_gc = xcb_generate_id(m_connection);
        xcb_create_gc(m_connection, m_gc, id, 0, nullptr);
        m_gcWindow = id;
    }
    // The X window has the screen's pixels; the widget's coordinates are
    // Qt's, scaled by the screen's factor (QT_SCALE_FACTOR).
    const qreal scale = m_veil.scale;
    const auto native = [scale](const QRect &r) {
        const QPoint topLeft(int(std::floor(r.x() * scale)), int(std::floor(r.y() * scale)));
        return QRect(topLeft, QPoint(int(std::ceil((r.x() + r.width()) * scale)) - 1,
                                     int(std::ceil((r.y() + r.height()) * scale)) - 1));
    };
    const QRect cleared = native(area);
    xcb_clear_area(m_connection, 0, id, int16_t(cleared.x()), int16_t(cleared.y()), uint16_t(cleared.width()),
                   uint16_t(cleared.height()));
    if (m_veil.strength > 0 && area.intersects(m_veil.labelArea) && !m_veil.label.isNull()
        && (m_overlayDepth == 24 || m_overlayDepth == 32)) {
        // Premultiplied: the pixels of a 32-bit visual; a 24-bit one shows
        // them opaque.
        const QImage image = m_overlayDepth == 32 ? labelAtStrength(m_veil.label, m_veil.strength) : m_veil.label;
        const QPoint place = native(m_veil.labelArea).topLeft();
        // In bands that fit into one request.
        const int stride = int(image.bytesPerLine());
        const int maxBytes = int(std::min<uint32_t>(xcb_get_maximum_request_length(m_connection), 1u << 20) * 4) - 64;
        const int rows = std::max(1, maxBytes / stride);
        for (int y = 0; y < image.height(); y += rows) {
            const int band = std::min(rows, image.height() - y);
            xcb_put_image(m_connection, XCB_IMAGE_FORMAT_Z_PIXMAP, id, m_gc, uint16_t(image.width()), uint16_t(band),
                          int16_t(place.x()), int16_t(place.y() + y), 0, m_overlayDepth, uint32_t(band * stride),
                          image.constScanLine(y));
        }
    }
    flush();
}

// A new colour or strength fills the window anew, a new label clears its old
// and new rectangles and is sent again.
void X11Platform::showVeil(QWidget *window, const Veil &veil)
{
    // A compositor may stop compositing while it keeps its selection: asked
    // again as each rest's veil appears.
    if (window == m_overlay && m_compositor && veil.strength > 0 && m_veil.strength == 0)
        followCompositing();
    followPainting(window);
    if (!m_filled || window != m_overlay) {
        Platform::showVeil(window, veil);
        return;
    }
    const Veil before = std::exchange(m_veil, veil);
    if (veil.onTop != before.onTop)
        setStayOnTop(window, veil.onTop);
    if (veil.color != before.color || veil.strength != before.strength) {
        fillBackground(window);
        drawOverlay(window, window->rect());
        // At once: the last step of a fade-out is followed by the beeps.
        flush();
    } else if (veil.labelArea != before.labelArea || veil.label.cacheKey() != before.label.cacheKey()) {
        drawOverlay(window, before.labelArea | veil.labelArea);
    }
    mapVeil(window, veil);
}

// The X server and the compositor show the veil where there is one.
VeilPainting X11Platform::veilPainting()
{
    return m_connection && m_composites ? VeilPainting::None : VeilPainting::Opaque;
}

void X11Platform::renewInputRegion(QWidget *)
{}

void X11Platform::setStandInStyle(QWidget *window)
{
    if (!m_connection)
        return;
    m_standIn = xcb_window_t(window->winId());
    m_standInWidget = window;
    // The title on the task button changes every few seconds, and the window
    // manager answers each change with visible-name properties of its own:
    // listening to the window's properties would wake us several times for
    // each. Being minimised and restored shows as the window's unmap and map
    // as well (see nativeEventFilter).
    ignoreProperties(m_standIn);
    // Nothing invisible that a manager's focus command (i3's mode_toggle)
    // could give the keyboard to.
    refuseFocus(m_standIn);
    // An empty shape: without a compositor even a fully transparent window
    // would show its background. Set before the first map, so that the
    // window manager shapes its frame the same way from the start.
    xcb_shape_rectangles(m_connection, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, XCB_CLIP_ORDERING_UNSORTED, m_standIn,
                         0, 0, 0, nullptr);

    // A panel asks for a task's activation with a message to the root window,
    // which reaches every client that listens for the root's substructure.
    // The stand-in refuses the focus, so this request is the only trace of a
    // click on its task button. The message comes on Qt's own connection, in
    // order with the window manager's answer to it.
    watchRoot();
    flush();
}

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
    if (m_unmanaged == XCB_NONE || !m_overlay->windowHandle()->handle())
        return;
    m_unmanaged = xcb_window_t(m_overlay->windowHandle()->winId());
    const uint32_t overrideRedirect = 1;
    xcb_change_window_attributes(m_connection, m_unmanaged, XCB_CW_OVERRIDE_REDIRECT, &overrideRedirect);
}

// Where Qt mapped the top-most overlay as a managed window all the same (a
// window it made anew after our last look), it leaves the manager again:
// at the map, or where the manager takes it on without showing it (i3
// behind a fullscreen window) when it frames it.
void X11Platform::followOverlayMapping(const void *message)
{
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    const uint8_t type = event->response_type & 0x7f;
    if ((type != XCB_MAP_NOTIFY && type != XCB_REPARENT_NOTIFY) || !m_overlay || !m_overlay->windowHandle())
        return;
    const auto id = xcb_window_t(m_overlay->windowHandle()->winId());
    if (type == XCB_MAP_NOTIFY) {
        const auto *notify = reinterpret_cast<const xcb_map_notify_event_t *>(event);
        if (notify->window != id || notify->event != id || notify->override_redirect)
            return;
    } else {
        const auto *notify = reinterpret_cast<const xcb_reparent_notify_event_t *>(event);
        if (notify->window != id || notify->event != id || notify->parent == m_root || notify->override_redirect)
            return;
    }
    m_unmanaged = XCB_NONE;
    setUnmanaged(m_overlay, true);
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

// The reservations of the docks that are shown (i3bar, polybar, tint2):
// on the root's children and, where the manager frames its docks (i3), on
// their children.
std::vector<Strut> X11Platform::dockStruts()
{
    std::vector<xcb_window_t> windows;
    xcb_query_tree_reply_t *tree = xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, m_root), nullptr);
    if (!tree)
        return {};
    const xcb_window_t *children = xcb_query_tree_children(tree);
    std::vector<xcb_query_tree_cookie_t> below;
    for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
        windows.push_back(children[i]);
        below.push_back(xcb_query_tree(m_connection, children[i]));
    }
    free(tree);
    for (const xcb_query_tree_cookie_t &cookie : below) {
        xcb_query_tree_reply_t *inner = xcb_query_tree_reply(m_connection, cookie, nullptr);
        if (inner)
            windows.insert(windows.end(), xcb_query_tree_children(inner),
                           xcb_query_tree_children(inner) + xcb_query_tree_children_length(inner));
        free(inner);
    }
    const xcb_atom_t partial = atom("_NET_WM_STRUT_PARTIAL");
    const xcb_atom_t whole = atom("_NET_WM_STRUT");
    struct Asked {
        xcb_get_property_cookie_t partial, whole;
        xcb_get_window_attributes_cookie_t attributes;
    };
    std::vector<Asked> asked;
    for (const xcb_window_t window : windows)
        asked.push_back({xcb_get_property(m_connection, 0, window, partial, XCB_ATOM_CARDINAL, 0, 12),
                         xcb_get_property(m_connection, 0, window, whole, XCB_ATOM_CARDINAL, 0, 4),
                         xcb_get_window_attributes(m_connection, window)});
    std::vector<Strut> struts;
    for (const Asked &a : asked) {
        xcb_get_property_reply_t *p = xcb_get_property_reply(m_connection, a.partial, nullptr);
        xcb_get_property_reply_t *w = xcb_get_property_reply(m_connection, a.whole, nullptr);
        xcb_get_window_attributes_reply_t *attributes =
            xcb_get_window_attributes_reply(m_connection, a.attributes, nullptr);
        const auto values = [](xcb_get_property_reply_t *reply, int count) {
            std::vector<uint32_t> v;
            if (reply && reply->format == 32 && xcb_get_property_value_length(reply) >= count * 4) {
                const auto *data = static_cast<const uint32_t *>(xcb_get_property_value(reply));
                v.assign(data, data + count);
            }
            return v;
        };
        std::vector<uint32_t> v = values(p, 12);
        if (v.empty()) {
            v = values(w, 4);
            if (!v.empty())
                v.resize(12, 0);
        }
        if (!v.empty() && attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE)
            struts.push_back({v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11]});
        free(p);
        free(w);
        free(attributes);
    }
    return struts;
}

// Qt takes _NET_WORKAREA for a screen's work area only where the X screen has
// one monitor: the property is one rectangle over all of them. Elsewhere it
// is the desktop's own, in the X server's pixels; where the manager
// publishes none (i3), what the docks leave free of the primary monitor.
QRect X11Platform::primaryWorkArea()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return {};
    const QRect available = screen->availableGeometry();
    if (!m_connection || available != screen->geometry())
        return available;
    const auto cardinals = [this](const char *name, uint32_t offset, uint32_t count) {
        std::vector<uint32_t> values;
        xcb_get_property_reply_t *reply = xcb_get_property_reply(
            m_connection, xcb_get_property(m_connection, 0, m_root, atom(name), XCB_ATOM_CARDINAL, offset, count),
            nullptr);
        if (reply && reply->format == 32) {
            const auto *data = static_cast<const uint32_t *>(xcb_get_property_value(reply));
            values.assign(data, data + xcb_get_property_value_length(reply) / 4);
        }
        free(reply);
        return values;
    };
    const std::vector<uint32_t> desktop = cardinals("_NET_CURRENT_DESKTOP", 0, 1);
    std::vector<uint32_t> area = cardinals("_NET_WORKAREA", desktop.empty() ? 0 : desktop.front() * 4, 4);
    if (area.size() < 4)
        area = cardinals("_NET_WORKAREA", 0, 4);
    // Qt keeps a screen's corner in the server's pixels and scales the rest.
    const QPoint origin = screen->geometry().topLeft();
    const double scale = screen->devicePixelRatio();
    if (area.size() < 4) {
        const xcb_screen_t *root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        const QRect monitor(origin, QSize(int(std::lround(screen->geometry().width() * scale)),
                                          int(std::lround(screen->geometry().height() * scale))));
        const QRect free =
            workAreaFromStruts(QSize(root->width_in_pixels, root->height_in_pixels), monitor, dockStruts());
        area = {uint32_t(free.x()), uint32_t(free.y()), uint32_t(free.width()), uint32_t(free.height())};
    }
    const auto logical = [&](int native, int from) { return from + int(std::floor((native - from) / scale)); };
    const QPoint topLeft(logical(int(area[0]), origin.x()), logical(int(area[1]), origin.y()));
    const QPoint bottomRight(logical(int(area[0] + area[2]), origin.x()), logical(int(area[1] + area[3]), origin.y()));
    return QRect(topLeft, bottomRight - QPoint(1, 1));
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

bool X11Platform::compositorRunning()
{
    return m_composites || !m_connection;
}

// Whether the owner of the compositing selection really composites: the
// server keeps a window's picture off the screen (redirects it) only for a
// compositor at work. A compositor may hold the selection and not composite
// (KWin suspended, or without OpenGL), and then an overlay of ARGB pixels
// would show black at work. Asked of a probe window off the screen, which
// the compositor redirects as any other while it is mapped.
bool X11Platform::windowsAreComposited()
{
    if (!m_connection || !m_compositor || m_probe == XCB_NONE)
        return false;
    xcb_map_window(m_connection, m_probe);
    const xcb_pixmap_t pixmap = xcb_generate_id(m_connection);
    xcb_generic_error_t *error =
        xcb_request_check(m_connection, xcb_composite_name_window_pixmap_checked(m_connection, m_probe, pixmap));
    const bool redirected = error == nullptr;
    free(error);
    if (redirected)
        xcb_free_pixmap(m_connection, pixmap);
    xcb_unmap_window(m_connection, m_probe);
    flush();
    return redirected;
}

// After the form's own work: the form paints itself anew, or stops, and
// shows its veil again.
void X11Platform::followCompositing()
{
    const bool composites = windowsAreComposited();
    if (composites == m_composites)
        return;
    m_composites = composites;
    QMetaObject::invokeMethod(
        this, [this] { emit compositorChanged(m_composites); }, Qt::QueuedConnection);
}

// The registry is the X server itself: a manager selection named after the
// identifier ("Noctivo_app" owns "_NOCTIVO_APP"), held by a small window that
// is never mapped. Every spelling of the display (":0", "localhost:0", the
// host's name) reaches the same server and so the same selection, whatever
// the environment of either copy. The private folder carries only the
// message socket here: a folder that cannot be had costs that alone.
std::unique_ptr<Platform::InstanceClaim> X11Platform::claimInstance(const QString &name, QString *error)
{
    if (!m_connection)
        return Platform::claimInstance(name, error);
    const QByteArray selectionName = '_' + name.toUtf8().toUpper();
    const std::vector<uint32_t> names = atoms({selectionName.constData(), "MANAGER"});
    const xcb_atom_t selection = names[0];
    if (selection == XCB_NONE) {
        *error = QStringLiteral("the X server gave no atom %1").arg(QString::fromUtf8(selectionName));
        return nullptr;
    }

    const xcb_window_t window = xcb_generate_id(m_connection);
    const uint32_t overrideRedirect = 1;
    xcb_create_window(m_connection, 0, window, m_root, -1, -1, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, XCB_CW_OVERRIDE_REDIRECT, &overrideRedirect);
    // The class tells a copy that starts while we hold the name that the
    // holder is one of ours, before our socket exists (foreignHolder).
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                        sizeof ClaimClass, ClaimClass);
    // And whose copy it is: another user's session on the same display
    // shares the selection, but not our private folder.
    const uint32_t uid = ::geteuid();
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, atom(ClaimUser), XCB_ATOM_CARDINAL, 32, 1, &uid);

    // Looking and taking happen under a server grab, so two copies started
    // at the same instant cannot both see the selection free. Reading the
    // owner back tells whether the server took our claim.
    bool answered = false;
    xcb_grab_server(m_connection);
    xcb_window_t owner = selectionOwner(m_connection, selection, &answered);
    if (answered && owner == XCB_NONE) {
        xcb_set_selection_owner(m_connection, window, selection, XCB_CURRENT_TIME);
        owner = selectionOwner(m_connection, selection, &answered);
    }
    xcb_ungrab_server(m_connection);

    if (!answered || owner != window) {
        xcb_destroy_window(m_connection, window);
        flush();
        if (!answered)
            *error = QStringLiteral("the X server did not answer for %1").arg(QString::fromUtf8(selectionName));
        return nullptr;
    }

    // Manager selections announce their new owner to the root window's
    // listeners.
    sendToRoot(m_root, names[1], {XCB_CURRENT_TIME, selection, window}, XCB_EVENT_MASK_STRUCTURE_NOTIFY);
    flush();
    auto claim = std::make_unique<SelectionClaim>(m_connection, window);
    if (onXWayland()) {
        claim->locks = claimLocks(name, {xwaylandKey(m_display)}, error);
        if (!claim->locks)
            return nullptr;
    }
    claim->channelPath = channelPath(name, &claim->channelProblem);
    return claim;
}

uint32_t X11Platform::nameHolder(const QString &name)
{
    if (!m_connection)
        return XCB_NONE;
    const xcb_atom_t selection = atom(('_' + name.toUtf8().toUpper()).constData());
    bool answered = false;
    return selection == XCB_NONE ? XCB_NONE : selectionOwner(m_connection, selection, &answered);
}

QString X11Platform::foreignHolder(const QString &name)
{
    const xcb_window_t owner = nameHolder(name);
    if (owner == XCB_NONE)
        return {};
    xcb_get_property_reply_t *reply = xcb_get_property_reply(
        m_connection, xcb_get_property(m_connection, 0, owner, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 64), nullptr);
    const QByteArray wmClass = reply ? QByteArray(static_cast<const char *>(xcb_get_property_value(reply)),
                                                  xcb_get_property_value_length(reply))
                                     : QByteArray();
    free(reply);
    if (wmClass == QByteArray(ClaimClass, sizeof ClaimClass))
        return {};
    // The instance part of the class usually names the program.
    const QByteArray program = wmClass.left(wmClass.indexOf('\0'));
    QString holder = QStringLiteral("window 0x%1").arg(owner, 0, 16);
    if (!program.isEmpty())
        holder += QStringLiteral(" of ") + QString::fromLocal8Bit(program);
    return holder;
}

QString X11Platform::otherUsersCopy(const QString &name)
{
    const xcb_window_t owner = nameHolder(name);
    const xcb_atom_t user = owner == XCB_NONE ? XCB_NONE : atom(ClaimUser);
    if (owner == XCB_NONE || user == XCB_NONE)
        return {};
    xcb_get_property_reply_t *reply =
        xcb_get_property_reply(m_connection, xcb_get_property(m_connection, 0, owner, user, XCB_ATOM_CARDINAL, 0, 1), nullptr);
    const bool known = reply && reply->format == 32 && xcb_get_property_value_length(reply) == 4;
    const uint32_t uid = known ? *static_cast<const uint32_t *>(xcb_get_property_value(reply)) : 0;
    free(reply);
    if (!known || uid == ::geteuid())
        return {};
    if (const passwd *account = ::getpwuid(uid))
        return QString::fromLocal8Bit(account->pw_name);
    return QStringLiteral("uid %1").arg(uid);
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

// Some managers give the focus even to a window that refuses it (i3 to its
// floating windows on `focus mode_toggle`, the input hint notwithstanding):
// where the stand-in or the overlay becomes the active window, the window
// that was active before gets the focus back, so that typing never goes to
// a window that shows nothing.
void X11Platform::followActiveWindow()
{
    const WindowId active = foregroundWindow();
    const bool ours = active != 0
                      && (active == m_standIn
                          || (m_overlay && m_overlay->windowHandle() && active == m_overlay->windowHandle()->winId()));
    if (!ours) {
        if (active != 0)
            m_lastForeignActive = active;
        return;
    }
    if (m_lastForeignActive != 0)
        bringWindowToTop(m_lastForeignActive);
}

// The window manager unmaps a window that it minimises and maps it again
// when it restores it. Without the window's property events Qt does not see
// the change of state: tell it, and the state change reaches the window as
// it would otherwise.
void X11Platform::followStandInMapping(const void *message)
{
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    const uint8_t type = event->response_type & 0x7f;
    if ((type != XCB_MAP_NOTIFY && type != XCB_UNMAP_NOTIFY) || !m_standInWidget)
        return;
    // The same layout for both: the window reported on, then the window.
    const auto *notify = reinterpret_cast<const xcb_map_notify_event_t *>(event);
    if (notify->event != m_standIn || notify->window != m_standIn)
        return;
    const bool minimized = type == XCB_UNMAP_NOTIFY;
    QMetaObject::invokeMethod(
        m_standInWidget,
        [window = m_standInWidget, minimized] {
            if (!window || bool(window->windowState() & Qt::WindowMinimized) == minimized)
                return;
            window->setWindowState(minimized ? window->windowState() | Qt::WindowMinimized
                                             : window->windowState() & ~Qt::WindowMinimized);
        },
        Qt::QueuedConnection);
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
