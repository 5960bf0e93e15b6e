// SPDX-License-Identifier: MIT
#include "colors.h"
#include "cycle_driver.h"

#include <QAction>
#include <QFile>
#include <QTest>

#include <array>
#include <bit>
#include <random>
#include <string>

// A long random run of the cycle through its real handlers: timer events in
// their scheduled order and out of it, the tray commands, the settings dialog
// closed with OK or Cancel (with tray commands arriving while it is open),
// and minimise and restore. After every event the cycle must still be sound.
//
// NOCTIVO_SOAK_SEED picks another sequence, NOCTIVO_SOAK_EVENTS another
// length; a failure names the seed and the last events that led to it.
class TestSoak : public QObject {
    Q_OBJECT
private slots:
    void randomEventsKeepTheCycleSound();
};

namespace {

constexpr uint32_t DefaultSeed = 20240611;
constexpr qint64 DefaultEvents = 1'000'000;
// The quiet runs that prove the cycle still moves on by itself.
constexpr qint64 QuietRunEvery = 5'000;

qint64 envNumber(const char *name, qint64 fallback)
{
    bool ok = false;
    const qint64 value = qEnvironmentVariable(name).toLongLong(&ok, 0);
    return ok ? value : fallback;
}

class Soak {
public:
    Soak(ProgramFixture &f, uint32_t seed) : f(f), d(f), random(seed) {}

