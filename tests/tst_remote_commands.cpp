// SPDX-License-Identifier: MIT
#include "cycle_driver.h"
#include "instance_channel.h"
#include "remote_commands.h"
#include "unique_utils.h"

#include <QAction>
#include <QFile>
#include <QMap>
#include <QMenu>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <cstring>
#include <future>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace RemoteCommands;

Q_DECLARE_METATYPE(Invocation::Kind)

// The command line and the running copy's end of it: which arguments mean
// what, which menu item each command chooses and when it may, and the
// answers over the guard's channel.
class TestRemoteCommands : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void parsesArguments_data();
    void parsesArguments();
    void eachOptionHasItsItem();
    void launcherActionsRunTheCommands();
    void oneVersionEverywhere();
    // Before the Quit of carriesOutWhileEnabled, after which no modal
    // dialog runs its loop in this process.
    void cycleCommandsWaitForTheSettingsDialog();
    void carriesOutWhileEnabled_data();
    void carriesOutWhileEnabled();
    void statusLineIsStateAndTitle();
    void statusSpeaksOfThePeriodOfTheTitle();
    void statusAsJson_data();
    void statusAsJson();
    void answersOverTheChannel();
    void statusFollowersHearEachChange();
    void followersAreBounded();
    void startWithoutTrayOpensTheMenu();
};

void TestRemoteCommands::initTestCase()
{
    // A desktop of this test's own: a copy the user runs listens elsewhere.
    qputenv("DISPLAY", ":tst-remote-" + QByteArray::number(::getpid()));
    qunsetenv("WAYLAND_DISPLAY");
}

void TestRemoteCommands::parsesArguments_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<Invocation::Kind>("kind");
    QTest::addColumn<QString>("option"); // the command's, for Run
    QTest::addColumn<bool>("follow");

    QTest::newRow("none") << QStringList{} << Invocation::Start << "" << false;
    QTest::newRow("session restore") << QStringList{"-session", "1234"} << Invocation::Start << "" << false;
    QTest::newRow("help") << QStringList{"--help"} << Invocation::Help << "" << false;
    QTest::newRow("-h") << QStringList{"-h"} << Invocation::Help << "" << false;
    QTest::newRow("version") << QStringList{"--version"} << Invocation::Version << "" << false;
    for (const Command &command : Commands)
        QTest::newRow(command.option) << QStringList{command.option} << Invocation::Run << command.option << false;
    QTest::newRow("status") << QStringList{"--status"} << Invocation::Status << "" << false;
    QTest::newRow("status follow") << QStringList{"--status", "--follow"} << Invocation::Status << "" << true;
    QTest::newRow("follow status") << QStringList{"--follow", "--status"} << Invocation::Status << "" << true;
    QTest::newRow("status json") << QStringList{"--status", "--json"} << Invocation::Status << "" << false;
    QTest::newRow("json follow status")
        << QStringList{"--json", "--follow", "--status"} << Invocation::Status << "" << true;
    QTest::newRow("start settings") << QStringList{"--start", "--settings"} << Invocation::Run << "--settings" << false;
    QTest::newRow("about start") << QStringList{"--about", "--start"} << Invocation::Run << "--about" << false;
    QTest::newRow("unknown") << QStringList{"--bogus"} << Invocation::Usage << "" << false;
    QTest::newRow("a word") << QStringList{"quit"} << Invocation::Usage << "" << false;
    QTest::newRow("empty") << QStringList{""} << Invocation::Usage << "" << false;
    QTest::newRow("two commands") << QStringList{"--quit", "--add"} << Invocation::Usage << "" << false;
    QTest::newRow("follow alone") << QStringList{"--follow"} << Invocation::Usage << "" << false;
    QTest::newRow("follow a command") << QStringList{"--quit", "--follow"} << Invocation::Usage << "" << false;
    QTest::newRow("help and more") << QStringList{"--help", "x"} << Invocation::Usage << "" << false;
    QTest::newRow("json alone") << QStringList{"--json"} << Invocation::Usage << "" << false;
    QTest::newRow("json, a command") << QStringList{"--json", "--quit"} << Invocation::Usage << "" << false;
    QTest::newRow("start alone") << QStringList{"--start"} << Invocation::Usage << "" << false;
    QTest::newRow("start, status") << QStringList{"--start", "--status"} << Invocation::Usage << "" << false;
    QTest::newRow("start, help") << QStringList{"--start", "--help"} << Invocation::Usage << "" << false;
    QTest::newRow("session, more") << QStringList{"-session", "1", "--quit"} << Invocation::Usage << "" << false;
}

