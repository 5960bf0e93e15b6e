// SPDX-License-Identifier: MIT
#include "remote_commands.h"

#include "Unit1.h"
#include "Unit2.h"
#include "application.h"
#include "cycle_state.h"
#include "instance_channel.h"
#include "instance_registry.h"
#include "platform/platform_choice.h"
#include "unique_utils.h"
#include "write_all.h"

#include <QAction>
#include <QCursor>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QPointer>
#include <QRegularExpression>
#include <QScreen>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace RemoteCommands {

const std::array<Command, 6> Commands = {{
    {"--settings", "settings", &TeyesForm::SettingsItem, "Settings"},
    {"--add", "add", &TeyesForm::AddMinItem, "Add"},
    {"--change-state", "change-state", &TeyesForm::ChangeStateItem, "Change State"},
    {"--reset-state", "reset-state", &TeyesForm::ResetStateItem, "Reset State"},
    {"--about", "about", &TeyesForm::AboutItem, "About"},
    {"--quit", "quit", &TeyesForm::QuitItem, "Quit"},
}};

namespace {

// What the channel carries, as pieces: a command ("command", verb), the
// status ("status", or "status", "follow" to stay told), and a start
// without arguments ("started").
const QString CommandPiece = QStringLiteral("command");
const QString StatusPiece = QStringLiteral("status");
const QString FollowPiece = QStringLiteral("follow");
const QString StartedPiece = QStringLiteral("started");
// A running copy answers at once; one that does not within this is stuck.
constexpr int AnswerTimeoutSeconds = 5;
// Followers of the status at once; more get the one line and no more, so
// that no process can make the running copy hold descriptors without end.
constexpr size_t MaxFollowers = 32;

const Command *commandFor(const QString &text, const char *Command::*field)
{
    for (const Command &command : Commands)
        if (text == QLatin1String(command.*field))
            return &command;
    return nullptr;
}

// A blocking connection to the running copy's socket; -1 when none answers.
int connectToRunningCopy()
{
    return InstanceChannel::connectTo(TUniqueInstance::ServerPath(InstanceRegistry::Identifier), AnswerTimeoutSeconds);
}

// Reads the answer line by line until the copy closes the connection (or,
// unless following, the time is up); false when it broke off.
template <class OnLine>
bool readLines(int fd, bool wait, OnLine onLine)
{
    if (!wait) {
        timeval timeout{AnswerTimeoutSeconds, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    }
    QByteArray pending;
    char chunk[1024];
    for (;;) {
        const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            return pending.isEmpty();
        pending.append(chunk, got);
        for (qsizetype end; (end = pending.indexOf('\n')) >= 0;) {
            onLine(QString::fromUtf8(pending.left(end)));
            pending.remove(0, end + 1);
        }
    }
}

void say(const QString &text)
{
    std::fprintf(stderr, "noctivo: %s\n", qPrintable(text));
}

bool writeLine(int fd, const QString &line)
{
    const QByteArray bytes = line.toUtf8() + '\n';
    // Never waits: a follower that reads nothing for a whole buffer is dropped.
    return ::send(fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL | MSG_DONTWAIT) == bytes.size();
}

// The running copy's end of the channel, and the followers of its status.
class Channel : public QObject {
public:
    explicit Channel(TeyesForm *form) : QObject(form), m_form(form) {}
    ~Channel() override
    {
        for (Follower &follower : m_followers)
            close(follower);
    }

    void handle(TUniqueInstance *guard, const QStringList &pieces, int count)
    {
        if (count < 1)
            return;
        const QString &kind = pieces[0];
        if (kind == StartedPiece) {
            if (!m_form->TrayIconShown())
                openMenu(m_form);
            return;
        }
        const int fd = guard->TakeReplySocket();
        if (fd < 0)
            return;
        if (kind == CommandPiece && count == 2) {
            const Answer answer = carryOut(m_form, pieces[1]);
            writeLine(fd, QString::number(answer.status) + QLatin1Char(' ') + answer.text);
        } else if (kind == StatusPiece && writeLine(fd, statusLine(m_form)) && count == 2 && pieces[1] == FollowPiece
                   && m_followers.size() < MaxFollowers) {
            follow(fd);
            return;
        }
        ::close(fd);
    }

    void progressChanged()
    {
        const QString line = statusLine(m_form);
        std::erase_if(m_followers, [&](Follower &follower) {
            if (writeLine(follower.fd, line))
                return false;
            close(follower);
            return true;
        });
    }

private:
    struct Follower {
        int fd;
        QSocketNotifier *hangUp;
    };

    void follow(int fd)
    {
        // A follower sends nothing more: anything readable is its leaving.
        auto *hangUp = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        connect(hangUp, &QSocketNotifier::activated, this, [this, hangUp] {
            std::erase_if(m_followers, [&](Follower &follower) {
                if (follower.hangUp != hangUp)
                    return false;
                close(follower);
                return true;
            });
        });
        m_followers.push_back({fd, hangUp});
    }

    static void close(Follower &follower)
    {
        follower.hangUp->setEnabled(false);
        follower.hangUp->deleteLater();
        ::close(follower.fd);
    }

    TeyesForm *m_form;
    std::vector<Follower> m_followers;
};

} // namespace

Invocation parse(const QStringList &arguments)
{
    Invocation call;
    const auto usage = [&](const QString &problem) {
        call = {};
        call.kind = Invocation::Usage;
        call.problem = problem;
        return call;
    };
    QStringList rest = arguments;
    // A session manager restores Qt programs with "-session ID"; that
    // start is an ordinary one.
    if (rest.size() == 2 && rest[0] == QLatin1String("-session"))
        rest.clear();
    if (rest.isEmpty())
        return call;
    // The modifiers, in any place; each goes with one kind of option.
    const bool follow = rest.removeAll(QStringLiteral("--follow")) > 0;
    const bool json = rest.removeAll(QStringLiteral("--json")) > 0;
    const bool start = rest.removeAll(QStringLiteral("--start")) > 0;
    const auto modifierAlone = [&] {
        return follow ? QStringLiteral("--follow goes with --status")
               : json ? QStringLiteral("--json goes with --status")
                      : QStringLiteral("--start goes with a command");
    };
    if (rest.size() != 1)
        return usage(rest.isEmpty() ? modifierAlone() : QStringLiteral("one option at a time"));
    const QString &option = rest[0];
    if (option == QLatin1String("--status")) {
        if (start)
            return usage(QStringLiteral("--start goes with a command"));
        call.kind = Invocation::Status;
        call.follow = follow;
        call.json = json;
        return call;
    }
    if (follow || json)
        return usage(modifierAlone());
    if ((call.command = commandFor(option, &Command::option))) {
        call.kind = Invocation::Run;
        call.start = start;
        return call;
    }
    if (start)
        return usage(modifierAlone());
    if (option == QLatin1String("--help") || option == QLatin1String("-h"))
        call.kind = Invocation::Help;
    else if (option == QLatin1String("--version"))
        call.kind = Invocation::Version;
    else if (option.startsWith(QLatin1Char('-')))
        return usage(QStringLiteral("unknown option '%1'").arg(EscapeInvisible(option)));
    else
        return usage(QStringLiteral("unexpected argument '%1'").arg(EscapeInvisible(option)));
    return call;
}

QString usageText()
{
    QString text = QStringLiteral("Usage: noctivo [OPTION]\n"
                                  "Rests your eyes at regular intervals. Without an option Noctivo starts (one copy\n"
                                  "per desktop); with one it steers the copy that runs on this desktop, as the\n"
                                  "menu of its tray icon does.\n"
                                  "\n"
                                  "  --settings         Settings: the colour and the minutes\n"
                                  "  --add              Add: postpone the rest that is fading in\n"
                                  "  --change-state     Change State: switch between work and rest at once\n"
                                  "  --reset-state      Reset State: restart the current period\n"
                                  "  --about            About\n"
                                  "  --quit             Quit: end the running copy\n"
                                  "  --start COMMAND    start Noctivo first when no copy runs, then COMMAND\n"
                                  "                     (the launcher's actions)\n"
                                  "  --status           print the state and the progress (\"work [42 %]\")\n"
                                  "  --status --follow  print them again at each change; while no copy runs,\n"
                                  "                     an empty line, until one starts\n"
                                  "  --status --json    the same as waybar's JSON (text, tooltip, class, percentage)\n"
                                  "  -h, --help         print this help\n"
                                  "  --version          print the version\n"
                                  "\n"
                                  "Exit status:\n");
    for (const ExitStatusMeaning &meaning : ExitStatusMeanings)
        text += QStringLiteral("  %1%2\n").arg(int(meaning.status), -4).arg(QLatin1String(meaning.text));
    return text;
}

QString versionText()
{
    return QStringLiteral("Noctivo " NOCTIVO_VERSION "\n");
}

namespace {

// Written whole, or the status says it was not (a full disk, a closed pipe).
int print(const QString &text)
{
    const QByteArray bytes = text.toLocal8Bit();
    if (std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout) == size_t(bytes.size())
        && std::fflush(stdout) == 0)
        return ExitDone;
    say(QStringLiteral("write error: ") + QString::fromLocal8Bit(std::strerror(errno)));
    return ExitWriteError;
}

} // namespace

