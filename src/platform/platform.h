#pragma once

#include <QObject>

class QWidget;

// What the program needs of the desktop beyond what Qt offers directly.
// Qt-only defaults live here; the X11 and Wayland implementations override
// the rest, and tests install a recording double.
class Platform : public QObject {
    Q_OBJECT
public:
    using WindowId = quintptr;

    // The overlay's window style: frameless, every mouse click passes through
    // it, no taskbar entry, not in the window switcher, never takes the focus.
    // Called once, before the first show; it stays in force across hide/show,
    // opacity and stacking changes.
    virtual void setOverlayStyle(QWidget *window);
    // Moves the window into the always-on-top band or out of it without
    // hiding, moving, activating or re-creating it (on layer-shell: the
    // overlay layer, or the bottom layer below the user's windows).
    virtual void setStayOnTop(QWidget *window, bool onTop);
    // The strength of the veil changed, 0 (invisible) to 255 (opaque). The
    // overlay paints itself with that alpha; the platform only has to bring
    // the new picture to the screen.
    virtual void setOpacity(QWidget *window, int alpha);
    // Whether the overlay is on the screen at all.
    virtual void setOverlayVisible(QWidget *window, bool visible);

    // In the coordinates of the window geometry.
    virtual int primaryScreenWidth();
    virtual int workAreaBottom();

    // 0 and nothing where the desktop does not tell (Wayland).
    virtual WindowId foregroundWindow();
    virtual void bringWindowToTop(WindowId window);

    // The desktop's default alert sound; never fails and never stalls.
    virtual void messageBeep();
    // A blocking wait on the GUI thread.
    virtual void sleep(int milliseconds);

    // Without a compositor alpha is ignored, so an "invisible" window would
    // paint the screen.
    virtual bool compositorRunning();

    // Whether the application can stand in a taskbar through a window of its
    // own; without one, the progress goes into the tray icon's tooltip and
    // the application can never be minimised.
    virtual bool hasTaskbarEntry();

signals:
    void compositorChanged(bool running);
};

// The platform for this process: X11 under the xcb plugin, layer-shell under
// the wayland plugin, Qt's defaults elsewhere (for example under the
// offscreen plugin).
Platform &platform();
// Takes ownership; tests install their double before building any window.
void setPlatform(Platform *replacement);