void TestRemoteCommands::parsesArguments()
{
    QFETCH(QStringList, arguments);
    QFETCH(Invocation::Kind, kind);
    QFETCH(QString, option);
    QFETCH(bool, follow);
    const Invocation call = parse(arguments);
    QCOMPARE(call.kind, kind);
    QCOMPARE(call.command ? QString::fromLatin1(call.command->option) : QString(), option);
    QCOMPARE(call.follow, follow);
    QCOMPARE(call.json, arguments.contains(QLatin1String("--json")) && kind == Invocation::Status);
    QCOMPARE(call.start, arguments.contains(QLatin1String("--start")) && kind == Invocation::Run);
    QCOMPARE(call.problem.isEmpty(), kind != Invocation::Usage);
    // One line, which the hint to --help follows.
    QVERIFY(!call.problem.contains(QLatin1Char('\n')));
}

void TestRemoteCommands::eachOptionHasItsItem()
{
    ProgramFixture f;
    QStringList seen;
    for (const Command &command : Commands) {
        QAction *item = f.form.get()->*(command.item);
        // The launcher's actions and --help name the items as the menu does.
        QVERIFY2(item->text().startsWith(QLatin1String(command.caption)), command.option);
        QCOMPARE(QLatin1String(command.option), QLatin1String("--") + QLatin1String(command.verb));
        QVERIFY(usageText().contains(QLatin1String(command.option)));
        seen << item->objectName();
    }
    QCOMPARE(seen,
             QStringList({"SettingsItem", "AddMinItem", "ChangeStateItem", "ResetStateItem", "AboutItem", "QuitItem"}));
    QVERIFY(usageText().contains(QLatin1String("--status")));
    QCOMPARE(versionText(), QStringLiteral("Noctivo " NOCTIVO_VERSION "\n"));
    QVERIFY(usageText().contains(QLatin1String("-h, --help")));
}

// The desktop entry's actions, which docks and launchers show on a right
// click of the program's icon: one for each menu command, named as its item,
// each running that command.
void TestRemoteCommands::launcherActionsRunTheCommands()
{
    QFile file(QStringLiteral(NOCTIVO_DESKTOP_FILE));
    QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Text));
    QStringList actions;
    QMap<QString, QMap<QString, QString>> keys;
    QString current;
    for (const QString &line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1Char('[')))
            current = line.mid(1, line.size() - 2);
        else if (const qsizetype equals = line.indexOf(QLatin1Char('=')); equals > 0)
            keys[current][line.left(equals)] = line.mid(equals + 1);
    }
    QCOMPARE(keys[QStringLiteral("Desktop Entry")][QStringLiteral("Exec")], QStringLiteral("noctivo"));
    actions =
        keys[QStringLiteral("Desktop Entry")][QStringLiteral("Actions")].split(QLatin1Char(';'), Qt::SkipEmptyParts);
    QCOMPARE(actions.size(), int(Commands.size()));
    for (int i = 0; i < actions.size(); ++i) {
        const auto &action = keys[QStringLiteral("Desktop Action ") + actions[i]];
        const QStringList exec = action[QStringLiteral("Exec")].split(QLatin1Char(' '));
        QCOMPARE(exec.value(0), QStringLiteral("noctivo"));
        const Invocation call = parse(exec.mid(1));
        QCOMPARE(call.kind, Invocation::Run);
        QCOMPARE(call.command, &Commands[size_t(i)]);
        QCOMPARE(action[QStringLiteral("Name")], QLatin1String(call.command->caption));
        // A launcher shows no error: each action but Quit starts Noctivo
        // when no copy runs, and the command then acts in it.
        QCOMPARE(call.start, call.command->verb != QLatin1String("quit"));
    }
}

