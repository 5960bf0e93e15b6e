// SPDX-License-Identifier: MIT
#include "cycle_driver.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

// The one-second clock, the fades and the return-to-work signal, driven tick
// by tick and step by step on simulated time.
class TestCycle : public QObject {
    Q_OBJECT
private slots:
    void firstShowPreparesOnce();
    void wholeCycleFollowsTheTimeline();
    void fadeIn_data();
    void fadeIn();
    void fadeOut_data();
    void fadeOut();
    void endOfFadeOutRestoresForegroundThenBeeps();
    void minimisedCycleIsSilent();
    void anUnsafeInvisibleOverlayIsMappedOnlyUnderTheVeil_data();
    void anUnsafeInvisibleOverlayIsMappedOnlyUnderTheVeil();
    void restTicksRefitTheOverlayUntilTheCountStarts();
    void errorsEndAtTheBoundaryWithAFullStop();
    void errorReportShowsTheMessageAsPlainText();
    void errorReportCancelEndsTheProgram();
};

// The settings folder holds no file here, so these numbers are the built-in defaults. The test
// shows the form twice and tells the first showing from the second by counters and geometry that a
// repeated preparation would change.
void TestCycle::firstShowPreparesOnce()
{
    ProgramFixture f;
    QCOMPARE(f.form->Tag, 0);
    f.form->Show();
    QCOMPARE(f.form->Tag, 1);
    QCOMPARE(f.fake->overlayStyleCount, 1);
    QVERIFY(f.form->TimerForm.Enabled());
    QCOMPARE(f.form->geometry(), QRect(0, 0, 1280, 770));
    QCOMPARE(f.form->AlphaBlendValue(), 0);
    QCOMPARE(f.form->FormStyle(), fsNormal);
    // The label colour is 16777215 minus the overlay colour: 16777215 - 4210688 = 12566527. A new
    // default overlay colour changes this number too.
    QCOMPARE(f.form->LabelFontColor(), 12566527); // complements the default overlay colour
    QCOMPARE(Application::Title(), QStringLiteral("Noctivo"));
    QCOMPARE(f.form->Label1->text(), QStringLiteral("||||||||||"));
    QVERIFY(Cycle.FirstStart); // no settings file

    // Shown again (as after the settings dialog): nothing is redone.
    f.fake->workArea.setBottom(499);
    // The work area is now 500 pixels high and the clock is about to be switched off by hand, so a
    // second preparation would give itself away by a height of 500 or by a running clock.
    f.form->Hide();
    f.form->TimerForm.setEnabled(false);
    f.form->Show();
    QCOMPARE(f.fake->overlayStyleCount, 1);
    QCOMPARE(f.form->geometry().height(), 770);
    QVERIFY(!f.form->TimerForm.Enabled());
    QVERIFY(f.reports.isEmpty());
}

