// SPDX-License-Identifier: MIT
// Which of Qt's platform plugins the program asks for, from the session's
// environment and what its displays answer.

#include "platform/platform_choice.h"

#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

class TestPlatformChoice : public QObject {
    Q_OBJECT
private slots:
    void choice_data();
    void choice();
    void backend_data();
    void backend();
    void displayGone_data();
    void displayGone();
};

using wayland_probe::Compositor;

void TestPlatformChoice::choice_data()
{
    QTest::addColumn<QByteArray>("qpa");
    QTest::addColumn<QByteArray>("waylandDisplay");
    QTest::addColumn<QByteArray>("sessionType");
    QTest::addColumn<QByteArray>("display");
    QTest::addColumn<Compositor>("compositor");
    QTest::addColumn<bool>("xReachable");
    QTest::addColumn<QByteArray>("expected"); // "-" for no display at all
    QTest::addColumn<QByteArray>("probed"); // "C" the compositor, "X" the X server
    QTest::addColumn<QString>("problem"); // the line for the user where there is no display

    const auto with = Compositor::WithLayerShell;
    const auto without = Compositor::WithoutLayerShell;
    const auto none = Compositor::Unreachable;
    const QString noDisplay = QStringLiteral("no display: neither a Wayland compositor nor an X server can be reached");
    // The user's own choice stands, whatever the session, and nothing is probed.
    QTest::newRow("user's choice") << QByteArray("offscreen") << QByteArray("wayland-0") << QByteArray("wayland")
                                   << QByteArray(":0") << with << true << QByteArray("") << QByteArray("") << QString();
    // sway, KDE, Hyprland...
    QTest::newRow("layer-shell") << QByteArray() << QByteArray("wayland-0") << QByteArray("wayland") << QByteArray(":0")
                                 << with << true << QByteArray("wayland") << QByteArray("C") << QString();
    QTest::newRow("layer-shell, no session type")
        << QByteArray() << QByteArray("wayland-1") << QByteArray() << QByteArray() << with << false
        << QByteArray("wayland") << QByteArray("C") << QString();
    QTest::newRow("layer-shell, default socket")
        << QByteArray() << QByteArray() << QByteArray("wayland") << QByteArray() << with << false
        << QByteArray("wayland") << QByteArray("C") << QString();
    // GNOME, weston --xwayland: through XWayland.
    QTest::newRow("no layer-shell, XWayland")
        << QByteArray() << QByteArray("wayland-0") << QByteArray("wayland") << QByteArray(":0") << without << true
        << QByteArray("xcb") << QByteArray("CX") << QString();
    // weston without XWayland: the compositor answered, so the line names
    // what it lacks rather than a missing display.
    QTest::newRow("no layer-shell, no X")
        << QByteArray() << QByteArray("wayland-0") << QByteArray("wayland") << QByteArray() << without << false
        << QByteArray("-") << QByteArray("C")
        << QStringLiteral(
               "the Wayland compositor offers no layer-shell protocol (zwlr_layer_shell_v1) and no XWayland");
    QTest::newRow("no layer-shell, X not answering")
        << QByteArray() << QByteArray("wayland-0") << QByteArray("wayland") << QByteArray(":5") << without << false
        << QByteArray("-") << QByteArray("CX")
        << QStringLiteral("the Wayland compositor offers no layer-shell protocol (zwlr_layer_shell_v1), and its "
                          "XWayland at :5 cannot be reached");
    // A compositor gone and an X server gone.
    QTest::newRow("no compositor, X not answering")
        << QByteArray() << QByteArray("wayland-0") << QByteArray("wayland") << QByteArray(":5") << none << false
        << QByteArray("-") << QByteArray("CX") << noDisplay;
    QTest::newRow("no compositor, XWayland")
        << QByteArray() << QByteArray("wayland-0") << QByteArray("wayland") << QByteArray(":0") << none << true
        << QByteArray("xcb") << QByteArray("CX") << QString();
    // An X session never asks a compositor.
    QTest::newRow("X11") << QByteArray() << QByteArray() << QByteArray("x11") << QByteArray(":0") << with << true
                         << QByteArray("xcb") << QByteArray("X") << QString();
    QTest::newRow("X11, X not answering") << QByteArray() << QByteArray() << QByteArray("x11") << QByteArray(":5")
                                          << with << false << QByteArray("-") << QByteArray("X") << noDisplay;
    QTest::newRow("tty") << QByteArray() << QByteArray() << QByteArray("tty") << QByteArray() << with << true
                         << QByteArray("-") << QByteArray("") << noDisplay;
}

