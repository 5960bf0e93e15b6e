#pragma once

#include "platform/platform.h"

#include <QStringList>

// Records what the program asks of the desktop and answers with fixed values.
class FakePlatform : public Platform {
    Q_OBJECT
public:
    void setOverlayStyle(QWidget *window) override;
    void setStayOnTop(QWidget *window, bool onTop) override;
    void setOpacity(QWidget *window, int alpha) override;
    QRect primaryMonitor() override { return monitor; }
    QRect primaryWorkArea() override { return workArea; }
    WindowId foregroundWindow() override { return foreground; }
    void bringWindowToTop(WindowId window) override;
    void messageBeep() override;
    void sleep(int milliseconds) override;
    bool compositorRunning() override { return compositor; }
    bool veilAlphaInPixels() override { return alphaInPixels; }
    bool invisibleOverlayIsHarmless() override { return compositor && clickThrough; }
    bool hasTaskbarEntry() override { return taskbarEntry; }

    void setCompositor(bool running);

    QRect monitor{0, 0, 1280, 800};
    QRect workArea{0, 0, 1280, 770}; // a panel along the bottom
    WindowId foreground = 0x1234;
    bool compositor = true;
    bool alphaInPixels = true; // false: the compositor applies the veil's strength to the window
    bool clickThrough = true; // false: a mapped overlay catches clicks (XWayland on GNOME)
    bool taskbarEntry = true;
    QStringList calls; // in order, e.g. "beep", "sleep 100", "top 1"
    int beeps = 0;
    int overlayStyleCount = 0;
};

// Installs a fresh FakePlatform and returns it.
FakePlatform *installFakePlatform();
