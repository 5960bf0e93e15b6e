// SPDX-License-Identifier: MIT
// The part of the desktop that its panels leave free: the window manager's
// _NET_WORKAREA, or what the docks' struts leave of the primary monitor.
#include "x11_platform.h"

#include <QGuiApplication>
#include <QScreen>
#include <algorithm>
#include <cmath>
#include <vector>
#include <xcb/xcb.h>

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
