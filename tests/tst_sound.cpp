// SPDX-License-Identifier: MIT
#include "platform/alert_sound.h"

#include <QTest>
#include <atomic>
#include <chrono>
#include <dlfcn.h>
#include <thread>

// The beep through a stub of the sound library (found first through
// LD_LIBRARY_PATH), which counts its calls, can fail as without a sound
// server, can hold a play as the real one does while it connects, can
// return late from a play, and ends each sound when the test says.
namespace {

using namespace std::chrono;
using Clock = AlertSound::Clock;

struct Stub {
    int *plays, *caches, *cancels, *contexts, *result, *failures;
    std::atomic<int> *hold;
    long long *began, *ended;
    int *playMs, *soundMs;
    std::atomic<long long> *soundEnded;
};

Stub stub()
{
    void *library = dlopen("libcanberra.so.0", RTLD_NOW);
    const auto sym = [library](const char *name) { return library ? dlsym(library, name) : nullptr; };
    Stub s{static_cast<int *>(sym("stub_play_calls")),
           static_cast<int *>(sym("stub_cache_calls")),
           static_cast<int *>(sym("stub_cancel_calls")),
           static_cast<int *>(sym("stub_contexts")),
           static_cast<int *>(sym("stub_play_result")),
           static_cast<int *>(sym("stub_failures")),
           static_cast<std::atomic<int> *>(sym("stub_hold")),
           static_cast<long long *>(sym("stub_play_began")),
           static_cast<long long *>(sym("stub_play_ended")),
           static_cast<int *>(sym("stub_play_ms")),
           static_cast<int *>(sym("stub_sound_ms")),
           static_cast<std::atomic<long long> *>(sym("stub_sound_ended"))};
    if (!s.plays || !s.caches || !s.failures || !s.playMs || !s.soundEnded)
        qFatal("the stub sound library was not found first (LD_LIBRARY_PATH)");
    *s.plays = *s.caches = *s.cancels = *s.failures = *s.playMs = *s.soundMs = 0;
    *s.result = -1;
    s.hold->store(0);
    for (int i = 0; i < 16; ++i)
        s.soundEnded[i] = 0;
    return s;
}

long long nanosecondsOf(Clock::time_point t)
{
    return duration_cast<nanoseconds>(t.time_since_epoch()).count();
}

// Beeps 2 and 3 each began at least `least(i)` after what ended before them
// (`before(i - 1)`, steady-clock nanoseconds); `what` takes the beep's number
// and the gap in ms.
template <class Before, class Least>
void expectGaps(Before before, const long long *began, Least least, const char *what)
{
    for (int i = 1; i < 3; ++i) {
        const auto gap = nanoseconds(began[i] - before(i - 1));
        QVERIFY2(gap >= least(i),
                 qPrintable(QString::fromLatin1(what).arg(i + 1).arg(duration_cast<milliseconds>(gap).count())));
    }
}

// The beep as the platform makes it (an AlertSound whose fallback is the
// platform's own beep), with the fallback's rings counted.
struct CountingSound {
    explicit CountingSound(Clock::duration callDeadline = AlertSound::CallDeadline)
        : sound([this] { ++rings; }, callDeadline)
    {}
    std::atomic<int> rings{0};
    AlertSound sound;
};

// The return to work as the program gives it: three beeps 100 ms apart.
void signalToWork(AlertSound &sound, milliseconds gap = 100ms)
{
    sound.beep();
    std::this_thread::sleep_for(gap);
    sound.beep();
    std::this_thread::sleep_for(gap);
    sound.beep();
}

} // namespace

class TestSound : public QObject {
    Q_OBJECT
private slots:
    void failingSoundLibraryIsTriedOnceAndAgainLater();
    void aServerGoneAwayIsFoundAgainAtOnce();
    void beepsPlayWithoutHoldingTheCaller();
    void preparingConnectsAndCachesWithoutASound();
    void beepsKeepTheirGapsBehindASlowFirstPlay_data();
    void beepsKeepTheirGapsBehindASlowFirstPlay();
    void aLateBeepKeepsItsSpacing_data();
    void aLateBeepKeepsItsSpacing();
    void noBeepWaitsForTheSoundBeforeToEnd();
    void hangingPlayHoldsNeitherTheBeepsNorTheEnd();
    void theSoundComesBackOnceAHangingCallReturns();
    void lateStartsDoNotMakeTheNextReturnLate();
    void everyReturnToWorkBeepsOnTime_data();
    void everyReturnToWorkBeepsOnTime();
};