    // One random event, and a description of it for the failure trail.
    void event()
    {
        TeyesForm &form = *f.form;
        const int roll = pick(0, 99'999);
        if (roll < 2'000) {
            // The clock fires before a fade step that was due: timers that
            // run late may come in either order.
            if (form.TimerForm.Enabled()) {
                note("early tick");
                f.tick();
                return;
            }
        } else if (roll < 4'000) {
            if (form.Timer_fade.Enabled()) {
                note("early fade step");
                f.fadeStep();
                return;
            }
        } else if (roll < 4'600) {
            command(form.AddMinItem, "Add");
            return;
        } else if (roll < 4'800) {
            command(form.ChangeStateItem, "Change State");
            return;
        } else if (roll < 5'000) {
            command(form.ResetStateItem, "Reset State");
            return;
        } else if (roll < 5'100) {
            note(Cycle.AppVisible ? "minimise" : "restore");
            toggleMinimised();
            return;
        } else if (roll < 5'600) {
            settings(pick(1, 2));
            return;
        }
        note("timer");
        d.step();
    }

    // Lets only the timers run until a rest has ended in a new working
    // period. A cycle takes at most W + R ticks plus the two fades, so a
    // generous bound on that tells a frozen cycle from a slow one.
    bool quietRun()
    {
        const int ticksBefore = d.ticks;
        const int limit = (Cycle.RepeatPerMin + Cycle.TimeoutMin) * 60 + 60;
        bool rested = Cycle.IsRelax;
        while (d.ticks - ticksBefore <= limit) {
            note("timer (quiet run)");
            d.step();
            ++events;
            if (!ok())
                return false;
            if (Cycle.IsRelax)
                rested = true;
            else if (rested)
                return true;
        }
        failure = QStringLiteral("the cycle did not come back to work within %1 ticks").arg(limit);
        return false;
    }

    // The invariants of the cycle; false with `failure` set when one breaks.
    bool ok()
    {
        const TeyesForm &form = *f.form;
        countTransitions();
        if (!f.reports.isEmpty())
            return fail(QStringLiteral("error report: ") + f.reports.join(QStringLiteral(" | ")));
        if (!form.TimerForm.Enabled())
            return fail(QStringLiteral("the clock is stopped"));
        if (!form.Visible())
            return fail(QStringLiteral("the overlay is hidden"));
        if (!Cycle.IsRelax) {
            const int32_t W = Cycle.RepeatPerMin * 60;
            if (Cycle.RelaxCounting)
                return fail(QStringLiteral("rest seconds count at work"));
            if (form.Timer_fade.Enabled())
                return fail(QStringLiteral("a fade runs at work"));
            if (Cycle.WorkSec < 0 || Cycle.WorkSec >= W)
                return fail(QStringLiteral("WorkSec %1 outside [0, %2)").arg(Cycle.WorkSec).arg(W));
            if (form.AlphaBlendValue() != 0)
                return fail(QStringLiteral("opacity %1 at work").arg(form.AlphaBlendValue()));
        } else {
            const int32_t R = Cycle.TimeoutMin * 60;
            if (Cycle.RelaxSec < 0 || Cycle.RelaxSec > R)
                return fail(QStringLiteral("RelaxSec %1 outside [0, %2]").arg(Cycle.RelaxSec).arg(R));
            if (Cycle.RelaxCounting && form.AlphaBlendValue() != MaxAlphaBlend)
                return fail(QStringLiteral("rest seconds count under opacity %1").arg(form.AlphaBlendValue()));
            // A veil that neither fades nor counts would stay up for good.
            if (form.AlphaBlendValue() > 0 && !Cycle.RelaxCounting && !form.Timer_fade.Enabled())
                return fail(QStringLiteral("the veil is stuck at opacity %1").arg(form.AlphaBlendValue()));
        }
        return true;
    }

    QString trail() const
    {
        QStringList lines;
        for (qint64 i = std::max<qint64>(0, events - qint64(recent.size())); i < events; ++i)
            lines << QStringLiteral("  %1: %2").arg(i).arg(QString::fromStdString(recent[i % recent.size()]));
        const TeyesForm &form = *f.form;
        lines << QStringLiteral("now: IsRelax %1, WorkSec %2, RelaxSec %3, RelaxCounting %4, opacity %5, fade %6, "
                                "W %7 s, R %8 s")
                     .arg(Cycle.IsRelax)
                     .arg(Cycle.WorkSec)
                     .arg(Cycle.RelaxSec)
                     .arg(Cycle.RelaxCounting)
                     .arg(form.AlphaBlendValue())
                     .arg(form.Timer_fade.Enabled() ? "on" : "off")
                     .arg(Cycle.RepeatPerMin * 60)
                     .arg(Cycle.TimeoutMin * 60);
        return lines.join(QLatin1Char('\n'));
    }

    ProgramFixture &f;
    CycleDriver d;
    std::mt19937 random;
    qint64 events = 0;
    QString failure;
    int rests = 0, works = 0, dialogsOk = 0, dialogsCancelled = 0;

private:
    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); }

    void note(const char *what) { recent[events % recent.size()] = what; }
    void noteMore(const char *what) { recent[events % recent.size()] += what; }

    bool fail(const QString &why)
    {
        failure = why;
        return false;
    }

    void countTransitions()
    {
        if (Cycle.IsRelax != wasRelax)
            ++(Cycle.IsRelax ? rests : works);
        wasRelax = Cycle.IsRelax;
    }

    // A tray command as the user gives it: a disabled item does nothing.
    void command(QAction *item, const char *what)
    {
        note(what);
        item->trigger();
        d.restartedClock();
    }

    void toggleMinimised()
    {
        if (Cycle.AppVisible)
            Application::NotifyMinimize();
        else
            Application::NotifyRestore();
    }

