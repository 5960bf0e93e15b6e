// SPDX-License-Identifier: MIT
#include "xwayland_platform.h"

#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <xcb/xcb.h>

// weston's X window manager places a window of ours where it likes (beside
// its panel, 32 pixels from the corner, whatever position the window asks
// for at the corner), and keeps a window that it framed once inside that
// frame when the window leaves it. A window that no manager takes on lies
// where it is, on the primary output from its corner, above every window and
// below weston's own panel; it is mapped only while the veil shows. Mutter
// would stack such a window above its top bar, so GNOME keeps the managed one.
void XWaylandPlatform::setOverlayStyle(QWidget *window)
{
    X11Platform::setOverlayStyle(window);
    if (windowManagerName() == "Weston WM")
        window->windowHandle()->setFlag(Qt::BypassWindowManagerHint, true);
}

QByteArray XWaylandPlatform::windowManagerName()
{
    if (!m_connection)
        return {};
    const auto property = [this](xcb_window_t window, xcb_atom_t name, xcb_atom_t type) {
        xcb_get_property_reply_t *reply = xcb_get_property_reply(
            m_connection, xcb_get_property(m_connection, 0, window, name, type, 0, 256), nullptr);
        QByteArray value;
        if (reply)
            value = QByteArray(static_cast<const char *>(xcb_get_property_value(reply)),
                               xcb_get_property_value_length(reply));
        free(reply);
        return value;
    };
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
    const QByteArray check = property(root, atom("_NET_SUPPORTING_WM_CHECK"), XCB_ATOM_WINDOW);
    if (check.size() != sizeof(xcb_window_t))
        return {};
    xcb_window_t manager = 0;
    std::memcpy(&manager, check.constData(), sizeof manager);
    return property(manager, atom("_NET_WM_NAME"), atom("UTF8_STRING"));
}

// Without a compositor alpha would mean nothing: the veil then shows at full
// strength.
VeilPainting XWaylandPlatform::veilPainting()
{
    return compositorRunning() ? VeilPainting::AtStrength : VeilPainting::Opaque;
}

// GNOME's Mutter reads a window's input shape when the shape changes, but
// through XWayland it forgets it again at the window's next picture: from
// then on the whole window takes the clicks wherever the pointer comes onto
// it (a pointer that stays where it was keeps the window it was over). A
// change of any of the window's regions makes it apply the input shape anew,
// with the picture that comes with the change or at its next frame; so every
// picture of the veil comes with such a change: an opaque region outside the
// window (none of the window is opaque), in a new place each time.
void XWaylandPlatform::renewInputRegion(QWidget *window)
{
    // The window that is on the screen: Qt may have replaced the widget's first one.
    if (!m_connection || !window->windowHandle() || !window->windowHandle()->handle())
        return;
    if (m_opaqueRegionAtom == XCB_NONE)
        m_opaqueRegionAtom = atom("_NET_WM_OPAQUE_REGION");
    const auto beyond = uint32_t(std::max(window->width(), 1) * window->devicePixelRatio());
    const uint32_t rectangle[] = {beyond + 1 + (m_regionRenewals++ & 0xffff), 0, 1, 1};
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, xcb_window_t(window->windowHandle()->winId()),
                        m_opaqueRegionAtom, XCB_ATOM_CARDINAL, 32, 4, rectangle);
}