// Beeps asked for together try a failing library once; a beep asked for
// later tries it again, and plays once it can.
void TestSound::failingSoundLibraryIsTriedOnceAndAgainLater()
{
    Stub s = stub();
    s.hold->store(1);
    CountingSound alert;
    for (int i = 0; i < 9; ++i)
        alert.sound.beep();
    QTRY_COMPARE(*s.plays, 1);
    s.hold->store(0);
    alert.sound.waitUntilIdle();
    QCOMPARE(*s.plays, 1);
    QCOMPARE(*s.contexts, 0); // released at the failure
    QCOMPARE(alert.rings.load(), 9);
    alert.sound.beep();
    alert.sound.waitUntilIdle();
    QCOMPARE(*s.plays, 2);
    QCOMPARE(alert.rings.load(), 10);
    *s.result = 0;
    signalToWork(alert.sound, 20ms);
    alert.sound.waitUntilIdle();
    QCOMPARE(*s.plays, 5);
    QCOMPARE(alert.rings.load(), 10);
    QCOMPARE(*s.contexts, 1);
}

// A connection that played and then fails (its server restarted since the
// last return to work) is replaced by a new one in the same beep: the
// return to work is heard, not rung.
void TestSound::aServerGoneAwayIsFoundAgainAtOnce()
{
    Stub s = stub();
    *s.result = 0;
    CountingSound alert;
    alert.sound.beep();
    alert.sound.waitUntilIdle();
    QCOMPARE(*s.plays, 1);
    *s.failures = 1;
    alert.sound.beep();
    alert.sound.waitUntilIdle();
    QCOMPARE(*s.plays, 3);
    QCOMPARE(alert.rings.load(), 0);
    QCOMPARE(*s.contexts, 1);
    // A new connection that fails is not tried twice.
    *s.failures = 2;
    alert.sound.beep();
    alert.sound.waitUntilIdle();
    QCOMPARE(*s.plays, 5);
    *s.failures = 1;
    alert.sound.beep();
    alert.sound.waitUntilIdle();
    QCOMPARE(*s.plays, 6);
    QCOMPARE(alert.rings.load(), 2);
}

// The fallback stays silent while the library plays, and no beep is ever cut
// off: a sound server that starts sounds late would lose them whole.
void TestSound::beepsPlayWithoutHoldingTheCaller()
{
    Stub s = stub();
    *s.result = 0;
    s.hold->store(1);
    {
        CountingSound alert;
        // Returns although the library holds its first play.
        alert.sound.beep();
        alert.sound.beep();
        alert.sound.beep();
        QTRY_COMPARE(*s.plays, 1);
        s.hold->store(0);
        alert.sound.waitUntilIdle();
        QCOMPARE(*s.plays, 3);
        QCOMPARE(*s.cancels, 0);
        QCOMPARE(alert.rings.load(), 0);
        QCOMPARE(*s.contexts, 1);
    }
    QCOMPARE(*s.contexts, 0);
}

// The preparation at start connects and caches the sound, and sounds
// nothing, not even the fallback where it fails: the first beep tries again.
// The beeps then play on its connection, and a server gone away since is
// found again at once. A preparation that hangs (a stopped server) holds no
// beep: they ring the fallback, as behind a play that hangs.
void TestSound::preparingConnectsAndCachesWithoutASound()
{
    Stub s = stub();
    {
        CountingSound alert;
        alert.sound.prepare();
        alert.sound.waitUntilIdle();
        QCOMPARE(*s.caches, 1);
        QCOMPARE(*s.contexts, 0); // released at the failure
        QCOMPARE(alert.rings.load(), 0);
        *s.result = 0;
        alert.sound.beep();
        alert.sound.waitUntilIdle();
        QCOMPARE(*s.plays, 1);
        QCOMPARE(alert.rings.load(), 0);
    }
    s = stub();
    *s.result = 0;
    {
        CountingSound alert;
        alert.sound.prepare();
        alert.sound.waitUntilIdle();
        QCOMPARE(*s.caches, 1);
        QCOMPARE(*s.contexts, 1);
        QCOMPARE(*s.plays, 0);
        signalToWork(alert.sound, 20ms);
        alert.sound.waitUntilIdle();
        QCOMPARE(*s.plays, 3);
        QCOMPARE(*s.contexts, 1);
        *s.failures = 1;
        alert.sound.beep();
        alert.sound.waitUntilIdle();
        QCOMPARE(*s.plays, 5);
        QCOMPARE(alert.rings.load(), 0);
    }
    s = stub();
    *s.result = 0;
    s.hold->store(1);
    CountingSound alert(150ms);
    alert.sound.prepare();
    signalToWork(alert.sound, 20ms);
    alert.sound.waitUntilIdle();
    QCOMPARE(alert.rings.load(), 3);
    QCOMPARE(*s.plays, 0);
    s.hold->store(0);
    QTRY_COMPARE(*s.contexts, 0);
    alert.sound.beep();
    alert.sound.waitUntilIdle();
    QCOMPARE(*s.plays, 1);
    QCOMPARE(alert.rings.load(), 3);
}

