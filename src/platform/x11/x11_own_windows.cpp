// SPDX-License-Identifier: MIT
#include "x11_own_windows.h"

#include "errors.h"

#include <QGuiApplication>
#include <QMargins>
#include <QRegion>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <cstring>
#include <xcb/shape.h>
#include <xcb/xcb.h>

namespace x11_own_windows {

std::optional<std::vector<QRect>> veilShape(const QRect &overlay, const std::vector<QRect> &windows)
{
    QRegion left(overlay);
    for (const QRect &window : windows)
        left -= window;
    if (left == QRegion(overlay))
        return std::nullopt;
    std::vector<QRect> shape;
    for (const QRect &part : left)
        shape.push_back(part.translated(-overlay.topLeft()));
    return shape;
}

} // namespace x11_own_windows

X11OwnWindows::X11OwnWindows(xcb_connection_t *connection, uint32_t root) : m_connection(connection), m_root(root)
{
    for (auto [name, atom] : {std::pair{"_NET_FRAME_EXTENTS", &m_frameExtents}, std::pair{"WM_STATE", &m_wmState}}) {
        xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
            m_connection, xcb_intern_atom(m_connection, 0, uint16_t(std::strlen(name)), name), nullptr);
        *atom = reply ? reply->atom : XCB_NONE;
        free(reply);
    }
    m_soon.setSingleShot(true);
    m_soon.setInterval(0);
    connect(&m_soon, &QTimer::timeout, this, [this] { Guarded([this] { cut(); }); });
}

void X11OwnWindows::follow(QWidget *overlay, uint32_t standIn)
{
    if (overlay == m_overlay)
        return;
    if (m_overlay && m_overlay->windowHandle() && m_overlay->windowHandle()->handle())
        setShape(uint32_t(m_overlay->windowHandle()->winId()), std::nullopt);
    m_overlay = overlay;
    m_standIn = standIn;
    m_cut.clear();
    if (overlay)
        m_soon.start();
    else
        m_soon.stop();
}

// What tells of a window of ours (the overlay among them) shown, hidden,
// framed, moved or resized: its own structure events (a manager that moves a
// frame tells the window inside with a configure event of its own), its
// exposure once it can be seen, also where Qt made it anew, and a change of
// its frame's extents.
void X11OwnWindows::event(const void *message)
{
    if (!m_overlay || m_soon.isActive())
        return;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    uint32_t window = XCB_NONE;
    switch (event->response_type & 0x7f) {
    case XCB_MAP_NOTIFY:
    case XCB_UNMAP_NOTIFY:
    case XCB_CONFIGURE_NOTIFY:
    case XCB_REPARENT_NOTIFY:
    case XCB_DESTROY_NOTIFY:
        // The same layout for all of them: the window reported on, then the window.
        window = reinterpret_cast<const xcb_map_notify_event_t *>(event)->window;
        break;
    case XCB_EXPOSE:
        window = reinterpret_cast<const xcb_expose_event_t *>(event)->window;
        break;
    case XCB_PROPERTY_NOTIFY: {
        const auto *change = reinterpret_cast<const xcb_property_notify_event_t *>(event);
        if (change->atom == m_frameExtents || change->atom == m_wmState)
            window = change->window;
        break;
    }
    default:
        return;
    }
    if (window != XCB_NONE && isOurs(window))
        m_soon.start();
}

bool X11OwnWindows::isOurs(uint32_t window) const
{
    if (std::find(m_cut.begin(), m_cut.end(), window) != m_cut.end())
        return true;
    const QList<QWindow *> windows = QGuiApplication::topLevelWindows();
    return std::any_of(windows.begin(), windows.end(),
                       [window](const QWindow *w) { return w->handle() && uint32_t(w->winId()) == window; });
}

