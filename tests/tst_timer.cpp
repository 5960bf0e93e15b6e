// SPDX-License-Identifier: MIT
#include "timer.h"

#include <QTest>

using namespace std::chrono;

// The one-second clock's timer on a clock of the test's own: enabling and a
// new interval start a full interval, late ticks keep the grid, and a stalled
// event loop yields one tick and a new grid instead of a burst.
class TestTimer : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void enablingStartsAFullInterval();
    void newIntervalRestartsARunningTimer();
    void lateTickKeepsTheGrid();
    void stallYieldsOneTickAndANewGrid();

private:
    steady_clock::time_point m_now;
    TTimer::Clock m_saved;
};

namespace {
const steady_clock::time_point T0 = steady_clock::time_point() + hours(1);
}

void TestTimer::init()
{
    m_saved = TTimer::Now;
    m_now = T0;
    TTimer::Now = [this] { return m_now; };
}

void TestTimer::cleanup()
{
    TTimer::Now = m_saved;
}

void TestTimer::enablingStartsAFullInterval()
{
    TTimer timer(1000);
    timer.setEnabled(true);
    QCOMPARE(timer.NextTick(), T0 + milliseconds(1000));

    // A command stops the clock 700 ms into a second and starts it again.
    m_now += milliseconds(700);
    timer.setEnabled(false);
    timer.setEnabled(true);
    QCOMPARE(timer.NextTick(), T0 + milliseconds(1700));

    // Enabling a running timer changes nothing.
    m_now += milliseconds(200);
    timer.setEnabled(true);
    QCOMPARE(timer.NextTick(), T0 + milliseconds(1700));
}

void TestTimer::newIntervalRestartsARunningTimer()
{
    TTimer timer(200);
    timer.setEnabled(true);
    m_now += milliseconds(150);
    timer.setInterval(100);
    QCOMPARE(timer.NextTick(), T0 + milliseconds(250));
    QCOMPARE(timer.Interval(), 100);

    // The interval it already has: nothing restarts.
    m_now += milliseconds(50);
    timer.setInterval(100);
    QCOMPARE(timer.NextTick(), T0 + milliseconds(250));

    // A stopped timer takes the interval and stays stopped.
    timer.setEnabled(false);
    timer.setInterval(300);
    QVERIFY(!timer.Enabled());
    timer.setEnabled(true);
    QCOMPARE(timer.NextTick(), T0 + milliseconds(500));
}

// The real timer still waits real milliseconds for each tick, here a few
// hundred: the test clock only moves the grid.
void TestTimer::lateTickKeepsTheGrid()
{
    TTimer timer(200);
    int ticks = 0;
    timer.OnTimer = [&] { ++ticks; };
    timer.setEnabled(true);
    m_now += milliseconds(230); // the tick comes 30 ms late
    QTRY_COMPARE_WITH_TIMEOUT(ticks, 1, 10000);
    QCOMPARE(timer.NextTick(), T0 + milliseconds(400));
}

void TestTimer::stallYieldsOneTickAndANewGrid()
{
    TTimer timer(200);
    int ticks = 0;
    timer.OnTimer = [&] { ++ticks; };
    timer.setEnabled(true);
    // The loop stalls for 25 intervals (a suspended machine, a blocking call).
    m_now += milliseconds(5000);
    QTRY_COMPARE_WITH_TIMEOUT(ticks, 1, 10000);
    // The missed ticks are not caught up: nothing more is due at once.
    for (int i = 0; i < 50; ++i)
        QCoreApplication::processEvents();
    QCOMPARE(ticks, 1);
    QCOMPARE(timer.NextTick(), T0 + milliseconds(5200));
}

QTEST_MAIN(TestTimer)
#include "tst_timer.moc"