// The first play still connecting while the beeps after it are asked, or
// done (late) before the second is asked: either way each beep comes after
// the one before's start with the gap they were asked with, not at once
// behind it nor sooner (the first 30 ms late and the second on time sound as
// one).
void TestSound::beepsKeepTheirGapsBehindASlowFirstPlay_data()
{
    QTest::addColumn<int>("gapMs");
    QTest::addColumn<int>("holdMs");
    QTest::newRow("held past all three") << 40 << 90;
    QTest::newRow("late, done before the second") << 100 << 30;
}

void TestSound::beepsKeepTheirGapsBehindASlowFirstPlay()
{
    QFETCH(int, gapMs);
    QFETCH(int, holdMs);
    Stub s = stub();
    *s.result = 0;
    s.hold->store(1);
    CountingSound alert;
    Clock::time_point asked[3];
    asked[0] = Clock::now();
    alert.sound.beep();
    for (int i = 1; i < 3; ++i) {
        if (holdMs < i * gapMs && s.hold->load()) {
            std::this_thread::sleep_until(asked[0] + milliseconds(holdMs));
            s.hold->store(0);
        }
        std::this_thread::sleep_until(asked[0] + i * milliseconds(gapMs));
        asked[i] = Clock::now();
        alert.sound.beep();
    }
    s.hold->store(0);
    alert.sound.waitUntilIdle();
    QCOMPARE(*s.plays, 3);
    // The gap they were asked with, which on a busy machine this thread may
    // have made a little shorter than meant (less a millisecond for the
    // moments read here and in beep() apart).
    const auto least = [&](int i) { return std::min<Clock::duration>(asked[i] - asked[i - 1], milliseconds(gapMs)) - 1ms; };
    expectGaps([&](int i) { return s.ended[i]; }, s.began, least, "beep %1 came %2 ms after the last");
}

// When a beep plays (simulated time, ms), the one before asked at 0.
void TestSound::aLateBeepKeepsItsSpacing_data()
{
    QTest::addColumn<int>("beforeStarted");
    QTest::addColumn<int>("asked");
    QTest::addColumn<int>("due");
    QTest::newRow("the one before on time") << 0 << 100 << 100;
    QTest::newRow("the one before 30 ms late (connecting)") << 30 << 100 << 130;
    QTest::newRow("the one before started after this was asked") << 250 << 100 << 350;
    QTest::newRow("asked closer than Apart") << 30 << 40 << 70;
    QTest::newRow("asked further apart than Apart") << 150 << 300 << 300;
    QTest::newRow("after a call given up") << 2000 << 1000 << 2100;
    QTest::newRow("the next return to work") << 450 << 148000 << 148000;
}

void TestSound::aLateBeepKeepsItsSpacing()
{
    QFETCH(int, beforeStarted);
    QFETCH(int, asked);
    QFETCH(int, due);
    const Clock::time_point zero;
    QCOMPARE(AlertSound::due(zero + milliseconds(asked), zero, zero + milliseconds(beforeStarted)),
             zero + milliseconds(due));
}

// Each beep plays as asked while the sound before it still rings (here one
// whose end comes only with the connection's, as a server tells it a long
// latency late): the server mixes them, and none is cut off.
void TestSound::noBeepWaitsForTheSoundBeforeToEnd()
{
    Stub s = stub();
    *s.result = 0;
    *s.soundMs = -1;
    {
        CountingSound alert;
        signalToWork(alert.sound);
        alert.sound.waitUntilIdle();
        QCOMPARE(*s.plays, 3);
        for (int i = 0; i < 3; ++i)
            QCOMPARE(s.soundEnded[i].load(), 0);
        QCOMPARE(*s.cancels, 0);
        QCOMPARE(alert.rings.load(), 0);
    }
    QCOMPARE(*s.contexts, 0);
    QVERIFY(s.soundEnded[2].load() != 0);
}

// A sound server that accepts and never answers holds the library's play
// for half a minute: the beeps ring the fallback on time, nothing new is
// tried while the call hangs, and the end does not wait for the call.
void TestSound::hangingPlayHoldsNeitherTheBeepsNorTheEnd()
{
    Stub s = stub();
    *s.result = 0;
    s.hold->store(1);
    {
        CountingSound alert(150ms);
        signalToWork(alert.sound);
        alert.sound.waitUntilIdle();
        QCOMPARE(alert.rings.load(), 3);
        QCOMPARE(*s.plays, 1);
        alert.sound.beep();
        alert.sound.waitUntilIdle();
        QCOMPARE(alert.rings.load(), 4);
        QCOMPARE(*s.plays, 1);
    }
    // Ended while the call still holds the library's context.
    QCOMPARE(*s.contexts, 1);
    s.hold->store(0);
    QTRY_COMPARE(*s.contexts, 0); // released once the call returned
}