// The version that --version and About give (the build's) is the one the
// package, the AppStream data and the manual page carry.
void TestRemoteCommands::oneVersionEverywhere()
{
    const auto firstMatch = [](const char *file, const char *pattern) {
        QFile f(QStringLiteral(NOCTIVO_SOURCE_DIR "/") + QLatin1String(file));
        if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
            return QStringLiteral("(cannot read %1)").arg(QLatin1String(file));
        return QRegularExpression(QLatin1String(pattern)).match(QString::fromUtf8(f.readAll())).captured(1);
    };
    const QString package = firstMatch("debian/changelog", "^noctivo \\(([^)]+)\\)");
    const QString appStream = firstMatch("resources/noctivo.metainfo.xml.in", "<release version=\"([^\"]+)\"");
    const QString manual = firstMatch("resources/noctivo.1", "^\\.TH NOCTIVO 1 \\S+ \"Noctivo ([^\"]+)\"");
    QCOMPARE(package, QStringLiteral(NOCTIVO_VERSION));
    QCOMPARE(appStream, QStringLiteral(NOCTIVO_VERSION));
    QCOMPARE(manual, QStringLiteral(NOCTIVO_VERSION));
}

void TestRemoteCommands::carriesOutWhileEnabled_data()
{
    QTest::addColumn<QString>("verb");
    QTest::addColumn<bool>("fadingIn");
    QTest::addColumn<bool>("minimised");
    QTest::addColumn<int>("status");

    QTest::newRow("add at work") << "add" << false << false << int(ExitNotNow);
    QTest::newRow("add fading in") << "add" << true << false << int(ExitDone);
    QTest::newRow("add fading in, minimised") << "add" << true << true << int(ExitDone);
    for (const char *verb : {"settings", "change-state", "reset-state"}) {
        QTest::addRow("%s", verb) << verb << false << false << int(ExitDone);
        QTest::addRow("%s minimised", verb) << verb << false << true << int(ExitNotNow);
    }
    for (const char *verb : {"about", "quit"})
        QTest::addRow("%s minimised", verb) << verb << false << true << int(ExitDone);
    QTest::newRow("unknown") << "sleep" << false << false << int(ExitUsage);
}

void TestRemoteCommands::carriesOutWhileEnabled()
{
    QFETCH(QString, verb);
    QFETCH(bool, fadingIn);
    QFETCH(bool, minimised);
    QFETCH(int, status);
    ProgramFixture f;
    CycleDriver d(f);
    Cycle.FirstStart = false;
    if (fadingIn)
        QVERIFY(d.runUntil([&] { return f.form->AlphaBlendValue() >= 100; }, 20000));
    else
        d.runUntil([&] { return d.ticks == 3; });
    if (minimised)
        Application::NotifyMinimize();
    QList<QSignalSpy *> spies;
    for (const Command &command : Commands)
        spies << new QSignalSpy(f.form.get()->*(command.item), &QAction::triggered);
    const auto freeSpies = qScopeGuard([&] { qDeleteAll(spies); });

    const Answer answer = carryOut(f.form.get(), verb);
    QCOMPARE(answer.status, status);
    QCOMPARE(answer.text.isEmpty(), status == ExitDone);
    // Nothing runs before the answer is out: the item is chosen once the
    // event loop is back, and a dialog it opens is then closed with Cancel.
    for (QSignalSpy *spy : spies)
        QCOMPARE(spy->count(), 0);
    QTimer::singleShot(0, [&] { f.settings->done(2); });
    QTimer::singleShot(0, [&] { f.about->done(2); });
    QTest::qWait(20);
    for (int i = 0; i < int(Commands.size()); ++i)
        QCOMPARE(spies[i]->count(), status == ExitDone && verb == QLatin1String(Commands[i].verb) ? 1 : 0);
    QCOMPARE(Application::QuitRequested(), status == ExitDone && verb == QLatin1String("quit"));
}