int printInvocation(const Invocation &call)
{
    switch (call.kind) {
    case Invocation::Help:
        return print(usageText());
    case Invocation::Version:
        return print(versionText());
    default:
        say(call.problem);
        std::fputs("Try 'noctivo --help'.\n", stderr);
        return ExitUsage;
    }
}

QString jsonStatus(const QString &line)
{
    static const QRegularExpression form(QStringLiteral("^(work|rest) \\[(\\d+) %\\]$"));
    const QRegularExpressionMatch match = form.match(line);
    if (!match.hasMatch())
        return line;
    const bool rest = match.captured(1) == QLatin1String("rest");
    const int percentage = match.captured(2).toInt();
    const QString tooltip = rest ? QStringLiteral("Noctivo: a rest, %1 % of it to go").arg(percentage)
                                 : QStringLiteral("Noctivo: at work, %1 % of the period done").arg(percentage);
    const QJsonObject object{{QStringLiteral("text"), line},
                             {QStringLiteral("tooltip"), tooltip},
                             {QStringLiteral("class"), match.captured(1)},
                             {QStringLiteral("percentage"), percentage}};
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

namespace {

// One exchange with the running copy: -1 when none answers the connection,
// else the exit status, with the answer printed.
int exchange(const Invocation &call, bool *gotAnswer = nullptr)
{
    const int fd = connectToRunningCopy();
    if (fd < 0)
        return -1;
    QStringList pieces;
    if (call.kind == Invocation::Status) {
        pieces = {StatusPiece};
        if (call.follow)
            pieces << FollowPiece;
    } else {
        pieces = {CommandPiece, QLatin1String(call.command->verb)};
    }
    int status = ExitNoCopy;
    bool answered = false;
    const bool complete = writeAll(fd, InstanceChannel::framePieces(pieces), WriteTo::Socket)
                          && readLines(fd, call.follow, [&](const QString &line) {
                                 answered = true;
                                 if (call.kind == Invocation::Status) {
                                     status = print((call.json ? jsonStatus(line) : line) + QLatin1Char('\n'));
                                     if (status != ExitDone)
                                         std::exit(status);
                                     return;
                                 }
                                 const qsizetype space = line.indexOf(QLatin1Char(' '));
                                 bool number = false;
                                 status = line.left(space).toInt(&number);
                                 if (!number)
                                     status = ExitNoCopy;
                                 if (status != ExitDone)
                                     say(line.mid(space + 1));
                             });
    ::close(fd);
    if (gotAnswer)
        *gotAnswer = answered;
    // A follower whose copy ends has been told all there was.
    if (!answered || (!complete && !call.follow)) {
        if (!call.follow)
            say(QStringLiteral("the running copy of Noctivo did not answer"));
        return ExitNoCopy;
    }
    return status;
}

// A follower outlives the copies it follows: while none runs it prints an
// empty line (a panel's module then hides) and looks for one now and then,
// so that a panel neither restarts it nor shows a copy that has ended. It
// ends with its display, with the status of a lost display. The display is
// asked at every look, not only when a copy's connection ends: a display
// that is killed closes its clients' connections before its own socket, so
// a copy can end before the socket refuses.
constexpr auto LookAgain = std::chrono::milliseconds(500);

int followStatus(const Invocation &call)
{
    bool blank = false;
    const auto showNone = [&] {
        if (blank)
            return;
        blank = true;
        if (print(QStringLiteral("\n")) != ExitDone)
            std::exit(ExitWriteError);
    };
    for (;;) {
        bool answered = false;
        exchange(call, &answered);
        if (answered)
            blank = false;
        showNone();
        if (displayGone()) {
            say(QStringLiteral("the display went away"));
            return ExitDisplayLost;
        }
        std::this_thread::sleep_for(LookAgain);
    }
}

} // namespace

int send(const Invocation &call)
{
    // The program's own handlers make a signal wait for the event loop,
    // which a sender never runs: a follower ends on them at once.
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        std::signal(signal, SIG_DFL);
    if (call.kind == Invocation::Status && call.follow)
        return followStatus(call);
    const int status = exchange(call);
    if (status >= 0)
        return status;
    say(QStringLiteral("you run no copy of Noctivo on this desktop"));
    return ExitNoCopy;
}

int sendIfRunning(const Invocation &call)
{
    const int status = exchange(call);
    return status >= 0 ? status : int(ExitNoCopy);
}

QString otherUsersCopyText(const QString &user)
{
    return QStringLiteral("the user %1 runs Noctivo on this X display, where one copy runs; yours cannot start here")
        .arg(EscapeInvisible(user));
}

void announceStart()
{
    const int fd = connectToRunningCopy();
    if (fd < 0)
        return;
    writeAll(fd, InstanceChannel::framePieces({StartedPiece}), WriteTo::Socket);
    ::close(fd);
}

Answer carryOut(TeyesForm *form, const QString &verb)
{
    const Command *command = commandFor(verb, &Command::verb);
    if (!command)
        return {ExitUsage, QStringLiteral("this copy of Noctivo knows no command \"%1\"").arg(EscapeInvisible(verb))};
    QAction *item = form->*(command->item);
    const QString caption = QLatin1String(command->caption);
    if (!item->isEnabled()) {
        if (item == form->AddMinItem)
            return {ExitNotNow, caption + QStringLiteral(" is offered only while a rest fades in")};
        return {ExitNotNow, caption + QStringLiteral(" is not offered while Noctivo is minimised")};
    }
    // The cycle's commands wait for the Settings dialog, whose OK or Cancel
    // decides the state they would act on (their handlers return).
    const bool actsOnTheCycle =
        item == form->AddMinItem || item == form->ChangeStateItem || item == form->ResetStateItem;
    if (actsOnTheCycle && FormSettings && FormSettings->Showing())
        return {ExitNotNow, caption + QStringLiteral(" is not done while the Settings dialog is open")};
    // After the answer has gone: Settings and About hold the event loop in
    // their dialogs, and Quit ends it.
    QTimer::singleShot(0, item, &QAction::trigger);
    return {};
}

QString statusLine(const TeyesForm *form)
{
    const TeyesForm::Progress &progress = form->ShownProgress();
    return (progress.rest ? QStringLiteral("rest ") : QStringLiteral("work ")) + progress.percent;
}

void openMenu(TeyesForm *form)
{
    QMenu *menu = form->PopupMenu1;
    if (menu->isVisible())
        return;
    // The pictures come as the menu is about to show, and with them its
    // width: before it is measured here.
    emit menu->aboutToShow();
    // Under Wayland a program learns the pointer's place only over its own
    // surfaces, and the veil takes no input: there the menu goes to the
    // middle of the primary screen.
    QPoint at = QCursor::pos();
    const QScreen *screen = QGuiApplication::primaryScreen();
    const bool wayland = currentDesktop() == Desktop::Wayland;
    if (screen && (wayland || !screen->virtualGeometry().contains(at)))
        at = screen->geometry().center() - QPoint(menu->sizeHint().width() / 2, menu->sizeHint().height() / 2);
    // A popup needs a surface of ours under the pointer to hang from, and the
    // veil is none: Wayland makes the menu a window of its own, which a
    // tiling compositor floats when its size is fixed.
    if (wayland) {
        menu->setFixedSize(menu->sizeHint());
        menu->setWindowTitle(AppName);
    }
    menu->popup(at);
    menu->activateWindow();
}

void serve(TUniqueInstance *guard, TeyesForm *form)
{
    QPointer<Channel> channel = new Channel(form);
    guard->OnInstanceMessage = [channel](TUniqueInstance *sender, const QStringList &pieces, int count) {
        if (channel)
            channel->handle(sender, pieces, count);
    };
    QObject::connect(form, &TeyesForm::progressChanged, channel, [channel] { channel->progressChanged(); });
}

void carryOutAtStart(TeyesForm *form, const Command *command)
{
    QTimer::singleShot(0, form, [form, command] {
        const Answer answer = carryOut(form, QLatin1String(command->verb));
        if (answer.status != ExitDone)
            say(answer.text);
    });
}

} // namespace RemoteCommands
