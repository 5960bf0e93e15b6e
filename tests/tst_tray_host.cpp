// SPDX-License-Identifier: MIT
#include "tray_host_watcher.h"
#include "tray_notice.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <QSemaphore>
#include <QThread>
#include <QSignalSpy>
#include <QtTest>
#include <atomic>
#include <memory>

// When the tray icon may be made, against a StatusNotifierWatcher of our own
// on a private session bus: a panel that comes after the program, one that
// is there before it, and one that goes and comes back.
namespace {

// What a panel's watcher offers of the protocol, as far as hosts go.
class FakeWatcher : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ isHostRegistered)
public:
    bool isHostRegistered() const { return host; }
    // Atomic because the test thread sets it while the panel's thread reads it to answer property
    // requests.
    std::atomic<bool> host = false;
signals:
    void StatusNotifierHostRegistered();
    void StatusNotifierHostUnregistered();
};

const QString Service = QStringLiteral("org.kde.StatusNotifierWatcher");

// A notification server (mako, dunst, the desktop's own), as far as the
// program uses one.
class FakeNotifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    QStringList bodies, summaries, hints;
public slots:
    uint Notify(const QString &, uint, const QString &, const QString &summary, const QString &body,
                const QStringList &, const QVariantMap &hint, int)
    {
        summaries << summary;
        bodies << body;
        hints << hint.value(QStringLiteral("desktop-entry")).toString();
        return uint(bodies.size());
    }
};

// A panel in a thread of its own, which answers on its own connection
// while the program's side waits for the answer.
class Panel : public QThread {
public:
    Panel(QString address, QString name, bool withHost)
        : m_address(std::move(address)), m_name(std::move(name)), m_withHost(withHost)
    {}
    ~Panel() override
    {
        quit();
        wait();
    }
    bool begin()
    {
        start();
        return m_ready.tryAcquire(1, 5000) && m_watcher;
    }
    // Its host registers, as a panel's tray does once it is drawn.
    void registerHost()
    {
        m_watcher->host = true;
        QMetaObject::invokeMethod(m_watcher, &FakeWatcher::StatusNotifierHostRegistered, Qt::QueuedConnection);
    }
    // Its host goes, and the watcher stays (a tray that crashes).
    void unregisterHost()
    {
        m_watcher->host = false;
        QMetaObject::invokeMethod(m_watcher, &FakeWatcher::StatusNotifierHostUnregistered, Qt::QueuedConnection);
    }

protected:
    void run() override
    {
        {
            FakeWatcher watcher;
            watcher.host = m_withHost;
            QDBusConnection bus = QDBusConnection::connectToBus(m_address, m_name);
            const QString path = QStringLiteral("/StatusNotifierWatcher");
            // The object comes before the name: whoever sees the name appear can already query it.
            if (bus.registerObject(path, &watcher,
                                   QDBusConnection::ExportAllProperties | QDBusConnection::ExportAllSignals)
                && bus.registerService(Service))
                m_watcher = &watcher;
            // Released on failure too, or begin() would sit out its five seconds.
            m_ready.release();
            exec();
            bus.unregisterService(Service);
            bus.unregisterObject(path);
        }
        // Outside the block, because Qt closes a named connection only once the last
        // QDBusConnection object referring to it is gone.
        QDBusConnection::disconnectFromBus(m_name);
    }

private:
    QString m_address, m_name;
    bool m_withHost;
    QSemaphore m_ready;
    FakeWatcher *m_watcher = nullptr; // while the thread runs
};

} // namespace

class TestTrayHost : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void decision_data();
    void decision();
    void panelAfterTheProgram();
    void panelBeforeTheProgram();
    void watcherWithItsHostAfterTheProgram();
    void panelRestarts();
    void hostLeavesAWatcherThatStays();
    void notWatchedWhereAnXTrayMayCome();
    void noticeOnceWithoutTray_data();
    void noticeOnceWithoutTray();
    void noticeGoesToTheNotificationServer();

private:
    std::unique_ptr<Panel> startPanel(bool withHost);

    QProcess m_bus;
    QString m_address;
    // Numbers the connections: connectToBus() with a name already in use would hand back the old
    // connection.
    int m_panels = 0;
};

