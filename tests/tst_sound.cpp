// SPDX-License-Identifier: MIT
#include "platform/alert_sound.h"

#include <QTest>
#include <atomic>
#include <chrono>
#include <dlfcn.h>
#include <thread>

// The beep through a stub of the sound library (found first through
// LD_LIBRARY_PATH), which counts its calls, can fail as without a sound
// server, can hold a play as the real one does while it connects, and ends
// each sound when the test says.
namespace {

struct Stub {
    int *plays, *cancels, *contexts, *result;
    std::atomic<int> *hold;
    long long *began, *ended;
    int *soundMs;
    std::atomic<long long> *soundEnded;
};

Stub stub()
{
    void *library = dlopen("libcanberra.so.0", RTLD_NOW);
    const auto sym = [library](const char *name) { return library ? dlsym(library, name) : nullptr; };
    Stub s{static_cast<int *>(sym("stub_play_calls")),
           static_cast<int *>(sym("stub_cancel_calls")),
           static_cast<int *>(sym("stub_contexts")),
           static_cast<int *>(sym("stub_play_result")),
           static_cast<std::atomic<int> *>(sym("stub_hold")),
           static_cast<long long *>(sym("stub_play_began")),
           static_cast<long long *>(sym("stub_play_ended")),
           static_cast<int *>(sym("stub_sound_ms")),
           static_cast<std::atomic<long long> *>(sym("stub_sound_ended"))};
    if (!s.plays || !s.ended || !s.soundEnded)
        qFatal("the stub sound library was not found first (LD_LIBRARY_PATH)");
    *s.plays = *s.cancels = 0;
    *s.result = -1;
    *s.soundMs = 0;
    s.hold->store(0);
    return s;
}

// Beeps 2 and 3 each began at least `least` after what ended before them
// (`before(i - 1)`, steady-clock nanoseconds); `what` takes the beep's number
// and the gap in ms.
template <class Before>
void expectGaps(Before before, const long long *began, std::chrono::milliseconds least, const char *what)
{
    using namespace std::chrono;
    for (int i = 1; i < 3; ++i) {
        const auto gap = nanoseconds(began[i] - before(i - 1));
        QVERIFY2(gap >= least,
                 qPrintable(QString::fromLatin1(what).arg(i + 1).arg(duration_cast<milliseconds>(gap).count())));
    }
}

// The beep as the platform makes it (an AlertSound whose fallback is the
// platform's own beep), with the fallback's rings counted.
struct CountingSound {
    std::atomic<int> rings{0};
    AlertSound sound{[this] { ++rings; }};
};

} // namespace

class TestSound : public QObject {
    Q_OBJECT
private slots:
    void failingSoundLibraryIsTriedOnce();
    void beepsPlayWithoutHoldingTheCaller();
    void beepsKeepTheirGapsBehindASlowFirstPlay();
    void eachBeepWaitsForTheOneBeforeToEnd();
    void aSoundThatDoesNotEndHoldsTheNextOnlyAWhile();
    void hangingPlayHoldsNeitherTheBeepsNorTheEnd();
};

void TestSound::failingSoundLibraryIsTriedOnce()
{
    Stub s = stub();
    CountingSound alert;
    for (int i = 0; i < 9; ++i)
        alert.sound.beep();
    alert.sound.waitUntilIdle();
    QCOMPARE(*s.plays, 1);
    QCOMPARE(*s.contexts, 0); // released at the failure
    QCOMPARE(alert.rings.load(), 9);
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

// The two beeps asked for while the first play still connects come after
// it with the gaps they were asked with, not at once behind it.
void TestSound::beepsKeepTheirGapsBehindASlowFirstPlay()
{
    using namespace std::chrono;
    Stub s = stub();
    *s.result = 0;
    s.hold->store(1);
    CountingSound alert;
    alert.sound.beep();
    std::this_thread::sleep_for(40ms);
    alert.sound.beep();
    std::this_thread::sleep_for(40ms);
    alert.sound.beep();
    s.hold->store(0);
    alert.sound.waitUntilIdle();
    QCOMPARE(*s.plays, 3);
    expectGaps([&](int i) { return s.ended[i]; }, s.began, 40ms, "beep %1 came %2 ms after the last");
}

// A sound longer than the gaps (the library tells when it ends) is let
// finish, and the next beep starts only after a moment of silence:
// otherwise three beeps are heard as one.
void TestSound::eachBeepWaitsForTheOneBeforeToEnd()
{
    using namespace std::chrono;
    Stub s = stub();
    *s.result = 0;
    *s.soundMs = 150;
    CountingSound alert;
    for (int i = 0; i < 3; ++i) {
        alert.sound.beep();
        std::this_thread::sleep_for(100ms);
    }
    alert.sound.waitUntilIdle();
    QCOMPARE(*s.plays, 3);
    QCOMPARE(*s.cancels, 0);
    expectGaps([&](int i) { return s.soundEnded[i].load(); }, s.began, 30ms,
               "beep %1 began %2 ms after the one before ended");
}

// A sound whose end is never told (a server that reports it late) holds the
// next beep a while past its time, and then the next one plays all the same.
void TestSound::aSoundThatDoesNotEndHoldsTheNextOnlyAWhile()
{
    Stub s = stub();
    *s.result = 0;
    *s.soundMs = -1;
    {
        CountingSound alert;
        for (int i = 0; i < 3; ++i)
            alert.sound.beep();
        alert.sound.waitUntilIdle();
        QCOMPARE(*s.plays, 3);
        QCOMPARE(*s.cancels, 0);
        QCOMPARE(alert.rings.load(), 0);
    }
    QCOMPARE(*s.contexts, 0);
}

// A sound server that accepts and never answers holds the library's play
// for half a minute: the beeps ring the fallback on time, the library is left
// alone from then on, and the end does not wait for the call.
void TestSound::hangingPlayHoldsNeitherTheBeepsNorTheEnd()
{
    using namespace std::chrono;
    Stub s = stub();
    *s.result = 0;
    s.hold->store(1);
    std::atomic<int> rings{0};
    {
        AlertSound sound([&] { ++rings; }, 150ms);
        for (int i = 0; i < 3; ++i) {
            sound.beep();
            std::this_thread::sleep_for(100ms);
        }
        sound.waitUntilIdle();
        QCOMPARE(rings.load(), 3);
        QCOMPARE(*s.plays, 1);
        sound.beep();
        sound.waitUntilIdle();
        QCOMPARE(rings.load(), 4);
        QCOMPARE(*s.plays, 1);
    }
    // Ended while the call still holds the library's context.
    QCOMPARE(*s.contexts, 1);
    s.hold->store(0);
    QTRY_COMPARE(*s.contexts, 0); // released once the call returned
}

QTEST_MAIN(TestSound)
#include "tst_sound.moc"