// Two full cycles run so that anything left over from the first, such as a counter not reset or a
// style not restored, shifts the second one off its expected ticks.
void TestCycle::wholeCycleFollowsTheTimeline()
{
    ProgramFixture f;
    CycleDriver d(f);
    Cycle.FirstStart = false;
    Cycle.RepeatPerMin = 2;
    Cycle.TimeoutMin = 1;
    // Both lengths are in seconds and follow from the settings above: 2 working minutes and 1 rest
    // minute. Change them together.
    const int W = 120, R = 60;
    f.form->Show();
    TeyesForm &form = *f.form;
    int maxRelax = 0;
    // Runs to an exact tick. The target is compared for equality, so the calls go in rising order.
    // The condition also records the highest RelaxSec seen on the way, which the end of the test
    // checks against R.
    const auto toTick = [&](int n) {
        QVERIFY(d.runUntil([&] {
            maxRelax = std::max(maxRelax, Cycle.RelaxSec);
            return d.ticks == n;
        }));
    };

    for (int cycle = 0; cycle < 2; ++cycle) {
        // A cycle takes the work, the rest and 28 ticks around the fades, here 120 + 60 + 28 =
        // 208, so the second cycle starts after tick 208 and its first tick is 209.
        const int base = cycle * (W + R + 28);
        toTick(base + 1);
        QCOMPARE(form.Label1->text(), QStringLiteral("[||||||||||]"));
        QCOMPARE(Application::Title(), QStringLiteral("[0 %]"));
        // Title and bar show the seconds completed before the tick, while WorkSec already includes
        // it: tick 1 shows 0 % and leaves WorkSec at 1, and tick 13 shows 12 seconds.
        QCOMPARE(Cycle.WorkSec, 1);

        // Work fills the bar from the left: 12 of 120 seconds is one tenth.
        toTick(base + 13);
        QCOMPARE(form.Label1->text(), QStringLiteral("[.|||||||||]"));
        QCOMPARE(Application::Title(), QStringLiteral("[10 %]"));

        toTick(base + W);
        // The last working tick shows 119 of 120 seconds, 99.17 %, cut down to 99.
        QCOMPARE(Application::Title(), QStringLiteral("[99 %]")); // never 100 % at work
        QVERIFY(Cycle.IsRelax);
        QCOMPARE(form.AlphaBlendValue(), 0);
        QCOMPARE(form.FormStyle(), fsNormal); // the overlay is first touched by the next tick

        toTick(base + W + 1);
        QCOMPARE(Application::Title(), QStringLiteral("[100 %]"));
        QVERIFY(form.Timer_fade.Enabled());
        QCOMPARE(form.Timer_fade.Interval(), 200);
        QCOMPARE(form.FormStyle(), fsSystemStayOnTop);
        QVERIFY(form.AddMinItem->isEnabled());

        // The fade-in began at tick W + 1 and needs 113 steps of 200 ms, 22.6 seconds. It is
        // therefore still running at tick W + 23 and done before W + 24, and the rest does not
        // count meanwhile.
        toTick(base + W + 23);
        QVERIFY(form.Timer_fade.Enabled());
        QCOMPARE(Cycle.RelaxSec, 0);
        QVERIFY(d.runUntil([&] { return !form.Timer_fade.Enabled(); }));
        QCOMPARE(d.ticks, base + W + 23); // the fade-in ends between two ticks
        QCOMPARE(form.AlphaBlendValue(), MaxAlphaBlend);
        QVERIFY(Cycle.RelaxCounting);
        QVERIFY(!form.AddMinItem->isEnabled());

        // The guard fires a second time: Add is offered for one fade step.
        toTick(base + W + 24);
        QCOMPARE(Cycle.RelaxSec, 1);
        QVERIFY(form.AddMinItem->isEnabled());
        QVERIFY(form.Timer_fade.Enabled());
        // The opacity is at its maximum already, so this single step finishes the repeated fade:
        // it stops the timer and disables Add again.
        d.step();
        QVERIFY(!form.AddMinItem->isEnabled());
        QVERIFY(!form.Timer_fade.Enabled());
        QCOMPARE(form.AlphaBlendValue(), MaxAlphaBlend);

        // The rest empties the bar from the right: 6 of 60 seconds gone.
        toTick(base + W + 24 + 6);
        QCOMPARE(form.Label1->text(), QStringLiteral("[|||||||||.]"));
        QCOMPARE(Application::Title(), QStringLiteral("[90 %]"));

        // RelaxSec became 1 at tick W + 24, so it reaches R at tick W + R + 23. The fade-out waits
        // for the tick after that, which shows the empty bar.
        toTick(base + W + R + 23);
        QCOMPARE(Cycle.RelaxSec, R);
        QVERIFY(!form.Timer_fade.Enabled());
        toTick(base + W + R + 24);
        QCOMPARE(Application::Title(), QStringLiteral("[0 %]"));
        QCOMPARE(form.Label1->text(), QStringLiteral("[..........]"));
        QVERIFY(form.Timer_fade.Enabled());
        QCOMPARE(form.Timer_fade.Interval(), 100);
        QVERIFY(!Cycle.RelaxCounting);

        const int beepsBefore = f.fake->beeps;
        // The fade-out takes 45 steps of 100 ms, 4.5 seconds from tick W + R + 24, so it ends
        // after tick W + R + 28 and before the next one. That is where the 28 in the cycle length
        // comes from.
        toTick(base + W + R + 28);
        QVERIFY(Cycle.IsRelax);
        QVERIFY(d.runUntil([&] { return !Cycle.IsRelax; }));
        QCOMPARE(d.ticks, base + W + R + 28);
        QCOMPARE(f.fake->beeps - beepsBefore, 3);
        QCOMPARE(Cycle.WorkSec, 0);
        QCOMPARE(form.AlphaBlendValue(), 0);
        QCOMPARE(form.FormStyle(), fsNormal);
        QVERIFY(!Cycle.RelaxCounting);
    }
    // The rest reached its full length and the count never ran past it, in either cycle.
    QCOMPARE(maxRelax, R);
    QVERIFY(f.reports.isEmpty());
}