void TestTrayHost::initTestCase()
{
    // Without forking, the daemon stays this process's child, so terminate() reaches it; it prints
    // its address as the first line of output.
    m_bus.start(QStringLiteral("dbus-daemon"),
                {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address")});
    if (!m_bus.waitForStarted(5000))
        QSKIP("dbus-daemon is not installed");
    QVERIFY(m_bus.waitForReadyRead(5000));
    m_address = QString::fromLocal8Bit(m_bus.readLine()).trimmed();
    QVERIFY(!m_address.isEmpty());
}

void TestTrayHost::cleanupTestCase()
{
    m_bus.terminate();
    m_bus.waitForFinished(5000);
}

std::unique_ptr<Panel> TestTrayHost::startPanel(bool withHost)
{
    auto panel = std::make_unique<Panel>(m_address, QStringLiteral("panel%1").arg(++m_panels), withHost);
    if (!panel->begin())
        return nullptr;
    return panel;
}

void TestTrayHost::decision_data()
{
    // Only the first row says no: waiting makes sense just where a host is required, could still
    // register, and has not.
    QTest::addColumn<bool>("statusNotifierOnly");
    QTest::addColumn<bool>("busConnected");
    QTest::addColumn<bool>("hostRegistered");
    QTest::addColumn<bool>("mayCreate");
    QTest::newRow("Wayland, no host yet") << true << true << false << false;
    QTest::newRow("Wayland, host up") << true << true << true << true;
    QTest::newRow("Wayland, no session bus: nothing will come") << true << false << false << true;
    QTest::newRow("X11: the X tray docks it later") << false << true << false << true;
}

void TestTrayHost::decision()
{
    QFETCH(bool, statusNotifierOnly);
    QFETCH(bool, busConnected);
    QFETCH(bool, hostRegistered);
    QTEST(TrayHostWatcher::mayCreateIcon(statusNotifierOnly, busConnected, hostRegistered), "mayCreate");
}

void TestTrayHost::panelAfterTheProgram()
{
    const QDBusConnection app = QDBusConnection::connectToBus(m_address, QStringLiteral("app1"));
    TrayHostWatcher tray(true, app);
    QSignalSpy registered(&tray, &TrayHostWatcher::hostRegistered);
    QVERIFY(!tray.mayCreateIcon());

    auto panel = startPanel(false); // its watcher first, then its host
    QVERIFY(panel);
    // Gives the program's side time to notice the watcher's name, which alone must not count as a
    // host.
    QTest::qWait(50);
    QVERIFY(!tray.mayCreateIcon());
    panel->registerHost();
    QTRY_COMPARE(registered.count(), 1);
    QVERIFY(tray.mayCreateIcon());
}

void TestTrayHost::panelBeforeTheProgram()
{
    auto panel = startPanel(true);
    QVERIFY(panel);
    const QDBusConnection app = QDBusConnection::connectToBus(m_address, QStringLiteral("app2"));
    TrayHostWatcher tray(true, app);
    QVERIFY(tray.mayCreateIcon());
}

// GNOME's tray extension answers "a host is registered" from its start and
// announces no host.
void TestTrayHost::watcherWithItsHostAfterTheProgram()
{
    const QDBusConnection app = QDBusConnection::connectToBus(m_address, QStringLiteral("app5"));
    TrayHostWatcher tray(true, app);
    QSignalSpy registered(&tray, &TrayHostWatcher::hostRegistered);
    QVERIFY(!tray.mayCreateIcon());
    auto panel = startPanel(true);
    QVERIFY(panel);
    QTRY_COMPARE(registered.count(), 1);
    QVERIFY(tray.mayCreateIcon());
    QTest::qWait(100);
    QCOMPARE(registered.count(), 1);
}

void TestTrayHost::panelRestarts()
{
    auto panel = startPanel(true);
    QVERIFY(panel);
    const QDBusConnection app = QDBusConnection::connectToBus(m_address, QStringLiteral("app3"));
    TrayHostWatcher tray(true, app);
    QSignalSpy registered(&tray, &TrayHostWatcher::hostRegistered);
    QSignalSpy left(&tray, &TrayHostWatcher::hostLeft);
    QVERIFY(tray.mayCreateIcon());

    panel.reset();
    QTRY_VERIFY(!tray.mayCreateIcon());
    QCOMPARE(left.count(), 1);
    panel = startPanel(false);
    QVERIFY(panel);
    panel->registerHost();
    QTRY_COMPARE(registered.count(), 1); // the icon is made anew
    QVERIFY(tray.mayCreateIcon());
}

void TestTrayHost::hostLeavesAWatcherThatStays()
{
    auto panel = startPanel(true);
    QVERIFY(panel);
    const QDBusConnection app = QDBusConnection::connectToBus(m_address, QStringLiteral("app7"));
    TrayHostWatcher tray(true, app);
    QSignalSpy registered(&tray, &TrayHostWatcher::hostRegistered);
    QSignalSpy left(&tray, &TrayHostWatcher::hostLeft);
    QVERIFY(tray.hostPresent());

    panel->unregisterHost();
    QTRY_COMPARE(left.count(), 1);
    QVERIFY(!tray.hostPresent());
    panel->registerHost();
    QTRY_COMPARE(registered.count(), 1);
    QVERIFY(tray.hostPresent());
    QCOMPARE(left.count(), 1);
}

void TestTrayHost::notWatchedWhereAnXTrayMayCome()
{
    const QDBusConnection app = QDBusConnection::connectToBus(m_address, QStringLiteral("app4"));
    TrayHostWatcher tray(false, app);
    QSignalSpy registered(&tray, &TrayHostWatcher::hostRegistered);
    QVERIFY(tray.mayCreateIcon());
    auto panel = startPanel(false);
    QVERIFY(panel);
    panel->registerHost();
    // Time for a wrongly watched signal to arrive; checking at once would prove nothing.
    QTest::qWait(50);
    QCOMPARE(registered.count(), 0); // no second icon beside the X tray's
}

// One character a second: 1 the tray shows the icon, 0 it does not; the
// second at which the notice is given, -1 never. The desktop reports each
// change as it happens; the notice's grace runs on simulated seconds.
void TestTrayHost::noticeOnceWithoutTray_data()
{
    QTest::addColumn<QString>("shown");
    QTest::addColumn<int>("toldAt");
    QTest::newRow("a tray from the start") << QString(30, QLatin1Char('1')) << -1;
    QTest::newRow("no tray at all") << QString(30, QLatin1Char('0')) << 10;
    QTest::newRow("a tray within 10 s") << QStringLiteral("000000000111111111111111111111") << -1;
    QTest::newRow("the host leaves, comes back within 10 s") << QStringLiteral("1111000000000111111111111") << -1;
    QTest::newRow("the host leaves for good") << QStringLiteral("11110000000000000000000") << 14;
    QTest::newRow("no tray, then one, then none") << QStringLiteral("0000000001000000000000000") << 20;
    QTest::newRow("a tray that flickers, then none") << QStringLiteral("1010101000000000000000") << 17;
}

void TestTrayHost::noticeOnceWithoutTray()
{
    QFETCH(QString, shown);
    QFETCH(int, toldAt);
    int second = 0;
    TrayNotice notice([&] { return shown.at(qMin(second, int(shown.size()) - 1)) == QLatin1Char('1'); },
                      QDBusConnection(QString()));
    int graceFrom = 0;
    int told = -1;
    for (second = 0; second < shown.size(); ++second) {
        if (second > 0 && shown.at(second) != shown.at(second - 1)) {
            notice.trayMayHaveChanged();
            graceFrom = second;
        }
        if (notice.waiting() && second - graceFrom == TrayNotice::GraceSeconds)
            notice.graceOver();
        if (notice.told() && told < 0)
            told = second;
    }
    QCOMPARE(told, toldAt);
    // Settled either way: nothing wakes the idle program any more.
    QVERIFY(!notice.waiting());
    notice.trayMayHaveChanged();
    QCOMPARE(notice.waiting(), !notice.told());
}

void TestTrayHost::noticeGoesToTheNotificationServer()
{
    FakeNotifications server;
    QDBusConnection desktop = QDBusConnection::connectToBus(m_address, QStringLiteral("notifications"));
    QVERIFY(desktop.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &server,
                                   QDBusConnection::ExportAllSlots));
    QVERIFY(desktop.registerService(QStringLiteral("org.freedesktop.Notifications")));
    const QDBusConnection app = QDBusConnection::connectToBus(m_address, QStringLiteral("app6"));
    TrayNotice notice([] { return false; }, app);
    notice.graceOver();
    notice.trayMayHaveChanged();
    notice.graceOver();
    QTRY_COMPARE(server.bodies, QStringList{TrayNotice::Text});
    QCOMPARE(server.summaries, QStringList{"Noctivo"});
    QCOMPARE(server.hints, QStringList{NOCTIVO_APP_ID});
    // The first line says where the commands are, on any desktop; every
    // line fits the width of mako's default notification (35 characters).
    const QStringList lines = TrayNotice::Text.split(QLatin1Char('\n'));
    QVERIFY(lines.first().contains(QLatin1String("noctivo --help")));
    QVERIFY(lines.first().contains(QLatin1String("launcher")));
    for (const QString &line : lines)
        QVERIFY2(line.size() <= 35, qPrintable(line));
    QTest::qWait(50);
    QCOMPARE(server.bodies.size(), 1); // once in a run
    desktop.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
}

QTEST_MAIN(TestTrayHost)
#include "tst_tray_host.moc"
