// SPDX-License-Identifier: MIT
#include "Unit1.h"
#include "Unit2.h"
#include "application.h"
#include "exit_status.h"
#include "instance_registry.h"
#include "platform/platform.h"
#include "platform/platform_choice.h"
#include "remote_commands.h"
#include "tray_notice.h"
#include "unique_utils.h"
#include "unit_about.h"

#include <QApplication>
#include <QFile>
#include <QSocketNotifier>
#include <QStringList>
#include <QTimer>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <csignal>
#include <mutex>
#include <cstdio>
#include <ctime>
#include <semaphore.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

TUniqueInstance *InstanceGuard = nullptr;

namespace {

int signalPipe[2] = {-1, -1};
sem_t terminationAsked;
// Where the program is: before its event loop, in it, or at its end.
enum class Phase { Starting, Running, Ended };
std::atomic<Phase> phase = Phase::Starting;
// How long the event loop has to end the program after a signal.
constexpr std::chrono::seconds QuitGrace{10};
// How long a start may wait for its display and session bus: far longer
// than a start takes, even under Valgrind.
constexpr std::chrono::seconds StartDeadline{60};

// Before the event loop runs nothing reads the signal's socket, and a start
// held up by a display or a session bus that accepts and never answers (Qt
// waits for the bus at the first show) would never end: the signal ends it
// here instead, at once. In the event loop it has QuitGrace to end as Quit
// does, which a call into such a peer can hold up as well. A start that
// has not reached its event loop after StartDeadline gives up.
void watchTermination()
{
    timespec deadline{};
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += StartDeadline.count();
    for (;;) {
        if (sem_timedwait(&terminationAsked, &deadline) == 0)
            break;
        if (errno != ETIMEDOUT)
            continue;
        if (phase == Phase::Starting)
            endAbruptly(ExitNoDisplay,
                        QStringLiteral("cannot start: the display or the session bus has not answered for %1 s")
                            .arg(StartDeadline.count()));
        while (sem_wait(&terminationAsked) != 0) {}
        break;
    }
    if (phase == Phase::Starting)
        endAbruptly(ExitDone);
    const auto graceEnd = std::chrono::steady_clock::now() + QuitGrace;
    while (phase != Phase::Ended && std::chrono::steady_clock::now() < graceEnd)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (phase != Phase::Ended)
        endAbruptly(ExitDone);
}

// A desktop session ends its programs with SIGTERM at logout: end as Quit
// does, at any moment. The handlers go in first thing; the signal waits in
// the socket until the event loop can act on it. The handler never waits:
// both ends are non-blocking, and a full socket already holds a quit that
// nobody has read yet, so any number of signals at any moment, also once
// the event loop is gone, cost a failed write each and nothing more.
void catchTermination()
{
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signalPipe) != 0)
        return;
    if (sem_init(&terminationAsked, 0, 0) != 0)
        return;
    std::thread(watchTermination).detach();
    struct sigaction action {};
    action.sa_handler = [](int) {
        const int saved = errno;
        const char byte = 1;
        [[maybe_unused]] auto written = write(signalPipe[0], &byte, 1);
        sem_post(&terminationAsked);
        errno = saved;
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
        // Everything that came so far asks for the same quit.
        char bytes[256];
        while (read(signalPipe[1], bytes, sizeof bytes) > 0) {}
        // Also while the error report of a bad settings file shows at start.
        Application::Quit();
    });
}

// Until the guard has decided, Qt's messages wait: a copy that ends because
// another runs says nothing at all (Qt warns while it starts, for example
// when XDG_RUNTIME_DIR is unset).
// Qt's own threads may speak too, hence the lock.
std::mutex heldLock;
bool holdingMessages = true;
QStringList heldMessages;

// Set while the program runs on its display: from then on an end that Qt
// chooses means that the display or compositor went away.
std::atomic<bool> onDisplay = false;

// Qt ends the process with exit(1), the status of "another copy runs", when
// its connection to the X server or the compositor breaks.
void endOnQtsExit()
{
    if (onDisplay)
        endForLostDisplay(lostDisplay());
}

// Qt's own words for a broken connection, said just before it ends the
// process with a status of 1 (on Wayland from a thread of its own, without
// running the exit handlers): the program ends there instead, with its own
// line and status.
bool connectionBroke(const QString &message)
{
    return message.startsWith(QLatin1String("The X11 connection broke"))
           || message.startsWith(QLatin1String("The Wayland connection broke"))
           || message.startsWith(QLatin1String("The Wayland connection experienced a fatal error"));
}

// Qt ends the process through a fatal message when the X server goes away
// (the session ended, the server crashed). That is no fault of ours: end
// quietly instead of leaving a core dump behind.
void endOnFatal(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (onDisplay && (type == QtFatalMsg || connectionBroke(message)))
        endForLostDisplay(lostDisplay());
    if (type != QtFatalMsg) {
        const std::lock_guard lock(heldLock);
        if (holdingMessages) {
            heldMessages.append(message);
            return;
        }
    }
    std::fprintf(stderr, "noctivo: %s\n", qPrintable(message));
    if (type == QtFatalMsg)
        _exit(ExitNoDisplay);
}

void releaseMessages()
{
    const std::lock_guard lock(heldLock);
    holdingMessages = false;
    for (const QString &message : std::exchange(heldMessages, {}))
        std::fprintf(stderr, "noctivo: %s\n", qPrintable(message));
}

} // namespace