// The fade-in adds 2 per step and stops at 225. From 0, 112 steps give 224 and the 113th is cut to
// 225; from 1 the sum meets 225 exactly after 112. Starting at 225 still takes one step, because
// the end is handled inside a step.
void TestCycle::fadeIn_data()
{
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("steps");
    QTest::newRow("from 0") << 0 << 113;
    QTest::newRow("from 1") << 1 << 112;
    QTest::newRow("from 222") << 222 << 2;
    QTest::newRow("from 223") << 223 << 1;
    QTest::newRow("from 225") << 225 << 1;
}

void TestCycle::fadeIn()
{
    QFETCH(int, start);
    ProgramFixture f;
    TeyesForm &form = *f.form;
    form.setAlphaBlendValue(start);
    // No tick has chosen a fade in this test, so the handler is connected by hand. Add is enabled
    // below so that its disabling at the end can be seen.
    form.Timer_fade.OnTimer = [&] { form.fadeFormToRelax(&form.Timer_fade); };
    form.Timer_fade.setEnabled(true);
    form.AddMinItem->setEnabled(true);
    int steps = 0;
    int last = start;
    // The bound of 1000 ends the loop if the fade never stops its timer; the step count then fails
    // the test.
    while (form.Timer_fade.Enabled() && steps < 1000) {
        f.fadeStep();
        ++steps;
        const int now = form.AlphaBlendValue();
        QVERIFY(now == last + 2 || now == MaxAlphaBlend);
        // The timer has to stop in the very step that reaches the maximum, not one step later.
        QVERIFY(now < MaxAlphaBlend || !form.Timer_fade.Enabled());
        last = now;
    }
    QTEST(steps, "steps");
    QCOMPARE(form.AlphaBlendValue(), MaxAlphaBlend);
    QVERIFY(!form.AddMinItem->isEnabled());
    QVERIFY(Cycle.RelaxCounting);
}

// The fade-out takes 5 off per step and stops at 0. From 225 that is exactly 45 steps; from 224,
// 44 steps leave 4 and the 45th is cut to 0; from 6 the values are 1 and 0.
void TestCycle::fadeOut_data()
{
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("steps");
    QTest::newRow("from 225") << 225 << 45;
    QTest::newRow("from 224") << 224 << 45;
    QTest::newRow("from 6") << 6 << 2;
    QTest::newRow("from 5") << 5 << 1;
    QTest::newRow("from 0") << 0 << 1;
}

void TestCycle::fadeOut()
{
    QFETCH(int, start);
    ProgramFixture f;
    TeyesForm &form = *f.form;
    Cycle.IsRelax = true;
    // Any value other than 0 will do: it shows that the end of the fade resets the working
    // seconds.
    Cycle.WorkSec = 77;
    form.setAlphaBlendValue(start);
    form.Timer_fade.OnTimer = [&] { form.fadeFormToWork(&form.Timer_fade); };
    form.Timer_fade.setEnabled(true);
    int steps = 0;
    int last = start;
    while (form.Timer_fade.Enabled() && steps < 1000) {
        f.fadeStep();
        ++steps;
        const int now = form.AlphaBlendValue();
        QCOMPARE(now, std::max(0, last - 5));
        last = now;
    }
    QTEST(steps, "steps");
    QVERIFY(!Cycle.IsRelax);
    QCOMPARE(Cycle.WorkSec, 0);
    QCOMPARE(f.fake->beeps, 3);
}

// An opacity of 5 puts the form one step before the end, so a single call runs the whole closing
// sequence. The order matters: the overlay is transparent and no longer top-most before another
// window is raised, and the beeps with their pauses come last.
void TestCycle::endOfFadeOutRestoresForegroundThenBeeps()
{
    ProgramFixture f;
    TeyesForm &form = *f.form;
    Cycle.IsRelax = true;
    form.setFormStyle(fsSystemStayOnTop);
    form.setAlphaBlendValue(5);
    // Dropping the log here leaves in it just what the fade step itself does, not the calls made
    // by the set-up.
    f.fake->calls.clear();
    form.fadeFormToWork(nullptr);
    const QStringList expected = {"alpha 0", "top 0", "raise 4660", "beep", "sleep 100", "beep", "sleep 100", "beep"};
    QCOMPARE(f.fake->calls, expected);
}