void TestRemoteCommands::statusLineIsStateAndTitle()
{
    ProgramFixture f;
    CycleDriver d(f);
    Cycle.FirstStart = false;
    // Before the first tick the title is the name; the status already
    // speaks of the working period that the tick begins.
    QCOMPARE(statusLine(f.form.get()), QStringLiteral("work [0 %]"));
    d.runUntil([&] { return d.ticks == 1; });
    QCOMPARE(statusLine(f.form.get()), QStringLiteral("work [0 %]"));
    f.form->ChangeStateItemClick(f.form->ChangeStateItem);
    d.runUntil([&] { return d.ticks == 2; });
    QCOMPARE(statusLine(f.form.get()), QStringLiteral("rest [100 %]"));
    // Minimised, the title hides the progress; the status does not.
    Application::NotifyMinimize();
    d.runUntil([&] { return d.ticks == 3; });
    QCOMPARE(Application::Title(), QStringLiteral("[hidden] -Noctivo"));
    QCOMPARE(statusLine(f.form.get()), QStringLiteral("rest [100 %]"));
}

// At every moment of a cycle, and right after each command, the status is
// the title with the state of the period that the title was written for:
// never the new state with the old percentage. Each change of it (and only
// a change) is announced.
void TestRemoteCommands::statusSpeaksOfThePeriodOfTheTitle()
{
    ProgramFixture f;
    CycleDriver d(f);
    Cycle.FirstStart = false;
    Cycle.RepeatPerMin = 1;
    Cycle.TimeoutMin = 1;
    QSignalSpy changes(f.form.get(), &TeyesForm::progressChanged);
    QStringList heard{statusLine(f.form.get())};
    connect(f.form.get(), &TeyesForm::progressChanged, this, [&] { heard << statusLine(f.form.get()); });
    bool titleRest = false; // the state when the clock last wrote the title
    QString failures;
    const auto check = [&](const char *when) {
        const QString title = Application::Title();
        if (title == AppName)
            return;
        const QString expected = (titleRest ? QStringLiteral("rest ") : QStringLiteral("work ")) + title;
        if (statusLine(f.form.get()) != expected)
            failures += QStringLiteral("%1: %2 beside the title %3\n").arg(when, statusLine(f.form.get()), title);
    };
    const auto tickAndCheck = [&] {
        const int ticks = d.ticks;
        const bool restBefore = Cycle.IsRelax;
        d.step();
        if (d.ticks != ticks)
            titleRest = restBefore;
        check("tick");
    };
    // Two whole cycles, a Change State in work and one in the rest, a Reset.
    for (int i = 0; i < 6000 && d.ticks < 400; ++i) {
        tickAndCheck();
        if (d.ticks == 30 || d.ticks == 200 || d.ticks == 300) {
            const auto handler = d.ticks == 300 ? &TeyesForm::ResetStateItemClick : &TeyesForm::ChangeStateItemClick;
            (f.form.get()->*handler)(f.form->ChangeStateItem);
            d.restartedClock();
            check("command");
        }
    }
    QVERIFY2(failures.isEmpty(), qPrintable(failures));
    QCOMPARE(changes.count(), heard.size() - 1);
    for (int i = 1; i < heard.size(); ++i)
        QVERIFY2(heard[i] != heard[i - 1], qPrintable(heard[i]));
    // After a rest, work from 0 %: heard though the title stays "[0 %]".
    const qsizetype restEnd = heard.indexOf(QStringLiteral("rest [0 %]"));
    QVERIFY(restEnd > 0);
    QCOMPARE(heard.value(restEnd + 1), QStringLiteral("work [0 %]"));
}

void TestRemoteCommands::statusAsJson_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("json");
    QTest::newRow("work") << "work [42 %]"
                          << R"({"class":"work","percentage":42,"text":"work [42 %]",)"
                             R"("tooltip":"Noctivo: at work, 42 % of the period done"})";
    QTest::newRow("rest") << "rest [100 %]"
                          << R"({"class":"rest","percentage":100,"text":"rest [100 %]",)"
                             R"("tooltip":"Noctivo: a rest, 100 % of it to go"})";
    // No copy runs: the module hides.
    QTest::newRow("none") << "" << "";
}

void TestRemoteCommands::statusAsJson()
{
    QFETCH(QString, line);
    QFETCH(QString, json);
    QCOMPARE(jsonStatus(line), json);
}

