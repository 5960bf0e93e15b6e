// SPDX-License-Identifier: MIT
#include "cycle_driver.h"

#include <QAction>
#include <QDir>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTest>

// The tray menu: its items, their enabled states, and the commands that
// steer the rest cycle.
class TestCommands : public QObject {
    Q_OBJECT
private slots:
    void menuItemsInOrder();
    void commandsByState_data();
    void commandsByState();
    void addGrantsMinutesOfWork_data();
    void addGrantsMinutesOfWork();
    void stateCommandsWaitForTheSettingsDialog();
    void addWaitsForTheSettingsDialog();
    void minimiseAndRestoreSwitchItems();
    void quitEndsWithZeroAndWritesNothing();
};

void TestCommands::menuItemsInOrder()
{
    ProgramFixture f;
    emit f.form->PopupMenu1->aboutToShow(); // the pictures arrive as the menu opens
    const QList<QAction *> items = f.form->PopupMenu1->actions();
    QStringList names, captions;
    QList<bool> enabled;
    for (const QAction *item : items) {
        names << item->objectName();
        // A separator has no text of its own, so "-" marks its place and the captions line up with
        // the names.
        captions << (item->isSeparator() ? QStringLiteral("-") : item->text());
        enabled << item->isEnabled();
        QVERIFY(item->isSeparator() || !item->icon().pixmap(16).isNull());
    }
    QCOMPARE(names, QStringList({"SettingsItem", "MenuItem2", "AddMinItem", "ChangeStateItem", "ResetStateItem",
                                 "MenuItem1", "AboutItem", "QuitItem"}));
    QCOMPARE(captions,
             QStringList({"Settings", "-", "Add 1 (minutes)", "Change State", "Reset State", "-", "About", "Quit"}));
    // Only Add starts disabled, as the cycle begins at work and there is no rest to put off. The
    // two separators count as enabled.
    QCOMPARE(enabled, QList<bool>({true, true, false, true, true, true, true, true}));

    // Each item shows its own picture: the gear, the plus, the curved arrow,
    // the chasing arrows, the "i" and the power sign, all different.
    const QList<QPair<QAction *, const char *>> pictures = {
        {f.form->SettingsItem, "settings"}, {f.form->AddMinItem, "add"},  {f.form->ChangeStateItem, "change"},
        {f.form->ResetStateItem, "reset"},  {f.form->AboutItem, "about"}, {f.form->QuitItem, "quit"}};
    QList<QImage> seen;
    // Two checks per item: the picture equals the one registered under the expected name, and it
    // has not been seen before. The second catches two names that lead to the same picture, which
    // the first alone would pass.
    for (const auto &[item, name] : pictures) {
        const QImage shown = item->icon().pixmap(16).toImage();
        QVERIFY2(shown == Application::Picture(name).pixmap(16).toImage(), qPrintable(item->objectName()));
        QVERIFY2(!seen.contains(shown), qPrintable(item->objectName()));
        seen << shown;
    }
    QCOMPARE(f.form->TrayIconUmbrix->contextMenu(), f.form->PopupMenu1);
    QCOMPARE(f.form->TrayIconUmbrix->toolTip(), QStringLiteral("Noctivo"));
}

namespace {

// The points of the cycle at which the commands behave differently. A rest passes through the last
// three in this order, and its seconds are counted only while the veil is fully up.
enum class Phase { Work, FadingIn, VeilUp, FadingOut };

// Brings the cycle (15 minutes of work, 1 of rest) into a phase.
void reach(CycleDriver &d, Phase phase)
{
    TeyesForm &form = *d.f.form;
    switch (phase) {
    case Phase::Work:
        d.runUntil([&] { return d.ticks == 10; });
        break;
    case Phase::FadingIn:
        d.runUntil([&] { return form.AlphaBlendValue() >= 100; });
        break;
    case Phase::VeilUp:
        d.runUntil([&] { return Cycle.RelaxSec == 5; });
        break;
    case Phase::FadingOut:
        // Both halves are needed. The opacity is also below 200 while fading in, and RelaxSec
        // reaches 60, the whole minute of rest, before the veil has dropped that far.
        d.runUntil([&] { return Cycle.RelaxSec == 60 && form.AlphaBlendValue() < 200; });
        break;
    }
}

} // namespace

// Makes the enum usable as a test data column. The macro has to stand at global scope, so it comes
// after the unnamed namespace has closed.
Q_DECLARE_METATYPE(Phase)