int main(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const RemoteCommands::Invocation call = RemoteCommands::parse(arguments);
    if (call.kind == RemoteCommands::Invocation::Help || call.kind == RemoteCommands::Invocation::Version
        || call.kind == RemoteCommands::Invocation::Usage)
        return RemoteCommands::printInvocation(call);
    // A command goes to the copy that runs on this desktop, found as the
    // guard finds it, over a socket in the private folder: no application
    // object and no display, so a display that hangs holds up no command.
    // The sender claims nothing. A launcher's action (--start) starts the
    // program when no copy answers, and the command then runs in it.
    if (call.kind == RemoteCommands::Invocation::Run && call.start) {
        const int status = RemoteCommands::sendIfRunning(call);
        if (status != ExitNoCopy)
            return status;
    } else if (call.kind != RemoteCommands::Invocation::Start) {
        return RemoteCommands::send(call);
    }
    catchTermination();
    // Chosen before Qt picks for itself: Qt's own choice on a Wayland desktop
    // without layer-shell would give an opaque veil that takes the clicks.
    QString noDisplay;
    std::optional<QByteArray> plugin = chooseQtPlatform(currentSession(), &noDisplay);
    if (!plugin) {
        std::fprintf(stderr, "noctivo: %s\n", qPrintable(noDisplay));
        return ExitNoDisplay;
    }
    // Qt sees the program's name and the chosen plugin only. The choice goes as an argument rather than into
    // the environment, which programs we start (the browser) would inherit.
    char platformOption[] = "-platform";
    std::vector<char *> qtArgv{argc > 0 ? argv[0] : platformOption};
    if (!plugin->isEmpty()) {
        qtArgv.push_back(platformOption);
        qtArgv.push_back(plugin->data());
    }
    qtArgv.push_back(nullptr);
    int qtArgc = int(qtArgv.size()) - 1;
    qInstallMessageHandler(endOnFatal);
    QApplication app(qtArgc, qtArgv.data());
    // The first event loop to run, the main one or that of an error report
    // at start, marks the start as done.
    QTimer::singleShot(0, [] { phase = Phase::Running; });
    endOnTermination();
    app.setQuitOnLastWindowClosed(false);
    app.setApplicationVersion(QStringLiteral(NOCTIVO_VERSION));
    // The menu entry is NOCTIVO_APP_ID.desktop: Wayland desktops find it by
    // the windows' app id, which Qt takes from this name (X11 desktops by
    // the entry's StartupWMClass).
    app.setDesktopFileName(QStringLiteral(NOCTIVO_APP_ID));
    // The name a tray host shows for the icon (the StatusNotifierItem's
    // title) where it lists the icons it hides.
    app.setApplicationName(AppName);

    InstanceGuard = new TUniqueInstance(InstanceRegistry::Identifier);
    try {
        if (InstanceGuard->IsRunning()) {
            // Another user's session on this X display: its copy holds the
            // display, and this user's commands find none of their own.
            const QString otherUser = platform().otherUsersCopy(InstanceGuard->Identifier);
            delete InstanceGuard;
            if (!otherUser.isEmpty()) {
                std::fprintf(stderr, "noctivo: %s\n", qPrintable(RemoteCommands::otherUsersCopyText(otherUser)));
                return ExitAnotherCopy;
            }
            // A copy that started after the launcher's action looked.
            if (call.kind == RemoteCommands::Invocation::Run)
                return RemoteCommands::send(call);
            // Without a tray icon on the screen, the running copy shows its
            // menu instead; this start stays silent all the same.
            RemoteCommands::announceStart();
            return ExitAnotherCopy;
        }
        InstanceGuard->StartListening();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "noctivo: %s\n", qPrintable(EscapeInvisible(QString::fromLocal8Bit(e.what()))));
        return ExitNoDisplay;
    }
    releaseMessages();
    // The files in the private folder go with an abrupt end too; only the
    // files, as it may come on another thread, where the guard's objects are
    // not to be touched.
    const QByteArray socketFile =
        InstanceGuard->IpcServer ? QFile::encodeName(InstanceGuard->IpcServer->Path) : QByteArray();
    setAbruptEndCleanup([socketFile] {
        if (!socketFile.isEmpty())
            ::unlink(socketFile.constData());
    });
    std::atexit(endOnQtsExit);
    onDisplay = true;

    Application::SetTitle(AppName);
    Application::Initialize();

    new TeyesForm;
    Application::ShowStandIn();
    // The dialogs and the channel before the first showing: an error report
    // that the showing raises (a bad settings file) runs an event loop of
    // its own, in which the tray menu and the commands must find them.
    FormSettings = new TFormSettings;
    FormAbout = new TFormAbout;
    RemoteCommands::serve(InstanceGuard, eyesForm);
    auto *notice = new TrayNotice([] { return eyesForm->TrayIconShown(); }, QDBusConnection::sessionBus(), eyesForm);
    QObject::connect(eyesForm, &TeyesForm::trayMayHaveChanged, notice, &TrayNotice::trayMayHaveChanged);
    if (call.kind == RemoteCommands::Invocation::Run)
        RemoteCommands::carryOutAtStart(eyesForm, call.command);
    // Connected and cached long before the first return to work, whose first
    // beep would otherwise wait for the library to load and connect, and
    // come so late that the second, on time, runs into it.
    platform().prepareSound();
    eyesForm->Show();
    // A quit during start-up, from the error report or a signal, ends here.
    const int code = Application::QuitRequested() ? int(ExitDone) : app.exec();

    delete FormAbout;
    delete FormSettings;
    delete eyesForm;
    Application::Finalize();
    // Freed so that its socket file goes too; the registration would end
    // with the process anyway.
    delete std::exchange(InstanceGuard, nullptr);
    setPlatform(nullptr);
    onDisplay = false;
    phase = Phase::Ended;
    return code;
}
