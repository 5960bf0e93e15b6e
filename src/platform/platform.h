#pragma once

#include <QObject>

class QWidget;

// What the program needs of the desktop beyond what Qt offers directly.
// Qt-only defaults live here; the X11 implementation overrides the rest, and
// tests install a recording double.
class Platform : public QObject {
    Q_OBJECT
public:
    using WindowId = quintptr;

    // The overlay's window style: frameless, every mouse click passes through
    // it, no taskbar entry, not in the window switcher, never takes the focus.
    // Called once, before the first show; it stays in force across hide/show,
    // opacity and stacking changes.
    virtual void setOverlayStyle(QWidget *window);
    // The window that stands for the application in the taskbar: nothing of
    // it shows, and it never takes the focus. A click on its task button asks
    // the window manager to activate it, closing the button asks it to close
    // the window; these requests are reported by the standIn signals, even
    // while a modal dialog keeps Qt from passing a close on.
    virtual void setStandInStyle(QWidget *window);
    // Moves the window into the always-on-top band or out of it without
    // hiding, moving, activating or re-creating it.
    virtual void setStayOnTop(QWidget *window, bool onTop);
    // 0 (invisible) to 255 (opaque).
    virtual void setOpacity(QWidget *window, int alpha);

    // In the coordinates of the window geometry.
    virtual int primaryScreenWidth();
    virtual int workAreaBottom();

    virtual WindowId foregroundWindow();
    virtual void bringWindowToTop(WindowId window);

    // The desktop's default alert sound; never fails and never stalls.
    virtual void messageBeep();
    // A blocking wait on the GUI thread.
    virtual void sleep(int milliseconds);

    // Without a compositor window opacity is ignored, so an "invisible"
    // window would paint the screen.
    virtual bool compositorRunning();

signals:
    void compositorChanged(bool running);
    void standInActivationRequested();
    void standInCloseRequested();
};

// The platform for this process: X11 under the xcb plugin, Qt's defaults
// elsewhere (for example under the offscreen plugin).
Platform &platform();
// Takes ownership; tests install their double before building any window.
void setPlatform(Platform *replacement);