// A command that the copy would not carry out says so, with its status and
// one line, instead of answering done: the cycle's commands while the
// Settings dialog is open. Settings itself brings the open dialog forward.
void TestRemoteCommands::cycleCommandsWaitForTheSettingsDialog()
{
    ProgramFixture f;
    CycleDriver d(f);
    Cycle.FirstStart = false;
    Cycle.RepeatPerMin = 1;
    f.form->Show();
    QVERIFY(d.runUntil([&] { return f.form->AlphaBlendValue() >= 50; }));
    QVERIFY(f.form->AddMinItem->isEnabled());
    QMap<QString, Answer> answers;
    int opened = 0;
    f.answerSettings(2, [&] {
        for (const char *verb : {"add", "change-state", "reset-state", "settings", "about"})
            answers[QLatin1String(verb)] = carryOut(f.form.get(), QLatin1String(verb));
        QTimer::singleShot(0, [&] { f.about->done(2); });
        QTest::qWait(20);
        opened = f.settings->isVisible();
    });
    f.form->SettingsItemClick(f.form->SettingsItem);
    for (const char *verb : {"add", "change-state", "reset-state"}) {
        QCOMPARE(answers[QLatin1String(verb)].status, int(ExitNotNow));
        QVERIFY2(answers[QLatin1String(verb)].text.endsWith(QLatin1String("while the Settings dialog is open")),
                 qPrintable(answers[QLatin1String(verb)].text));
    }
    QCOMPARE(answers[QStringLiteral("settings")].status, int(ExitDone));
    QCOMPARE(answers[QStringLiteral("about")].status, int(ExitDone));
    // Still the one dialog, and the fade it interrupted goes on after Cancel.
    QVERIFY(opened);
    QVERIFY(Cycle.IsRelax);
    QVERIFY(f.form->Timer_fade.Enabled());
}