void TestCycle::minimisedCycleIsSilent()
{
    ProgramFixture f;
    CycleDriver d(f);
    Cycle.FirstStart = false;
    Cycle.RepeatPerMin = 1;
    Cycle.TimeoutMin = 1;
    f.form->Show();
    d.runUntil([&] { return d.ticks == 3; });
    const QString label = f.form->Label1->text();

    Application::NotifyMinimize();
    QVERIFY(!Cycle.AppVisible);
    QVERIFY(!f.form->isVisible());
    // At tick 10 the bar would show 9 of 60 seconds, 15 %, and so its first dot. The label staying
    // as it was at tick 3 proves that it is not redrawn while minimised.
    d.runUntil([&] { return d.ticks == 10; });
    QCOMPARE(Application::Title(), QStringLiteral("[hidden] -Noctivo"));
    QCOMPARE(f.form->Label1->text(), label);
    // A whole rest passes without a sound, and the cycle goes on unchanged.
    QVERIFY(d.runUntil([&] { return Cycle.IsRelax; }));
    QVERIFY(d.runUntil([&] { return !Cycle.IsRelax; }));
    // The same timeline as in the visible cycle: 60 seconds of work, 60 of rest and 28 ticks
    // around the fades.
    QCOMPARE(d.ticks, 60 + 60 + 28);
    QCOMPARE(f.fake->beeps, 0);

    Application::NotifyRestore();
    QVERIFY(Cycle.AppVisible);
    QVERIFY(f.form->isVisible());
    // Tick 150 is the second of the new working period, which began after tick 148. It shows 1 of
    // 60 seconds, 1.67 %, cut down to 1.
    d.runUntil([&] { return d.ticks == 150; });
    QCOMPARE(Application::Title(), QStringLiteral("[1 %]"));
    QCOMPARE(f.form->Label1->text(), QStringLiteral("[||||||||||]"));
}

void TestCycle::anUnsafeInvisibleOverlayIsMappedOnlyUnderTheVeil_data()
{
    QTest::addColumn<bool>("compositor");
    QTest::addColumn<bool>("clickThrough");
    QTest::newRow("no compositor") << false << true;
    // Through XWayland on GNOME: transparent, but it would catch the clicks.
    QTest::newRow("compositor that catches clicks") << true << false;
}

// While the opacity is 0 the form counts as shown but its window stays unmapped, unless the
// desktop has a compositor and lets clicks through. The window appears with the first visible step
// of the fade-in and goes again when the rest ends.
void TestCycle::anUnsafeInvisibleOverlayIsMappedOnlyUnderTheVeil()
{
    QFETCH(bool, compositor);
    QFETCH(bool, clickThrough);
    ProgramFixture f;
    CycleDriver d(f);
    f.fake->compositor = compositor;
    f.fake->clickThrough = clickThrough;
    Cycle.FirstStart = false;
    Cycle.RepeatPerMin = 1;
    f.form->Show();
    QVERIFY(!f.form->isVisible());
    QVERIFY(d.runUntil([&] { return f.form->AlphaBlendValue() > 0; }));
    QVERIFY(f.form->isVisible());
    QVERIFY(d.runUntil([&] { return !Cycle.IsRelax; }));
    QVERIFY(!f.form->isVisible());
    // For the row that catches clicks a compositor is present already, so the part about one
    // starting later does not apply.
    if (!clickThrough)
        return;

    // A compositor that starts later makes the invisible overlay safe to map.
    f.fake->setCompositor(true);
    QVERIFY(f.form->isVisible());
    // Losing the compositor during work has to unmap the window at once, without waiting for a
    // tick.
    f.fake->setCompositor(false);
    QVERIFY(!f.form->isVisible());
}

// Every rest tick with RelaxSec 0 lays the overlay over the work area anew, so
// a panel that came or went during the work period is respected by the veil;
// once the rest counts, the overlay stays as it is.
void TestCycle::restTicksRefitTheOverlayUntilTheCountStarts()
{
    ProgramFixture f;
    CycleDriver d(f);
    Cycle.FirstStart = false;
    Cycle.RepeatPerMin = 1;
    f.form->Show();
    QCOMPARE(f.form->geometry(), QRect(0, 0, 1280, 770));

    // A panel appears at work: nothing moves until the rest.
    f.fake->monitor = QRect(0, 0, 1024, 800);
    f.fake->workArea = QRect(0, 0, 1024, 740);
    QVERIFY(d.runUntil([] { return Cycle.IsRelax; }));
    QCOMPARE(f.form->geometry(), QRect(0, 0, 1280, 770));
    // The work ended at tick 60, but the overlay is first touched by tick 61, which starts the
    // fade-in and fits the geometry.
    d.runUntil([&] { return d.ticks == 61; });
    QCOMPARE(f.form->geometry(), QRect(0, 0, 1024, 740));

    // The panel goes during the fade-in: the next tick follows.
    f.fake->workArea.setBottom(799);
    d.runUntil([&] { return d.ticks == 62; });
    QCOMPARE(f.form->geometry(), QRect(0, 0, 1024, 800));

    // Once the rest counts, a change waits for the next rest.
    QVERIFY(d.runUntil([] { return Cycle.RelaxSec > 0; }));
    f.fake->workArea.setBottom(699);
    // Five ticks are taken from whatever tick the count began at, so this part does not depend on
    // the length of the fade-in.
    const int counting = d.ticks;
    d.runUntil([&] { return d.ticks == counting + 5; });
    QCOMPARE(f.form->geometry(), QRect(0, 0, 1024, 800));
}

