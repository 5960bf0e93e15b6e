// SPDX-License-Identifier: MIT
#include "fake_platform.h"

// Logs desktop requests as text in one shared list, which keeps their order across methods; sleep
// returns at once and no sound is made.
void FakePlatform::setOverlayStyle(QWidget *)
{
    ++overlayStyleCount;
    calls << QStringLiteral("style");
}

void FakePlatform::setStayOnTop(QWidget *, bool onTop)
{
    calls << QStringLiteral("top %1").arg(onTop);
}

void FakePlatform::showVeil(QWidget *window, const Veil &veil)
{
    // A veil of unchanged strength is added to veils but leaves no entry in calls.
    if (veil.strength != m_veil.strength)
        calls << QStringLiteral("alpha %1").arg(veil.strength);
    veils << veil;
    Platform::showVeil(window, veil);
}

VeilPainting FakePlatform::veilPainting()
{
    if (showsVeilItself)
        return VeilPainting::None;
    // Either flag being false gives Opaque.
    return compositor && alphaInPixels ? VeilPainting::AtStrength : VeilPainting::Opaque;
}

void FakePlatform::bringWindowToTop(WindowId window)
{
    calls << QStringLiteral("raise %1").arg(window);
}

void FakePlatform::messageBeep()
{
    ++beeps;
    calls << QStringLiteral("beep");
}

void FakePlatform::sleep(int milliseconds)
{
    calls << QStringLiteral("sleep %1").arg(milliseconds);
}

void FakePlatform::setCompositor(bool running)
{
    // Set before the signal, so that directly connected slots asking compositorRunning get the new
    // state.
    compositor = running;
    emit compositorChanged(running);
}

FakePlatform *installFakePlatform()
{
    auto *fake = new FakePlatform;
    setPlatform(fake);
    return fake;
}
