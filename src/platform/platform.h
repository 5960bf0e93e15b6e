// SPDX-License-Identifier: MIT
#pragma once

#include "instance_registry.h"

#include <QColor>
#include <QImage>
#include <QObject>
#include <QRect>
#include <QStringList>
#include <functional>
#include <memory>

class AlertSound;
class QWidget;

// What the overlay shows: one value that the form builds and every backend
// shows its own way.
struct Veil {
    QColor color; // opaque
    int strength = 0; // 0 invisible to 255 opaque
    bool onTop = false; // in the always-on-top band (on layer-shell the overlay layer)
    bool shown = false; // the form is shown and the application not minimised
    QString labelText;
    QColor labelColor;
    QRect labelArea; // in the window's coordinates
    // The label's text over the colour at full strength, premultiplied, in
    // device pixels (labelArea's size times scale, rounded up). Only while
    // the veil is visible and where the backend shows it (VeilPainting::None).
    QImage label;
    qreal scale = 1; // of the label picture, as veilScale() gave it
};

// How the overlay paints itself (Platform::veilPainting).
enum class VeilPainting { AtStrength, Opaque, None };

// What the program needs of the desktop beyond what Qt offers directly, and
// its record of a running copy (InstanceRegistry::DesktopClaims).
// Qt-only defaults live here (the overlay painted by Qt as any window); the
// backends (X11, GNOME through XWayland, layer-shell) override the rest, one
// of them chosen at start-up (createPlatform), and tests install a recording
// double.
class Platform : public QObject, public InstanceRegistry::DesktopClaims {
    Q_OBJECT
public:
    using WindowId = quintptr;

    Platform();
    ~Platform() override;

    // The overlay's window style: frameless, every mouse click passes through
    // it, no taskbar entry, not in the window switcher, never takes the focus.
    // Called once, before the first show; it stays in force across hide/show,
    // strength and stacking changes.
    virtual void setOverlayStyle(QWidget *window);
    // The window that stands for the application in the taskbar: nothing of
    // it shows, and it never takes the focus. A click on its task button asks
    // the window manager to activate it, closing the button asks it to close
    // the window; these requests are reported by the standIn signals, even
    // while a modal dialog keeps Qt from passing a close on.
    virtual void setStandInStyle(QWidget *window);

    // Brings `veil`, the whole of what the overlay `window` should show now,
    // to the screen; called again with the whole picture whenever any of it
    // changes. Each backend tells for itself what changed since the last one
    // and shows it its own way; none looks into the window's children. By
    // default Qt paints the window (see veilPainting) and maps it while the
    // veil is shown and either visible or harmless when invisible.
    virtual void showVeil(QWidget *window, const Veil &veil);
    // How the overlay paints itself, asked for each of its paints and again
    // when compositorChanged comes: into its pixels at the veil's strength
    // (the window then needs an alpha channel, which it takes when it is
    // made), at full strength (the compositor applies the strength to the
    // window, or nothing does), or not at all (the backend shows the veil
    // from its label picture, and the window paints nothing of its own).
    virtual VeilPainting veilPainting();
    // Device pixels per unit of the overlay's geometry, at which the veil's
    // label picture is wanted; veilScaleChanged tells of a change.
    virtual qreal veilScale(const QWidget *window);

    // The monitor that the desktop calls primary, and the part of the
    // desktop that its panels leave free (which may reach beyond that
    // monitor), in the coordinates of the window geometry.
    virtual QRect primaryMonitor();
    virtual QRect primaryWorkArea();

    // 0 and nothing where the desktop does not tell (Wayland).
    virtual WindowId foregroundWindow();
    virtual void bringWindowToTop(WindowId window);

    // The desktop's default alert sound through its sound server, or
    // fallbackBeep() where that cannot play; never fails and never stalls.
    // Beeps asked for in a row sound as far apart as they were asked for.
    virtual void messageBeep();
    // Readies that sound ahead of the first beep (the sound server connected,
    // the sound in its cache) on the sound's own threads; returns at once.
    void prepareSound();
    // A blocking wait on the GUI thread.
    virtual void sleep(int milliseconds);

    // Whether the application can stand in a taskbar through a window of its
    // own; without one, the progress goes into the tray icon's tooltip and
    // the application can never be minimised.
    virtual bool hasTaskbarEntry();
    // Whether the desktop's tray can only be a StatusNotifierItem host on the
    // session bus (a Wayland session), with no X tray to dock in.
    virtual bool trayIsStatusNotifierOnly();

protected:
    // Moves the window into the always-on-top band or out of it without
    // hiding, moving, activating or re-creating it.
    virtual void setStayOnTop(QWidget *window, bool onTop);
    // Without a compositor alpha is ignored, so an "invisible" window would
    // paint the screen.
    virtual bool compositorRunning();
    // Whether the overlay may stay mapped while fully transparent: it must
    // neither paint the screen nor catch a click meant for what lies beneath.
    virtual bool invisibleOverlayIsHarmless();
    // Maps or unmaps the overlay as the veil wants it (see showVeil).
    void mapVeil(QWidget *window, const Veil &veil);
    // The veil shown last; a backend that shows it without Qt's painting
    // keeps it here too.
    Veil m_veil;

    // Where the sound server cannot play. Runs on the sound thread; nothing
    // by default (Wayland has no bell of its own).
    virtual void fallbackBeep();
    // Subclasses whose fallbackBeep() uses their own members call this first
    // in their destructor.
    void stopSound();

signals:
    // The answer of veilPainting() may have changed with it.
    void compositorChanged(bool running);
    // The desktop's X tray came or went (never where there is none to follow).
    void trayHostChanged();
    // The label picture is wanted at another scale (veilScale).
    void veilScaleChanged();
    void standInActivationRequested();
    void standInCloseRequested();

private:
    std::unique_ptr<AlertSound> m_sound; // from prepareSound() or the first beep on
    AlertSound &sound();
};

// The platform for this process: X11 under the xcb plugin, layer-shell under
// the wayland plugin, Qt's defaults elsewhere (for example under the
// offscreen plugin).
Platform &platform();
// Takes ownership; tests install their double before building any window.
void setPlatform(Platform *replacement);

// What ends with the program when it ends abruptly: the files it keeps in
// the private folder besides the lock files of its claim, which go by
// themselves. Set at start-up.
void setAbruptEndCleanup(std::function<void()> cleanup);
// Ends the program at once, with `status`: the line `what` (none when
// empty), the cleanup. Only the first call acts; a second one from the
// cleanup ends at once, one from another thread waits for the first.
[[noreturn]] void endAbruptly(int status, const QString &what = {});
// endAbruptly with ExitDisplayLost and a line that names what was lost.
[[noreturn]] void endForLostDisplay(const QString &what);
