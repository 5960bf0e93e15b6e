// Which of Qt's platform plugins the program asks for, from the session's
// environment and what its displays answer.

#include "platform/platform_choice.h"

#include <QTest>

// Each row of choice_data() describes one session, and choice() checks two results for it: the
// plugin chosen, and which displays were asked on the way and in what order. The probes in
// SessionFacts are replaced by lambdas that return the row's answers.
class TestPlatformChoice : public QObject {
    Q_OBJECT
private slots:
    void choice_data();
    void choice();
};

void TestPlatformChoice::choice_data()
{
    QTest::addColumn<QByteArray>("qpa");
    QTest::addColumn<QByteArray>("waylandDisplay");
    QTest::addColumn<QByteArray>("sessionType");
    QTest::addColumn<QByteArray>("display");
    QTest::addColumn<bool>("layerShell");
    QTest::addColumn<bool>("xReachable");
    QTest::addColumn<QByteArray>("expected"); // "-" for no display at all
    QTest::addColumn<QByteArray>("probed"); // "L" layer-shell, "X" the X server

    // The user's own choice stands, whatever the session, and nothing is probed.
    QTest::newRow("user's choice") << QByteArray("offscreen") << QByteArray("wayland-0") << QByteArray("wayland")
                                   << QByteArray(":0") << true << true << QByteArray("") << QByteArray("");
    // sway, KDE, Hyprland...
    QTest::newRow("layer-shell") << QByteArray() << QByteArray("wayland-0") << QByteArray("wayland") << QByteArray(":0")
                                 << true << true << QByteArray("wayland") << QByteArray("L");
    // A Wayland display name is enough without a session type. X is unreachable here, and the lone
    // "L" shows that it is not even asked once layer-shell is there.
    QTest::newRow("layer-shell, no session type")
        << QByteArray() << QByteArray("wayland-1") << QByteArray() << QByteArray() << true << false
        << QByteArray("wayland") << QByteArray("L");
    // The reverse of the row above: the session type alone also leads to the layer-shell question.
    QTest::newRow("layer-shell, default socket")
        << QByteArray() << QByteArray() << QByteArray("wayland") << QByteArray() << true << false
        << QByteArray("wayland") << QByteArray("L");
    // GNOME: through XWayland.
    QTest::newRow("no layer-shell, XWayland")
        << QByteArray() << QByteArray("wayland-0") << QByteArray("wayland") << QByteArray(":0") << false << true
        << QByteArray("xcb") << QByteArray("LX");
    // With no X display named there is nothing to probe, so the trace ends at "L". The next row
    // names :5, so X is asked as well, and its refusal leads to the same "-".
    QTest::newRow("no layer-shell, no X") << QByteArray() << QByteArray("wayland-0") << QByteArray("wayland")
                                          << QByteArray() << false << false << QByteArray("-") << QByteArray("L");
    QTest::newRow("no layer-shell, X not answering")
        << QByteArray() << QByteArray("wayland-0") << QByteArray("wayland") << QByteArray(":5") << false << false
        << QByteArray("-") << QByteArray("LX");
    // An X session never asks a compositor.
    QTest::newRow("X11") << QByteArray() << QByteArray() << QByteArray("x11") << QByteArray(":0") << true << true
                         << QByteArray("xcb") << QByteArray("X");
    // Both probes would say yes, so the "-" and the empty trace show that a display the session
    // does not name is never asked.
    QTest::newRow("tty") << QByteArray() << QByteArray() << QByteArray("tty") << QByteArray() << true << true
                         << QByteArray("-") << QByteArray("");
}

void TestPlatformChoice::choice()
{
    QFETCH(bool, layerShell);
    QFETCH(bool, xReachable);
    QFETCH(QByteArray, expected);
    // Gets one letter per probe call, so order and repeats count too: asking for layer-shell twice
    // would give "LLX" instead of "LX" and fail the row. The lambdas hold it by reference, so it
    // must outlive every call made through facts.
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
    facts.hasLayerShell = [&] {
        probed += 'L';
        return layerShell;
    };
    facts.xReachable = [&] {
        probed += 'X';
        return xReachable;
    };
    const std::optional<QByteArray> chosen = chooseQtPlatform(facts);
    // An optional without a value becomes "-", the rows' mark for no usable display, so such a row
    // fails if any plugin name comes back.
    QCOMPARE(chosen.value_or("-"), expected);
    QTEST(probed, "probed");
}

QTEST_MAIN(TestPlatformChoice)
#include "tst_platform_choice.moc"
