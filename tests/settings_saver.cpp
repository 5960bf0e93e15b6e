// Saves the settings file named on the command line over and over, switching
// between two sets of values, until it is killed. tst_settings_file kills it
// at random moments and checks that no kill leaves a torn file behind.
//
// Set 0: the initial values, written "$00404000", "15", "3", "1".
// Set 1: white and the largest values, written "clWhite", "60", "30", "5".
// "ready" goes to standard output once the first save is complete.

#include "Unit1.h"
#include "application.h"
#include "fake_platform.h"

#include <QApplication>
#include <cstdio>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 2) {
        std::fputs("usage: settings_saver <settings file>\n", stderr);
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
        // An error ends the process, which the test sees as a saver that
        // stopped by itself.
        form.SaveSettings();
        if (i == 0) {
            std::puts("ready");
            std::fflush(stdout);
        }
    }
}