// Guarded turns whatever is thrown into one report. It adds a full stop where the message has
// none, leaves an existing one alone, and has a fixed text for a thrown value that is not an
// EError.
void TestCycle::errorsEndAtTheBoundaryWithAFullStop()
{
    ProgramFixture f;
    Guarded([] { throw EError(QStringLiteral("Something failed")); });
    Guarded([] { throw EError(QStringLiteral("Ends with a stop.")); });
    Guarded([] { throw 42; });
    const QStringList expected = {"Something failed.", "Ends with a stop.", "Unknown error."};
    QCOMPARE(f.reports, expected);

    // A failing save inside the settings command is reported once, and the
    // cycle still runs with the overlay shown.
    SettingsFile = f.dir.filePath(QStringLiteral("missing/Noctivo.settings"));
    // The folder "missing" was never created, so writing the settings must fail. Reports are
    // cleared after the showing, so that the count below covers the command alone.
    f.form->Show();
    f.reports.clear();
    // The answer is queued first, because trigger() does not return until the modal dialog has
    // been closed.
    f.answerSettings(1);
    f.form->SettingsItem->trigger();
    QCOMPARE(f.reports.size(), 1);
    QCOMPARE(f.reports.first(), QStringLiteral("Unable to create file \"%1\".").arg(SettingsFile));
    QVERIFY(f.form->TimerForm.Enabled());
    QVERIFY(f.form->Visible());
}

namespace {

// Runs `answer` on the report box as soon as it shows.
void whenReportShows(std::function<void(QMessageBox *)> answer)
{
    // The zero timer fires once an event loop runs, which is the loop of the message box itself.
    // It has to be queued before the error is thrown, since the box blocks its caller.
    QTimer::singleShot(0, qApp, [answer] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        QVERIFY(box);
        answer(box);
    });
}

} // namespace

// The real report, not the test's recorder: settings lines are quoted in it,
// and markup in them is text.
void TestCycle::errorReportShowsTheMessageAsPlainText()
{
    ProgramFixture f;
    // An empty reporter replaces the recorder set by the fixture, so the message box really opens.
    Application::SetReporter({});
    Application::SetTitle(QStringLiteral("[42 %]"));
    QString title, text;
    // The start value differs from the expected PlainText, so the comparison below cannot pass
    // unless the box was read.
    Qt::TextFormat format = Qt::AutoText;
    QMessageBox::StandardButtons buttons;
    // The box is read while it is open and the values are copied out, because it is gone once
    // Guarded returns.
    whenReportShows([&](QMessageBox *box) {
        title = box->windowTitle();
        text = box->text();
        format = box->textFormat();
        buttons = box->standardButtons();
        box->button(QMessageBox::Ok)->click();
    });
    Guarded([] { throw EError(QStringLiteral("\"<b>clWhite</b><img src=\"x\">clBlue&lt;\" is bad")); });
    QCOMPARE(title, QStringLiteral("[42 %]"));
    QCOMPARE(text, QStringLiteral("\"<b>clWhite</b><img src=\"x\">clBlue&lt;\" is bad."));
    QCOMPARE(format, Qt::PlainText);
    QCOMPARE(buttons, QMessageBox::Ok | QMessageBox::Cancel);
}

void TestCycle::errorReportCancelEndsTheProgram()
{
    ProgramFixture f;
    Application::SetReporter({});
    // The error is raised from inside the running event loop, since a request to quit made before
    // exec() would have no effect. The inner timer then fires in the nested loop of the box and
    // presses Cancel.
    QTimer::singleShot(0, qApp, [] {
        whenReportShows([](QMessageBox *box) { box->button(QMessageBox::Cancel)->click(); });
        Guarded([] { throw EError(QStringLiteral("Unable to open file")); });
    });
    // exec() returns here because Cancel ended the loop; the exit code is 0 even though an error
    // led to it.
    QCOMPARE(QCoreApplication::exec(), 0);
}

QTEST_MAIN(TestCycle)
#include "tst_cycle.moc"
