// SPDX-License-Identifier: MIT
#pragma once

// Builds the program's three windows as start-up does, on the recording
// platform, with the cycle state at its start values and the settings file in
// a private temporary folder. Error reports are captured, not shown.

#include "Unit1.h"
#include "Unit2.h"
#include "application.h"
#include "fake_platform.h"
#include "unit_about.h"

#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <memory>

struct ProgramFixture {
    ProgramFixture()
    {
        fake = installFakePlatform();
        Application::Reset();
        Application::SetReporter([this](const QString &message) { reports << message; });
        Application::SetTitle(AppName);
        Application::Initialize();
        Cycle = {};
        form = std::make_unique<TeyesForm>();
        settings = std::make_unique<TFormSettings>();
        about = std::make_unique<TFormAbout>();
        FormSettings = settings.get();
        FormAbout = about.get();
        SettingsFile = dir.filePath(QStringLiteral("Noctivo.settings"));
    }

    ~ProgramFixture()
    {
        about.reset();
        settings.reset();
        form.reset();
        FormSettings = nullptr;
        FormAbout = nullptr;
        Application::SetReporter({});
        Application::Reset();
        setPlatform(nullptr);
    }

    // Closes the next modal settings dialog with a result (1 OK, 2 Cancel),
    // after running `whileOpen` inside it.
    void answerSettings(int result, std::function<void()> whileOpen = {})
    {
        QTimer::singleShot(0, settings.get(), [this, result, whileOpen] {
            if (whileOpen)
                whileOpen();
            settings->done(result);
        });
    }

    // One tick of the clock, and one step of whatever the fade timer runs,
    // through the error boundary as the timers run them.
    void tick()
    {
        Guarded([this] { form->TimerFormTimer(&form->TimerForm); });
    }
    void fadeStep()
    {
        if (form->Timer_fade.OnTimer)
            Guarded(form->Timer_fade.OnTimer);
    }

    QTemporaryDir dir;
    FakePlatform *fake = nullptr;
    QStringList reports;
    std::unique_ptr<TeyesForm> form;
    std::unique_ptr<TFormSettings> settings;
    std::unique_ptr<TFormAbout> about;
};