// The server stopped across one return to work and running again by the
// next: the next one is heard, on a new connection.
void TestSound::theSoundComesBackOnceAHangingCallReturns()
{
    Stub s = stub();
    *s.result = 0;
    s.hold->store(1);
    CountingSound alert(150ms);
    signalToWork(alert.sound);
    alert.sound.waitUntilIdle();
    QCOMPARE(alert.rings.load(), 3);
    s.hold->store(0);
    QTRY_COMPARE(*s.contexts, 0); // the call left behind returned, and its connection ended
    signalToWork(alert.sound);
    alert.sound.waitUntilIdle();
    QCOMPARE(*s.plays, 4);
    QCOMPARE(alert.rings.load(), 3);
    QCOMPARE(*s.contexts, 1);
}

// A library whose play returns long after the sound started (a busy
// server) makes the beeps after it in the same return to work wait, but
// never the first beep of the next one.
void TestSound::lateStartsDoNotMakeTheNextReturnLate()
{
    Stub s = stub();
    *s.result = 0;
    *s.playMs = 60;
    CountingSound alert;
    for (int rest = 0; rest < 3; ++rest) {
        const long long asked = nanosecondsOf(Clock::now());
        signalToWork(alert.sound, 40ms);
        alert.sound.waitUntilIdle();
        const auto late = duration_cast<milliseconds>(nanoseconds(s.began[3 * rest] - asked));
        QVERIFY2(late <= 150ms, qPrintable(QStringLiteral("return %1: the first beep began %2 ms late")
                                               .arg(rest + 1)
                                               .arg(late.count())));
        std::this_thread::sleep_for(20ms);
    }
    QCOMPARE(*s.plays, 9);
}

// 200 returns to work 148 s apart (the cycle of 1 minute's work and rest),
// on simulated time, with a library that reports each start `late` (the
// moment its play returns), or only the run's first (connecting): every
// return's first beep plays when the fade-out ends, and the beeps after it
// start 100 ms after the one before's start, or as close after as the
// library's late starts allow.
void TestSound::everyReturnToWorkBeepsOnTime_data()
{
    QTest::addColumn<int>("lateMs");
    QTest::addColumn<int>("firstLateMs");
    QTest::newRow("on time") << 0 << 0;
    QTest::newRow("a busy server") << 30 << 30;
    QTest::newRow("as measured on a desktop") << 185 << 185;
    QTest::newRow("later than the three beeps") << 450 << 450;
    QTest::newRow("the run's first play connecting") << 0 << 250;
}

void TestSound::everyReturnToWorkBeepsOnTime()
{
    QFETCH(int, lateMs);
    QFETCH(int, firstLateMs);
    Clock::time_point lastAsked, lastStarted;
    for (int rest = 0; rest < 200; ++rest) {
        const Clock::time_point fadedOut = Clock::time_point() + rest * 148s;
        Clock::time_point began[3];
        for (int i = 0; i < 3; ++i) {
            const Clock::time_point asked = fadedOut + i * 100ms;
            began[i] = rest + i == 0 ? asked : AlertSound::due(asked, lastAsked, lastStarted);
            QVERIFY(began[i] >= asked);
            QVERIFY(rest + i == 0 || began[i] >= lastStarted); // one play at a time
            // Never sooner after the start before than asked: two sounds
            // that close run into one.
            QVERIFY(i == 0 || began[i] - lastStarted >= AlertSound::Apart);
            lastAsked = asked;
            lastStarted = began[i] + milliseconds(rest + i == 0 ? firstLateMs : lateMs);
        }
        const auto text = [&](const char *what, Clock::duration d) {
            return QStringLiteral("return %1: %2 %3 ms")
                .arg(rest + 1)
                .arg(QLatin1String(what))
                .arg(duration_cast<milliseconds>(d).count());
        };
        QVERIFY2(began[0] - fadedOut <= 150ms, qPrintable(text("the first beep came", began[0] - fadedOut)));
        const milliseconds late(rest == 0 ? std::max(lateMs, firstLateMs) : lateMs);
        for (int i = 1; i < 3; ++i)
            QVERIFY2(began[i] - began[i - 1] <= 100ms + late,
                     qPrintable(text("beeps apart by", began[i] - began[i - 1])));
    }
}

QTEST_MAIN(TestSound)
#include "tst_sound.moc"
