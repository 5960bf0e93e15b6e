// SPDX-License-Identifier: MIT
#pragma once

#include "platform/x11/x11_platform.h"

#include <cstdint>

// A Wayland session reached through XWayland (GNOME's Mutter, which has no
// layer-shell, or any compositor where the user chose Qt's xcb plugin): an
// X11 desktop whose compositor ignores the window's opacity and takes the
// clicks on a mapped window whatever its input shape says. The overlay paints the
// veil's strength into its pixels and is mapped only while the veil shows;
// the program has no taskbar entry and no X tray there.
class XWaylandPlatform : public X11Platform {
    Q_OBJECT
public:
    using X11Platform::X11Platform;

    void setOverlayStyle(QWidget *window) override;
    VeilPainting veilPainting() override;
    // A stand-in window would be an ordinary window in the overview, the dock
    // and Alt+Tab, and there is no taskbar to minimise from: none, as on
    // Wayland itself.
    bool hasTaskbarEntry() override { return false; }
    // GNOME shows no X tray; its tray, where an extension gives it one, is a
    // StatusNotifierItem host.
    bool trayIsStatusNotifierOnly() override { return true; }

protected:
    // The compositor takes the clicks on the whole window although its X
    // input shape is empty, so a mapped overlay, even an invisible one, would
    // swallow every click at work.
    bool invisibleOverlayIsHarmless() override { return false; }
    void renewInputRegion(QWidget *window) override;
    // The compositor stacks the top-most window above fullscreen ones by
    // itself.
    bool unmanagedOnTop() const override { return false; }

private:
    // The _NET_WM_NAME of the X window manager ("Weston WM"); empty without one.
    QByteArray windowManagerName();

    uint32_t m_opaqueRegionAtom = 0;
    uint32_t m_regionRenewals = 0; // see renewInputRegion
};