void TestCommands::commandsByState_data()
{
    QTest::addColumn<Phase>("phase");
    QTest::addColumn<QString>("command");
    QTest::addColumn<bool>("relax");
    QTest::addColumn<int>("workSec"); // -1: as before
    QTest::addColumn<bool>("topMost");

    // Add works only during a rest; at work the ten seconds counted so far stay. During a rest it
    // returns to work with 840 seconds already counted, 15 * 60 less one minute, so that one
    // minute is left.
    QTest::newRow("Add at work") << Phase::Work << "Add" << false << 10 << false;
    QTest::newRow("Add fading in") << Phase::FadingIn << "Add" << false << 840 << false;
    QTest::newRow("Add veil up") << Phase::VeilUp << "Add" << false << 840 << false;
    QTest::newRow("Add fading out") << Phase::FadingOut << "Add" << false << 840 << false;
    // Change swaps work and rest: from work it keeps the seconds counted, and from a rest it
    // starts work at 0. Reset stays on the same side and begins it again, so a rest remains a rest
    // and its work seconds are not touched.
    QTest::newRow("Change at work") << Phase::Work << "Change" << true << 10 << true;
    QTest::newRow("Change fading in") << Phase::FadingIn << "Change" << false << 0 << false;
    QTest::newRow("Change veil up") << Phase::VeilUp << "Change" << false << 0 << false;
    QTest::newRow("Change fading out") << Phase::FadingOut << "Change" << false << 0 << false;
    QTest::newRow("Reset at work") << Phase::Work << "Reset" << false << 0 << false;
    QTest::newRow("Reset fading in") << Phase::FadingIn << "Reset" << true << -1 << true;
    QTest::newRow("Reset veil up") << Phase::VeilUp << "Reset" << true << -1 << true;
    QTest::newRow("Reset fading out") << Phase::FadingOut << "Reset" << true << -1 << true;
}

void TestCommands::commandsByState()
{
    QFETCH(Phase, phase);
    QFETCH(QString, command);
    QFETCH(bool, relax);
    QFETCH(int, workSec);
    ProgramFixture f;
    CycleDriver d(f);
    TeyesForm &form = *f.form;
    Cycle.FirstStart = false;
    // reach() waits for RelaxSec to arrive at 60 in the fading-out phase, which is the end of the
    // rest only when the rest lasts one minute.
    Cycle.TimeoutMin = 1;
    form.Show();
    reach(d, phase);
    // Taken after the phase is reached and before the command, for the rows that give -1 and
    // expect the work seconds unchanged.
    const int workBefore = Cycle.WorkSec;
    const int beeps = f.fake->beeps;

    QAction *item = command == "Add"      ? form.AddMinItem
                    : command == "Change" ? form.ChangeStateItem
                                          : form.ResetStateItem;
    item->setEnabled(true); // a person can only click an enabled item; the handler must not rely on it
    item->trigger();

    QCOMPARE(Cycle.IsRelax, relax);
    QCOMPARE(Cycle.WorkSec, workSec < 0 ? workBefore : workSec);
    QTEST(form.FormStyle() == fsSystemStayOnTop, "topMost");
    // This holds for the commands that leave a rest on as well: a restarted rest does not count
    // its seconds until its veil has faded in again.
    QVERIFY(!Cycle.RelaxCounting);
    QVERIFY(form.TimerForm.Enabled());
    QVERIFY(!form.Timer_fade.Enabled()); // no command starts a fade
    QCOMPARE(f.fake->beeps, beeps);
    // Add at work is the one case that changes nothing, and this test has just enabled the item
    // itself, so the item's state would prove nothing there.
    if (phase != Phase::Work || command != "Add") {
        QCOMPARE(form.AlphaBlendValue(), 0);
        QVERIFY(!form.AddMinItem->isEnabled());
        if (relax)
            QCOMPARE(Cycle.RelaxSec, 0);
    }

    // A rest that a command began or restarts fades in from 0 at the next tick.
    d.restartedClock();
    d.runUntil([&] { return d.ticks > 0 && (form.Timer_fade.Enabled() || !Cycle.IsRelax); }, 1);
    if (relax) {
        QVERIFY(form.Timer_fade.Enabled());
        QCOMPARE(form.Timer_fade.Interval(), 200);
        d.step();
        // One step of the new fade. Had it gone on from the veil that was interrupted, at 100 or
        // more in the fading-in row, the value would be far above 2.
        QCOMPARE(form.AlphaBlendValue(), 2);
    }
}

// Add sets the work seconds to the work period less the added minutes, but not below 0. 15/1 gives
// 900 - 60 = 840 and leaves 60 ticks. 1/5 would give 60 - 300 = -240, so it becomes 0 and the
// whole minute of work follows. A grant is thus never longer than one work period.
void TestCommands::addGrantsMinutesOfWork_data()
{
    QTest::addColumn<int>("repeat");
    QTest::addColumn<int>("add");
    QTest::addColumn<int>("workSec");
    QTest::addColumn<int>("ticksToRest");
    QTest::newRow("15/1") << 15 << 1 << 840 << 60;
    QTest::newRow("1/5") << 1 << 5 << 0 << 60;
    QTest::newRow("3/5") << 3 << 5 << 0 << 180;
    QTest::newRow("5/5") << 5 << 5 << 0 << 300;
}