// Each window where the X server shows it, in its pixels, with the frame
// that its manager says it put around it (_NET_FRAME_EXTENTS). A window in
// the root's children (a menu) or in a manager's frame (one with WM_STATE)
// is on the screen as itself; our tray icon, inside the panel, is none.
void X11OwnWindows::cut()
{
    if (!m_overlay || !m_overlay->windowHandle() || !m_overlay->windowHandle()->handle())
        return;
    const QWindow *overlayWindow = m_overlay->windowHandle();
    std::vector<xcb_window_t> ids{xcb_window_t(overlayWindow->winId())};
    for (const QWindow *window : QGuiApplication::topLevelWindows()) {
        if (window != overlayWindow && window->handle() && uint32_t(window->winId()) != m_standIn)
            ids.push_back(xcb_window_t(window->winId()));
    }
    struct Asked {
        xcb_get_window_attributes_cookie_t attributes;
        xcb_get_geometry_cookie_t geometry;
        xcb_translate_coordinates_cookie_t place;
        xcb_query_tree_cookie_t tree;
        xcb_get_property_cookie_t extents, state;
    };
    std::vector<Asked> asked;
    for (const xcb_window_t id : ids)
        asked.push_back({xcb_get_window_attributes(m_connection, id), xcb_get_geometry(m_connection, id),
                         xcb_translate_coordinates(m_connection, id, m_root, 0, 0), xcb_query_tree(m_connection, id),
                         xcb_get_property(m_connection, 0, id, m_frameExtents, XCB_ATOM_CARDINAL, 0, 4),
                         xcb_get_property(m_connection, 0, id, m_wmState, m_wmState, 0, 1)});
    QRect overlay;
    std::vector<QRect> windows;
    m_cut.clear();
    for (size_t i = 0; i < asked.size(); ++i) {
        xcb_get_window_attributes_reply_t *a =
            xcb_get_window_attributes_reply(m_connection, asked[i].attributes, nullptr);
        xcb_get_geometry_reply_t *g = xcb_get_geometry_reply(m_connection, asked[i].geometry, nullptr);
        xcb_translate_coordinates_reply_t *p = xcb_translate_coordinates_reply(m_connection, asked[i].place, nullptr);
        xcb_query_tree_reply_t *t = xcb_query_tree_reply(m_connection, asked[i].tree, nullptr);
        xcb_get_property_reply_t *e = xcb_get_property_reply(m_connection, asked[i].extents, nullptr);
        xcb_get_property_reply_t *s = xcb_get_property_reply(m_connection, asked[i].state, nullptr);
        const int border = g ? g->border_width : 0;
        const QRect area =
            g && p ? QRect(p->dst_x - border, p->dst_y - border, g->width + 2 * border, g->height + 2 * border)
                   : QRect();
        const bool onScreen = a && a->map_state == XCB_MAP_STATE_VIEWABLE && t
                              && (t->parent == m_root || (s && xcb_get_property_value_length(s) >= 4));
        if (i == 0) {
            overlay = area;
        } else if (onScreen && !area.isEmpty()) {
            QMargins frame;
            if (e && e->format == 32 && xcb_get_property_value_length(e) >= 16) {
                const auto *v = static_cast<const uint32_t *>(xcb_get_property_value(e));
                frame = QMargins(int(v[0]), int(v[2]), int(v[1]), int(v[3])); // left, right, top, bottom
            }
            windows.push_back(area.marginsAdded(frame));
            m_cut.push_back(ids[i]);
        }
        free(a);
        free(g);
        free(p);
        free(t);
        free(e);
        free(s);
    }
    if (!overlay.isEmpty())
        setShape(ids.front(), x11_own_windows::veilShape(overlay, windows));
}

// The bounding shape: the compositor and the X server show nothing of the
// overlay outside it, the label's picture included. The input shape, empty,
// stays as it is.
void X11OwnWindows::setShape(uint32_t overlay, const std::optional<std::vector<QRect>> &shape)
{
    if (overlay == m_shaped && shape == m_shape)
        return;
    // A window that Qt made anew has the plain shape.
    if (overlay != m_shaped && !shape) {
        m_shaped = overlay;
        m_shape.reset();
        return;
    }
    m_shaped = overlay;
    m_shape = shape;
    if (!shape) {
        xcb_shape_mask(m_connection, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, overlay, 0, 0, XCB_NONE);
    } else {
        std::vector<xcb_rectangle_t> rectangles;
        for (const QRect &r : *shape)
            rectangles.push_back({int16_t(r.x()), int16_t(r.y()), uint16_t(r.width()), uint16_t(r.height())});
        xcb_shape_rectangles(m_connection, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, XCB_CLIP_ORDERING_UNSORTED, overlay,
                             0, 0, uint32_t(rectangles.size()), rectangles.data());
    }
    xcb_flush(m_connection);
}
