#include "Unit1.h"
#include "Unit2.h"
#include "application.h"
#include "platform/platform.h"
#include "unique_utils.h"
#include "unit_about.h"

#include <QApplication>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

TUniqueInstance *InstanceGuard = nullptr;

namespace {

int signalPipe[2] = {-1, -1};

// A desktop session ends its programs with SIGTERM at logout: end as Quit
// does, at any moment. The handlers go in first thing; the signal waits in
// the pipe until the event loop can act on it.
void catchTermination()
{
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0)
        return;
    struct sigaction action {};
    action.sa_handler = [](int) {
        const char byte = 1;
        [[maybe_unused]] auto written = write(signalPipe[0], &byte, 1);
    };
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        sigaction(signal, &action, nullptr);
}

void endOnTermination()
{
    if (signalPipe[1] < 0)
        return;
    auto *notifier = new QSocketNotifier(signalPipe[1], QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, qApp, [] {
        char byte;
        [[maybe_unused]] auto got = read(signalPipe[1], &byte, 1);
        // Also while the error report of a bad settings file shows at start.
        Application::Quit();
    });
}

// Qt ends the process through a fatal message when the X server goes away
// (the session ended, the server crashed). That is no fault of ours: end
// quietly instead of leaving a core dump behind.
void endOnFatal(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    std::fprintf(stderr, "noctivo: %s\n", qPrintable(message));
    if (type == QtFatalMsg)
        _exit(2);
}

} // namespace

int main(int argc, char *argv[])
{
    // Nothing is taken from the command line: Qt sees the program's name only.
    int qtArgc = argc > 0 ? 1 : 0;
    catchTermination();
    qInstallMessageHandler(endOnFatal);
    QApplication app(qtArgc, argv);
    endOnTermination();
    app.setQuitOnLastWindowClosed(false);
    app.setApplicationVersion(QStringLiteral(NOCTIVO_VERSION));

    InstanceGuard = new TUniqueInstance(QStringLiteral("Noctivo_app"));
    try {
        if (InstanceGuard->IsRunning()) {
            delete InstanceGuard;
            return 1;
        }
        InstanceGuard->StartListening();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "noctivo: %s\n", e.what());
        return 2;
    }

    Application::SetTitle(AppName);
    Application::Initialize();

    new TeyesForm;
    FormSettings = new TFormSettings;
    FormAbout = new TFormAbout;

    eyesForm->Show();
    // A quit during start-up, from the error report or a signal, ends here.
    const int code = Application::QuitRequested() ? 0 : app.exec();

    delete FormAbout;
    delete FormSettings;
    delete eyesForm;
    Application::Finalize();
    setPlatform(nullptr);
    return code;
}