void TestCommands::addGrantsMinutesOfWork()
{
    QFETCH(int, repeat);
    QFETCH(int, add);
    ProgramFixture f;
    CycleDriver d(f);
    Cycle.FirstStart = false;
    Cycle.RepeatPerMin = repeat;
    Cycle.AddMin = add;
    f.form->Show();
    // The item becomes enabled only once a rest is on, so this wait also brings the cycle to where
    // Add has an effect.
    QVERIFY(d.runUntil([&] { return f.form->AddMinItem->isEnabled(); }));
    f.form->AddMinItem->trigger();
    QTEST(Cycle.WorkSec, "workSec");
    QVERIFY(!f.form->AddMinItem->isEnabled());
    d.restartedClock();
    // Counted from here, so the ticks of the first work period and of the rest before Add do not
    // enter the result.
    const int start = d.ticks;
    QVERIFY(d.runUntil([&] { return Cycle.IsRelax; }));
    QTEST(d.ticks - start, "ticksToRest");
}

// While the settings dialog shows, Change State and Reset State change
// nothing at all; a cancelled dialog then resumes the rest as it was.
void TestCommands::stateCommandsWaitForTheSettingsDialog()
{
    ProgramFixture f;
    CycleDriver d(f);
    Cycle.FirstStart = false;
    Cycle.RepeatPerMin = 1;
    Cycle.TimeoutMin = 1;
    f.form->Show();
    QVERIFY(d.runUntil([&] { return Cycle.RelaxSec == 5; }));
    const CycleState before = Cycle;
    // Has to be queued before the dialog opens: the trigger below does not return until the dialog
    // is closed, and the dialog's own event loop runs this. Both commands are thus clicked while
    // it shows.
    f.answerSettings(2, [&] {
        f.form->ChangeStateItem->trigger();
        f.form->ResetStateItem->trigger();
    });
    f.form->SettingsItem->trigger();
    QCOMPARE(Cycle.IsRelax, before.IsRelax);
    QCOMPARE(Cycle.RelaxSec, before.RelaxSec);
    QVERIFY(Cycle.RelaxCounting);
    QCOMPARE(f.form->AlphaBlendValue(), MaxAlphaBlend);
    // The rest goes on and ends: the veil is not left up for good.
    d.restartedClock();
    QVERIFY(d.runUntil([&] { return !Cycle.IsRelax; }, 2000));
    QCOMPARE(f.form->AlphaBlendValue(), 0);
}

// A fade-in interrupted by the dialog resumes after Cancel; an Add clicked
// meanwhile must not leave that fade running at work.
void TestCommands::addWaitsForTheSettingsDialog()
{
    ProgramFixture f;
    CycleDriver d(f);
    Cycle.FirstStart = false;
    Cycle.RepeatPerMin = 1;
    f.form->Show();
    // Stops part of the way through the fade-in, before the rest has begun to count.
    QVERIFY(d.runUntil([&] { return f.form->AlphaBlendValue() >= 50; }));
    f.answerSettings(2, [&] {
        // A disabled action ignores trigger(), so without this the handler would not run and the
        // test would pass without checking it.
        f.form->AddMinItem->setEnabled(true);
        f.form->AddMinItem->trigger();
    });
    f.form->SettingsItem->trigger();
    // An Add that was carried out would have gone back to work, stopped the fade and taken the
    // window off the top, as the rows of commandsByState expect.
    QVERIFY(Cycle.IsRelax);
    QVERIFY(f.form->Timer_fade.Enabled());
    QCOMPARE(f.form->FormStyle(), fsSystemStayOnTop);
    QVERIFY(d.runUntil([&] { return Cycle.RelaxCounting; }, 1000));
    QCOMPARE(f.form->AlphaBlendValue(), MaxAlphaBlend);
}

void TestCommands::minimiseAndRestoreSwitchItems()
{
    ProgramFixture f;
    TeyesForm &form = *f.form;
    form.Show();
    // Add starts disabled, so it is enabled here to make a change by the minimise handler visible.
    form.AddMinItem->setEnabled(true);
    Application::NotifyMinimize();
    QVERIFY(!Cycle.AppVisible);
    QVERIFY(!form.SettingsItem->isEnabled());
    QVERIFY(!form.ChangeStateItem->isEnabled());
    QVERIFY(!form.ResetStateItem->isEnabled());
    QVERIFY(form.AddMinItem->isEnabled()); // not touched
    QVERIFY(form.AboutItem->isEnabled());
    QVERIFY(form.QuitItem->isEnabled());
    QVERIFY(!form.isVisible());
    Application::NotifyRestore();
    QVERIFY(Cycle.AppVisible);
    QVERIFY(form.SettingsItem->isEnabled());
    QVERIFY(form.ChangeStateItem->isEnabled());
    QVERIFY(form.ResetStateItem->isEnabled());
    QVERIFY(form.isVisible());
}

void TestCommands::quitEndsWithZeroAndWritesNothing()
{
    ProgramFixture f;
    f.form->Show();
    // Queued first because exec() blocks: the click arrives once the event loop is running, where
    // quitting can end it.
    QTimer::singleShot(0, f.form.get(), [&] { f.form->QuitItem->trigger(); });
    QCOMPARE(QCoreApplication::exec(), 0);
    // The fixture places the settings file in this folder, so an empty folder shows that quitting
    // did not save.
    QVERIFY(QDir(f.dir.path()).isEmpty());
}

QTEST_MAIN(TestCommands)
#include "tst_commands.moc"
