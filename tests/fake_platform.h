// SPDX-License-Identifier: MIT
#pragma once

#include "platform/platform.h"

#include <QList>
#include <QStringList>

// Records what the program asks of the desktop and answers with fixed values.
// The veil is shown as Qt's default painting shows it.
class FakePlatform : public Platform {
    Q_OBJECT
public:
    void setOverlayStyle(QWidget *window) override;
    void showVeil(QWidget *window, const Veil &veil) override;
    VeilPainting veilPainting() override;
    QRect primaryMonitor() override { return monitor; }
    QRect primaryWorkArea() override { return workArea; }
    WindowId foregroundWindow() override { return foreground; }
    void bringWindowToTop(WindowId window) override;
    void messageBeep() override;
    void sleep(int milliseconds) override;
    bool hasTaskbarEntry() override { return taskbarEntry; }

    void setCompositor(bool running);

    QRect monitor{0, 0, 1280, 800};
    QRect workArea{0, 0, 1280, 770}; // a panel along the bottom
    WindowId foreground = 0x1234;
    bool compositor = true;
    bool alphaInPixels = true; // false: the compositor applies the veil's strength to the window
    bool showsVeilItself = false; // true: the form paints nothing, the veil carries the label's picture
    bool clickThrough = true; // false: a mapped overlay catches clicks (XWayland on GNOME)
    bool taskbarEntry = true;
    QStringList calls; // in order, e.g. "beep", "sleep 100", "top 1", "alpha 2"
    QList<Veil> veils; // every veil shown, in order
    int beeps = 0;
    int overlayStyleCount = 0;

protected:
    void setStayOnTop(QWidget *window, bool onTop) override;
    bool compositorRunning() override { return compositor; }
    bool invisibleOverlayIsHarmless() override { return compositor && clickThrough; }
};

// Installs a fresh FakePlatform and returns it.
FakePlatform *installFakePlatform();
