// SPDX-License-Identifier: MIT
// Saves the settings file named on the command line over and over, switching
// between two sets of values, until it is killed. tst_settings_file and
// tests/robustness/torn_save.sh kill it at random moments and check that no
// kill leaves a torn file behind.
//
// Set 0: the initial values, written "$00404000", "15", "3", "1".
// Set 1: white and the largest values, written "clWhite", "60", "30", "5".
// "ready" goes to standard output once the first save is done (or, with
// --keep-going, tried).
//
// --keep-going: a failed save does not end the loop (a read-only folder,
// where every save fails and none may touch the file).
// --once: one save of set 0, then the process ends (0 when it was saved).

#include "Unit1.h"
#include "application.h"
#include "fake_platform.h"

#include <QApplication>
#include <cstdio>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QStringList args = QCoreApplication::arguments();
    const bool keepGoing = args.removeAll(QStringLiteral("--keep-going")) > 0;
    const bool once = args.removeAll(QStringLiteral("--once")) > 0;
    if (args.size() != 2) {
        std::fputs("usage: settings_saver [--keep-going | --once] <settings file>\n", stderr);
        return 2;
    }
    installFakePlatform();
    Application::SetTitle(AppName);
    Application::Initialize();
    TeyesForm form;
    SettingsFile = args.at(1);

    for (quint64 i = 0;; ++i) {
        const bool second = i % 2;
        form.setColor(second ? 16777215 : 4210688);
        Cycle.RepeatPerMin = second ? 60 : 15;
        Cycle.TimeoutMin = second ? 30 : 3;
        Cycle.AddMin = second ? 5 : 1;
        // Without --keep-going an error ends the process, which the test
        // sees as a saver that stopped by itself.
        try {
            form.SaveSettings();
        } catch (const EError &) {
            if (!keepGoing)
                throw;
            if (once)
                return 1;
        }
        if (once)
            return 0;
        if (i == 0) {
            std::puts("ready");
            std::fflush(stdout);
        }
    }
}