    // Opens the settings dialog from the tray, sets random values and closes
    // it; now and then tray commands come while it is open.
    void settings(int result)
    {
        TeyesForm &form = *f.form;
        if (!form.SettingsItem->isEnabled()) {
            note("Settings (disabled)");
            return;
        }
        note(result == 1 ? "Settings OK" : "Settings Cancel");
        // Mostly short periods so that rests come often; now and then the
        // whole range the dialog allows.
        const bool wide = pick(0, 19) == 0;
        const int repeat = wide ? pick(1, 60) : pick(1, 2);
        const int timeout = wide ? pick(1, 30) : pick(1, 2);
        const int add = pick(1, 5);
        const int32_t colour = std::bit_cast<int32_t>(uint32_t(random()));
        const int interruptions = pick(0, 3) == 0 ? pick(1, 3) : 0;
        f.answerSettings(result, [&] {
            TFormSettings &dialog = *f.settings;
            dialog.SpinRepeatPerMin->setValue(repeat);
            dialog.SpinTimeoutMin->setValue(timeout);
            dialog.SpinAddMin->setValue(add);
            dialog.ColorBackground->setButtonColor(colour);
            for (int i = 0; i < interruptions; ++i) {
                switch (pick(0, 3)) {
                case 0:
                    noteMore(", Add while open");
                    form.AddMinItem->trigger();
                    break;
                case 1:
                    noteMore(", Change State while open");
                    form.ChangeStateItem->trigger();
                    break;
                case 2:
                    noteMore(", Reset State while open");
                    form.ResetStateItem->trigger();
                    break;
                case 3:
                    noteMore(Cycle.AppVisible ? ", minimise while open" : ", restore while open");
                    toggleMinimised();
                    break;
                }
            }
        });
        form.SettingsItem->trigger();
        d.restartedClock();
        if (result != 1) {
            ++dialogsCancelled;
            return;
        }
        ++dialogsOk;
        // The values are in force and on disk.
        if (Cycle.RepeatPerMin != repeat || Cycle.TimeoutMin != timeout || Cycle.AddMin != add)
            fail(QStringLiteral("OK did not apply %1, %2, %3").arg(repeat).arg(timeout).arg(add));
        QFile file(SettingsFile);
        if (!file.open(QIODevice::ReadOnly))
            fail(QStringLiteral("no settings file after OK"));
        const QByteArray expected = colors::colorToString(colour) + "\r\n" + QByteArray::number(repeat) + "\r\n"
                                    + QByteArray::number(timeout) + "\r\n" + QByteArray::number(add) + "\r\n";
        if (file.readAll() != expected)
            fail(QStringLiteral("the settings file does not hold the values applied"));
    }

    std::array<std::string, 24> recent{};
    bool wasRelax = false;
};

} // namespace

void TestSoak::randomEventsKeepTheCycleSound()
{
    const auto seed = uint32_t(envNumber("NOCTIVO_SOAK_SEED", DefaultSeed));
    const qint64 total = envNumber("NOCTIVO_SOAK_EVENTS", DefaultEvents);

    ProgramFixture f;
    Soak soak(f, seed);
    Cycle.RepeatPerMin = 1;
    Cycle.TimeoutMin = 1;
    f.form->Show();
    // No settings file: the first tick opens the dialog by itself.
    f.answerSettings(1);
    soak.d.step();
    soak.d.restartedClock();
    QVERIFY(!Cycle.FirstStart);

    while (soak.events < total) {
        soak.event();
        ++soak.events;
        const bool sound = soak.ok() && (soak.events % QuietRunEvery != 0 || soak.quietRun());
        if (!sound || !soak.failure.isEmpty()) {
            QFAIL(qPrintable(QStringLiteral("seed %1, event %2: %3\nlast events:\n%4")
                                 .arg(seed)
                                 .arg(soak.events - 1)
                                 .arg(soak.failure, soak.trail())));
        }
    }

    qInfo("seed %u: %lld events, %d ticks, %d fade steps, %d rests, %d back to work, settings %d OK, %d cancelled",
          seed, soak.events, soak.d.ticks, soak.d.fadeSteps, soak.rests, soak.works, soak.dialogsOk,
          soak.dialogsCancelled);
    // A run that hardly ever rests would prove little.
    QVERIFY(soak.rests > total / 2000);
    QVERIFY(soak.works > total / 2000);
    QVERIFY(soak.dialogsOk > 0 && soak.dialogsCancelled > 0);
}

QTEST_MAIN(TestSoak)
#include "tst_soak.moc"
