// SPDX-License-Identifier: MIT
#include "xwayland_platform.h"

#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <xcb/xcb.h>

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