void TestPlatformChoice::choice()
{
    QFETCH(Compositor, compositor);
    QFETCH(bool, xReachable);
    QFETCH(QByteArray, expected);
    QByteArray probed;
    SessionFacts facts;
    QFETCH(QByteArray, qpa);
    QFETCH(QByteArray, waylandDisplay);
    QFETCH(QByteArray, sessionType);
    QFETCH(QByteArray, display);
    facts.qpaPlatform = qpa;
    facts.waylandDisplay = waylandDisplay;
    facts.sessionType = sessionType;
    facts.x11Display = display;
    facts.compositor = [&] {
        probed += 'C';
        return compositor;
    };
    facts.xReachable = [&] {
        probed += 'X';
        return xReachable;
    };
    QString problem;
    const std::optional<QByteArray> chosen = chooseQtPlatform(facts, &problem);
    QCOMPARE(chosen.value_or("-"), expected);
    QTEST(probed, "probed");
    QTEST(problem, "problem");
}

void TestPlatformChoice::backend_data()
{
    QTest::addColumn<Desktop>("desktop"); // the plugin Qt runs
    QTest::addColumn<QByteArray>("waylandDisplay");
    QTest::addColumn<QByteArray>("sessionType");
    QTest::addColumn<Backend>("backend");

    QTest::newRow("X11 session") << Desktop::X11 << QByteArray() << QByteArray("x11") << Backend::X11;
    QTest::newRow("X11, session type unknown") << Desktop::X11 << QByteArray() << QByteArray() << Backend::X11;
    // GNOME: an X client in a Wayland session.
    QTest::newRow("XWayland") << Desktop::X11 << QByteArray("wayland-0") << QByteArray("wayland") << Backend::XWayland;
    QTest::newRow("XWayland, no session type")
        << Desktop::X11 << QByteArray("wayland-0") << QByteArray() << Backend::XWayland;
    QTest::newRow("XWayland, session type alone")
        << Desktop::X11 << QByteArray() << QByteArray("wayland") << Backend::XWayland;
    QTest::newRow("layer-shell") << Desktop::Wayland << QByteArray("wayland-0") << QByteArray("wayland")
                                 << Backend::LayerShell;
    QTest::newRow("offscreen") << Desktop::Offscreen << QByteArray("wayland-0") << QByteArray("wayland") << Backend::Qt;
    QTest::newRow("another plugin") << Desktop::Other << QByteArray() << QByteArray("x11") << Backend::Qt;
}

// The backend follows the plugin and the session, and probes nothing.
void TestPlatformChoice::backend()
{
    QFETCH(Desktop, desktop);
    SessionFacts facts;
    QFETCH(QByteArray, waylandDisplay);
    QFETCH(QByteArray, sessionType);
    facts.waylandDisplay = waylandDisplay;
    facts.sessionType = sessionType;
    facts.compositor = [] {
        qFatal("probed the compositor");
        return Compositor::Unreachable;
    };
    facts.xReachable = [] {
        qFatal("probed the X server");
        return false;
    };
    QTEST(chooseBackend(desktop, facts), "backend");
}

void TestPlatformChoice::displayGone_data()
{
    QTest::addColumn<QByteArray>("wayland"); // WAYLAND_DISPLAY; "SOCKET" for the test's socket
    QTest::addColumn<QByteArray>("display"); // DISPLAY
    QTest::addColumn<QByteArray>("socket"); // the test's socket: "listening", "closed" or "none"
    QTest::addColumn<bool>("gone");

    // The compositor's socket, by a name in the runtime folder.
    QTest::newRow("compositor listens") << QByteArray("SOCKET") << QByteArray() << QByteArray("listening") << false;
    QTest::newRow("compositor ended") << QByteArray("SOCKET") << QByteArray() << QByteArray("closed") << true;
    QTest::newRow("compositor's socket gone") << QByteArray("SOCKET") << QByteArray() << QByteArray("none") << true;
    // An X display number that nothing listens on is gone; one over the
    // network, or none at all, is never taken for gone.
    QTest::newRow("X display nobody serves") << QByteArray() << QByteArray(":4093.0") << QByteArray("none") << true;
    QTest::newRow("X over the network") << QByteArray() << QByteArray("example.org:0") << QByteArray("none") << false;
    QTest::newRow("no display") << QByteArray() << QByteArray() << QByteArray("none") << false;
}

// A follower of the status learns from the display's socket alone whether
// its copy ended with the display.
void TestPlatformChoice::displayGone()
{
    QFETCH(QByteArray, wayland);
    QFETCH(QByteArray, display);
    QFETCH(QByteArray, socket);
    QFETCH(bool, gone);
    QTemporaryDir runtime;
    const QByteArray path = QFile::encodeName(runtime.filePath(QStringLiteral("wayland-test")));
    int fd = -1;
    if (socket != "none") {
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
        QCOMPARE(::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
        if (socket == "listening")
            QCOMPARE(::listen(fd, 1), 0);
    }
    const auto closeSocket = qScopeGuard([fd] {
        if (fd >= 0)
            ::close(fd);
    });
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    if (wayland == "SOCKET")
        qputenv("WAYLAND_DISPLAY", "wayland-test");
    else
        qunsetenv("WAYLAND_DISPLAY");
    if (display.isEmpty())
        qunsetenv("DISPLAY");
    else
        qputenv("DISPLAY", display);
    QCOMPARE(::displayGone(), gone);
}

QTEST_MAIN(TestPlatformChoice)
#include "tst_platform_choice.moc"