namespace {

// Runs the sending end on a thread of its own, as another process would,
// while this thread's event loop lets the copy answer.
int sendFromElsewhere(const QStringList &arguments)
{
    auto sent = std::async(std::launch::async, [arguments] { return send(parse(arguments)); });
    while (sent.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready)
        QCoreApplication::processEvents();
    return sent.get();
}

int connectTo(const QString &path)
{
    const QByteArray file = QFile::encodeName(path);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, file.constData(), size_t(file.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// What has arrived on a non-blocking socket so far; "EOF" once it is closed.
QByteArray readSoFar(int fd)
{
    QByteArray got;
    char chunk[256];
    for (ssize_t n; (n = ::recv(fd, chunk, sizeof chunk, 0)) != 0;) {
        if (n < 0)
            return got;
        got.append(chunk, n);
    }
    return got + "EOF";
}

} // namespace

void TestRemoteCommands::answersOverTheChannel()
{
    QCOMPARE(sendFromElsewhere({"--quit"}), int(ExitNoCopy));
    ProgramFixture f;
    CycleDriver d(f);
    Cycle.FirstStart = false;
    TUniqueInstance guard(QStringLiteral("Noctivo_app"));
    QVERIFY(!guard.IsRunning());
    guard.StartListening();
    serve(&guard, f.form.get());
    d.runUntil([&] { return d.ticks == 1; });

    QCOMPARE(sendFromElsewhere({"--status"}), int(ExitDone));
    QCOMPARE(sendFromElsewhere({"--add"}), int(ExitNotNow));
    QCOMPARE(sendFromElsewhere({"--change-state"}), int(ExitDone));
    QTRY_VERIFY(Cycle.IsRelax);
    Application::NotifyMinimize();
    QCOMPARE(sendFromElsewhere({"--reset-state"}), int(ExitNotNow));
    QCOMPARE(sendFromElsewhere({"--quit"}), int(ExitDone));
    QTRY_VERIFY(Application::QuitRequested());
}

void TestRemoteCommands::statusFollowersHearEachChange()
{
    ProgramFixture f;
    CycleDriver d(f);
    Cycle.FirstStart = false;
    auto guard = std::make_unique<TUniqueInstance>(QStringLiteral("Noctivo_app"));
    QVERIFY(!guard->IsRunning());
    guard->StartListening();
    serve(guard.get(), f.form.get());
    d.runUntil([&] { return d.ticks == 1; });

    const int follower = connectTo(TUniqueInstance::ServerPath(QStringLiteral("Noctivo_app")));
    const int leaver = connectTo(TUniqueInstance::ServerPath(QStringLiteral("Noctivo_app")));
    QVERIFY(follower >= 0 && leaver >= 0);
    const auto closeFollower = qScopeGuard([&] { ::close(follower); });
    const QByteArray follow = InstanceChannel::frameMessage(2, "status\x01"
                                                               "follow\x01");
    QVERIFY(::send(follower, follow.constData(), size_t(follow.size()), 0) == follow.size());
    QVERIFY(::send(leaver, follow.constData(), size_t(follow.size()), 0) == follow.size());
    // Read as it comes: what was read is gone from the socket.
    QByteArray heard, heardByLeaver;
    const auto hears = [&](const QByteArray &expected) {
        return QTest::qWaitFor([&] { return (heard += readSoFar(follower)).size() >= expected.size(); })
               && heard == expected;
    };
    QVERIFY(hears("work [0 %]\n"));
    QVERIFY(QTest::qWaitFor([&] { return !(heardByLeaver += readSoFar(leaver)).isEmpty(); }));
    QCOMPARE(heardByLeaver, QByteArray("work [0 %]\n"));
    ::close(leaver); // a follower that leaves is dropped, and nothing else

    // A line at each change of the period or its percentage, none while
    // they stay.
    d.runUntil([&] { return d.ticks == 20; });
    QVERIFY2(hears("work [0 %]\nwork [1 %]\nwork [2 %]\n"), heard);
    f.form->ChangeStateItemClick(f.form->ChangeStateItem);
    d.runUntil([&] { return d.ticks == 21; });
    QVERIFY2(hears("work [0 %]\nwork [1 %]\nwork [2 %]\nrest [100 %]\n"), heard);
    // The copy ends: the follow mode ends with it.
    f.form.reset();
    QVERIFY2(hears("work [0 %]\nwork [1 %]\nwork [2 %]\nrest [100 %]\nEOF"), heard);
}

// However many follow, the copy holds a bounded number of them: the ones
// beyond get the status once and the end.
void TestRemoteCommands::followersAreBounded()
{
    ProgramFixture f;
    TUniqueInstance guard(QStringLiteral("Noctivo_app"));
    QVERIFY(!guard.IsRunning());
    guard.StartListening();
    serve(&guard, f.form.get());
    const QByteArray follow = InstanceChannel::frameMessage(2, "status\x01"
                                                               "follow\x01");
    std::vector<int> followers;
    const auto closeAll = qScopeGuard([&] {
        for (int fd : followers)
            ::close(fd);
    });
    QList<QByteArray> heard;
    for (int i = 0; i < 40; ++i) {
        const int fd = connectTo(TUniqueInstance::ServerPath(QStringLiteral("Noctivo_app")));
        QVERIFY(fd >= 0);
        followers.push_back(fd);
        heard << QByteArray();
        QVERIFY(::send(fd, follow.constData(), size_t(follow.size()), 0) == follow.size());
        // One at a time, as the copy takes a few connections at once.
        QVERIFY(QTest::qWaitFor([&] { return !(heard[i] += readSoFar(fd)).isEmpty(); }));
    }
    QTest::qWait(20);
    for (int i = 0; i < 40; ++i)
        if (!heard[i].endsWith("EOF"))
            heard[i] += readSoFar(followers[size_t(i)]);
    QCOMPARE(heard.count("work [0 %]\n"), 32);
    QCOMPARE(heard.count("work [0 %]\nEOF"), 8);
}

void TestRemoteCommands::startWithoutTrayOpensTheMenu()
{
    ProgramFixture f;
    TUniqueInstance guard(QStringLiteral("Noctivo_app"));
    QVERIFY(!guard.IsRunning());
    guard.StartListening();
    serve(&guard, f.form.get());
    // The offscreen platform has no tray: the icon is made but shows nowhere.
    QVERIFY(!f.form->TrayIconShown());
    announceStart();
    QTRY_VERIFY(f.form->PopupMenu1->isVisible());
    QVERIFY(!f.form->SettingsItem->icon().isNull());
    f.form->PopupMenu1->hide();
}

QTEST_MAIN(TestRemoteCommands)
#include "tst_remote_commands.moc"
