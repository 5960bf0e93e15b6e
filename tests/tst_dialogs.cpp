// SPDX-License-Identifier: MIT
#include "colors.h"
#include "program_fixture.h"

#include <QAction>
#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QtTest>

#include <climits>

namespace {

// The points of the cycle at which a command can interrupt it; driveTo brings a fixture to each of
// them.
enum class Phase { Work, FadeIn, Veil, FadeOut };
// The ways a user can leave the settings dialog. Cancel and the close box have to come to the same
// result, but they take different paths through answer().
enum class Answer { Ok, Cancel, CloseBox };

// What a settings command may change in the running cycle.
struct CycleSnapshot {
    int32_t workSec, relaxSec;
    bool isRelax, relaxCounting;
    int alpha;
    TFormStyle style;
    bool fading;

    // The values are given in the order in which the members are declared, so a new member needs
    // its value at the same place here.
    static CycleSnapshot of(const TeyesForm &form)
    {
        return {Cycle.WorkSec,    Cycle.RelaxSec,           Cycle.IsRelax, Cycle.RelaxCounting, form.AlphaBlendValue(),
                form.FormStyle(), form.Timer_fade.Enabled()};
    }
    // The defaulted comparison takes in each member, so a field added to the snapshot is compared
    // without further work. toString below needs it added by hand.
    bool operator==(const CycleSnapshot &) const = default;
};

// QCOMPARE finds this overload by the argument's type and prints both snapshots when they differ.
// Qt Test frees the text with delete[], which is why it is copied with qstrdup.
char *toString(const CycleSnapshot &s)
{
    return qstrdup(QStringLiteral("work %1 relax %2 isRelax %3 counting %4 alpha %5 style %6 fading %7")
                       .arg(s.workSec)
                       .arg(s.relaxSec)
                       .arg(s.isRelax)
                       .arg(s.relaxCounting)
                       .arg(s.alpha)
                       .arg(s.style)
                       .arg(s.fading)
                       .toLatin1()
                       .constData());
}

// Start-up as the program does it (the overlay's first showing), then a cycle
// of one working and one rest minute driven by hand into the phase.
void driveTo(ProgramFixture &f, Phase phase)
{
    // The form is shown before the cycle values are set. Clearing FirstStart then keeps the first
    // tick from opening the settings dialog, which would wait for an answer.
    f.form->Show();
    Cycle.FirstStart = false;
    Cycle.RepeatPerMin = 1;
    Cycle.TimeoutMin = 1;
    // Steps a fade to its end. A full fade-in takes 113 steps and a fade-out 45, so 200 is room
    // enough, and the loop still ends if the timer is never stopped.
    const auto finishFade = [&f] {
        for (int i = 0; i < 200 && f.form->Timer_fade.Enabled(); ++i)
            f.fadeStep();
    };
    if (phase == Phase::Work) {
        // Half of the 60 working seconds, well away from both ends of the period.
        for (int i = 0; i < 30; ++i)
            f.tick();
        return;
    }
    // The work ends at the 60th tick and the 61st starts the fade-in. Ticks and fade steps are
    // driven separately here, so the opacity is still 0 afterwards.
    for (int i = 0; i < 61; ++i)
        f.tick();
    if (phase == Phase::FadeIn) {
        // Twenty steps of 2 bring the opacity to 40, clearly between invisible and the maximum.
        for (int i = 0; i < 20; ++i)
            f.fadeStep();
        return;
    }
    finishFade();
    f.tick(); // starts the fade-in once more; it ends at its first step
    finishFade();
    // The tick above counted the first second of the rest; nine more make RelaxSec 10.
    for (int i = 0; i < 9; ++i)
        f.tick();
    if (phase == Phase::Veil)
        return;
    // RelaxSec goes from 10 to 60 in 50 ticks, and the 51st starts the fade-out. The limit of 100
    // ends the loop if it never starts.
    for (int i = 0; i < 100 && !f.form->Timer_fade.Enabled(); ++i)
        f.tick();
    // Ten steps of 5 bring the opacity from 225 down to 175.
    for (int i = 0; i < 10; ++i)
        f.fadeStep();
}

// Closes the next modal settings dialog the way the user would with `answer`.
void answer(ProgramFixture &f, Answer how, std::function<void()> whileOpen)
{
    // OK and Cancel go through the fixture as the dialog results 1 and 2. The close box has no
    // result of its own to pass, so the dialog is closed as a window instead. Either way this must
    // be called before the dialog opens, because opening it blocks.
    if (how != Answer::CloseBox) {
        f.answerSettings(how == Answer::Ok ? 1 : 2, std::move(whileOpen));
        return;
    }
    QTimer::singleShot(0, f.settings.get(), [&f, whileOpen] {
        whileOpen();
        f.settings->close();
    });
}

// Runs `action` as soon as the next modal loop runs, then closes `dialog` with
// its close box, so that a test never waits for a person.
void whileModal(QDialog *dialog, std::function<void()> action)
{
    // The dialog is the context of the timer, so the action is dropped if the dialog is destroyed
    // before the timer fires. The action runs inside the modal loop and can therefore see and use
    // the open dialog.
    QTimer::singleShot(0, dialog, [dialog, action] {
        action();
        dialog->close();
    });
}

// Gives the bytes as they are, without changing line ends, so tests can check for \r\n. A file
// that cannot be opened and an empty one look the same here; tests that mean absence ask
// QFile::exists.
QByteArray fileContent(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The position of a control relative to its parent's client area: below the
// title and inside the frame for a group box.
QRect clientGeometry(const QWidget *widget)
{
    QRect r = widget->geometry();
    // Qt places children relative to the whole group box, including title and frame. Taking off
    // the corner of the contents area gives coordinates that do not depend on how high the style
    // draws the title.
    if (const auto *box = qobject_cast<const QGroupBox *>(widget->parentWidget()))
        r.translate(-box->contentsRect().topLeft());
    return r;
}

// The named control that has the keyboard focus (a spin edit's inner line edit
// counts as the spin edit).
QString focusedName(const QWidget *dialog)
{
    // Walks up from the focused widget to the first one with a name of its own. Qt names its inner
    // widgets with the prefix qt_, as for the line edit in a spin box, so these are passed over
    // and the spin box is found.
    for (QWidget *w = QApplication::focusWidget(); w && w != dialog; w = w->parentWidget()) {
        if (!w->objectName().isEmpty() && !w->objectName().startsWith(QLatin1String("qt_")))
            return w->objectName();
    }
    return {};
}

// Restores a replaceable hook at the end of a test.
template <class Hook>
struct HookGuard {
    // Keeps a reference to the hook and a copy of its value. Create the guard before replacing the
    // hook; the destructor then also restores it when a failed check leaves the test early, so
    // that the next test does not run with a lambda whose captures are gone.
    explicit HookGuard(Hook &hook) : hook(hook), saved(hook) {}
    ~HookGuard() { hook = saved; }
    Hook &hook;
    Hook saved;
};

// The smallest rectangle around all screens. With the two screens set up in main it is 3200 by
// 1080.
QRect desktopGeometry()
{
    QRect desktop;
    for (const QScreen *screen : QGuiApplication::screens())
        desktop |= screen->geometry();
    return desktop;
}

// Counts the openings of a dialog.
class ShowCounter : public QObject {
public:
    // Watches the widget without owning it. Show events of its child controls are not counted,
    // because the filter is installed on the watched widget alone.
    explicit ShowCounter(QWidget *watched) { watched->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Show)
            ++count;
        // Returning false passes the event on, so the dialog behaves as if it were not watched.
        return false;
    }
};

} // namespace

// Test tables store their cells by meta type, so addColumn and QFETCH need both enums declared.
// The macro has to stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Phase)
Q_DECLARE_METATYPE(Answer)

class TestDialogs : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    // The settings dialog on its own.
    void settingsFrame();
    void settingsGeometry_data();
    void settingsGeometry();
    void spinEdits_data();
    void spinEdits();
    void tabOrder();
    void picturesWaitForFirstShow();
    void dialogResults_data();
    void dialogResults();
    void keysKeepDialogOpen();
    void typedText_data();
    void typedText();
    void colourButton_data();
    void colourButton();
    void centredOnPrimaryScreen();

    // The settings command.
    void settingsCommand_data();
    void settingsCommand();
    void cancelledFadeGoesOn_data();
    void cancelledFadeGoesOn();
    void okAppliesEdits();
    void cancelDiscardsEdits();
    void valuesOutOfRange_data();
    void valuesOutOfRange();
    void firstStart_data();
    void firstStart();

    // The About dialog.
    void aboutLayout();
    void aboutCommand();
    void aboutAddress_data();
    void aboutAddress();
};

// Qt Test runs this before the other tests and skips them all if it fails. It guards against a run
// on some other screen set-up, where a dialog centred on the wrong area could still pass.
void TestDialogs::initTestCase()
{
    // The centring tests need the primary screen and the whole desktop to differ.
    QCOMPARE(QGuiApplication::screens().size(), 2);
    QVERIFY(QGuiApplication::primaryScreen()->geometry() != desktopGeometry());
}

// ---- The settings dialog on its own ----

void TestDialogs::settingsFrame()
{
    ProgramFixture f;
    TFormSettings *d = f.settings.get();
    QCOMPARE(d->windowTitle(), QStringLiteral("Settings"));
    // Equal minimum and maximum sizes are what keeps the user from resizing the dialog.
    QCOMPARE(d->minimumSize(), QSize(389, 226));
    QCOMPARE(d->maximumSize(), QSize(389, 226));
    const Qt::WindowFlags flags = d->windowFlags();
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    QVERIFY(!(flags & (Qt::WindowMaximizeButtonHint | Qt::WindowMinimizeButtonHint | Qt::WindowContextHelpButtonHint)));
    // The panel fills the rest of the fixed size: 389 - 2 * 3 = 383 wide and 226 - 2 * 3 = 220
    // high.
    QCOMPARE(d->Panel1->geometry(), QRect(3, 3, 383, 220)); // inside the dialog's border of 3

    QCOMPARE(d->GroupBox1->title(), QStringLiteral("Time (minutes):"));
    QCOMPARE(d->GroupBox2->title(), QStringLiteral("Background:"));
    QCOMPARE(d->BtnOK->text(), QStringLiteral("OK"));
    QCOMPARE(d->BtnCancel->text(), QStringLiteral("Cancel"));
    // This is the text before any command has run; the settings command replaces it with the
    // program's name.
    QCOMPARE(d->LabelAppName->text(), QStringLiteral("name"));
    QVERIFY(d->LabelAppName->font().bold());
    QCOMPARE(d->LabelAppName->font().pixelSize(), 17);
    QCOMPARE(d->Image1->toolTip(), QStringLiteral("Work On"));
    QCOMPARE(d->Image2->toolTip(), QStringLiteral("Work pause"));
    QCOMPARE(d->Image3->toolTip(), QStringLiteral("Work add"));
    QVERIFY(d->Image5->hasScaledContents());
    QVERIFY(d->Image3->hasScaledContents());

    // No button closes the dialog on Enter.
    for (QPushButton *button : d->findChildren<QPushButton *>()) {
        // Inside a QDialog, push buttons are auto-default unless told otherwise, and Enter then
        // clicks one of them. A button added later has to switch this off as well.
        QVERIFY2(!button->isDefault() && !button->autoDefault(), qPrintable(button->objectName()));
    }
    QCOMPARE(d->ColorBackground->cursor().shape(), Qt::PointingHandCursor);
    // 4210688 is 0x404000, the colour that the settings file writes as $00404000.
    QCOMPARE(d->ColorBackground->ButtonColor(), 4210688);
}

// Each row gives an object name, the name of the direct parent and the place in the parent's
// client area as clientGeometry computes it. For controls in the panel that is the plain geometry;
// for those in a group box the title and frame are taken off.
void TestDialogs::settingsGeometry_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QRect>("geometry");

    QTest::newRow("AppImage") << "AppImage"
                              << "Panel1" << QRect(8, 3, 32, 32);
    QTest::newRow("GroupBox2") << "GroupBox2"
                               << "Panel1" << QRect(5, 48, 120, 129);
    QTest::newRow("Image5") << "Image5"
                            << "GroupBox2" << QRect(6, 3, 100, 100);
    QTest::newRow("ColorBackground") << "ColorBackground"
                                     << "GroupBox2" << QRect(13, 11, 84, 59);
    QTest::newRow("GroupBox1") << "GroupBox1"
                               << "Panel1" << QRect(133, 48, 241, 129);
    QTest::newRow("Image1") << "Image1"
                            << "GroupBox1" << QRect(6, 8, 64, 64);
    QTest::newRow("Image2") << "Image2"
                            << "GroupBox1" << QRect(86, 8, 64, 64);
    QTest::newRow("Image3") << "Image3"
                            << "GroupBox1" << QRect(166, 8, 64, 64);
    QTest::newRow("SpinRepeatPerMin") << "SpinRepeatPerMin"
                                      << "GroupBox1" << QRect(19, 82, 40, 21);
    QTest::newRow("SpinTimeoutMin") << "SpinTimeoutMin"
                                    << "GroupBox1" << QRect(98, 82, 40, 21);
    QTest::newRow("SpinAddMin") << "SpinAddMin"
                                << "GroupBox1" << QRect(179, 82, 40, 21);
    QTest::newRow("BtnOK") << "BtnOK"
                           << "Panel1" << QRect(205, 184, 76, 28);
    QTest::newRow("BtnCancel") << "BtnCancel"
                               << "Panel1" << QRect(299, 184, 75, 28);
}

void TestDialogs::settingsGeometry()
{
    QFETCH(QString, name);
    QFETCH(QString, parent);
    QFETCH(QRect, geometry);

    ProgramFixture f;
    // The lookup goes by object name, so this also fails when a control is renamed or loses its
    // name.
    auto *widget = f.settings->findChild<QWidget *>(name);
    QVERIFY(widget);
    QCOMPARE(widget->parentWidget()->objectName(), parent);
    QCOMPARE(clientGeometry(widget), geometry);
    // Nothing is cut off by its group box or the panel.
    const QRect room = widget->parentWidget()->contentsRect();
    // Here the raw geometry is right, since contentsRect uses the same origin, the corner of the
    // whole parent. A style with a higher group title would show up as a control reaching out of
    // this room.
    QVERIFY2(room.contains(widget->geometry()), qPrintable(QStringLiteral("%1 in %2").arg(name, parent)));
    // The monitor picture lies under the colour button.
    if (name == QLatin1String("ColorBackground"))
        QVERIFY(f.settings->Image5->geometry().contains(widget->geometry()));
}

// The bounds are those the settings command relies on when it shows values from an edited file;
// valuesOutOfRange expects the same 60, 30 and 5 as upper limits.
void TestDialogs::spinEdits_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("minimum");
    QTest::addColumn<int>("maximum");
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("hint");

    QTest::newRow("SpinRepeatPerMin") << "SpinRepeatPerMin" << 1 << 60 << 10 << "Interval (minutes)";
    QTest::newRow("SpinTimeoutMin") << "SpinTimeoutMin" << 1 << 30 << 3 << "Timeout (minutes)";
    QTest::newRow("SpinAddMin") << "SpinAddMin" << 1 << 5 << 1 << "Add minutes";
}

void TestDialogs::spinEdits()
{
    QFETCH(QString, name);
    QFETCH(int, minimum);
    QFETCH(int, maximum);
    QFETCH(int, value);
    QFETCH(QString, hint);

    ProgramFixture f;
    auto *spin = f.settings->findChild<QSpinBox *>(name);
    QVERIFY(spin);
    QCOMPARE(spin->minimum(), minimum);
    QCOMPARE(spin->maximum(), maximum);
    QCOMPARE(spin->value(), value);
    QCOMPARE(spin->toolTip(), hint);
    // A value set from outside the range goes to the nearest bound at once.
    spin->setValue(maximum + 30);
    // For the interval, 60 + 30 = 90 is brought back to 60, and -4 below goes to 1.
    QCOMPARE(spin->value(), maximum);
    spin->setValue(-4);
    QCOMPARE(spin->value(), minimum);
}

void TestDialogs::tabOrder()
{
    ProgramFixture f;
    TFormSettings *d = f.settings.get();
    d->show();
    // Key events move the focus reliably only in an active window, so the test waits for
    // activation before the first Tab.
    QVERIFY(QTest::qWaitForWindowActive(d));
    d->SpinRepeatPerMin->setFocus();
    QStringList order{focusedName(d)};
    // Six Tabs visit the other five controls and then return to the first. The list therefore has
    // seven names, and an extra control that takes the focus would shift it.
    for (int i = 0; i < 6; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        order << focusedName(d);
    }
    d->hide();
    QCOMPARE(order, (QStringList{"SpinRepeatPerMin", "SpinTimeoutMin", "SpinAddMin", "ColorBackground", "BtnOK",
                                 "BtnCancel", "SpinRepeatPerMin"}));
}

void TestDialogs::picturesWaitForFirstShow()
{
    ProgramFixture f;
    TFormSettings *d = f.settings.get();
    // Most runs never open the dialogs: nothing native and no pictures yet.
    QVERIFY(!d->windowHandle());
    QVERIFY(!f.about->windowHandle());
    for (QLabel *image : {d->Image1, d->Image2, d->Image3, d->Image5})
        QVERIFY(image->pixmap().isNull());

    // The empty action makes this a plain open and close. It is queued first because ShowModal
    // does not return until the dialog has closed.
    whileModal(d, [] {});
    d->ShowModal();
    for (QLabel *image : {d->Image1, d->Image2, d->Image3, d->Image5}) {
        QVERIFY2(!image->pixmap().isNull(), qPrintable(image->objectName()));
        // The size is compared in device-independent units, so the check also holds on a screen
        // with a scale factor, where the pixmap has more pixels than the label.
        QCOMPARE(image->pixmap().deviceIndependentSize().toSize(), image->size());
    }
}

// The number in the first column selects a case of the switch in dialogResults. The second is the
// value ShowModal returns: 1 for OK and 2 for both Cancel and the close box.
void TestDialogs::dialogResults_data()
{
    QTest::addColumn<int>("how");
    QTest::addColumn<int>("result");

    QTest::newRow("OK button") << 0 << 1;
    QTest::newRow("Cancel button") << 1 << 2;
    QTest::newRow("close box") << 2 << 2;
    QTest::newRow("Space on the focused OK") << 4 << 1;
}

void TestDialogs::dialogResults()
{
    QFETCH(int, how);
    QFETCH(int, result);

    ProgramFixture f;
    TFormSettings *d = f.settings.get();
    bool closed = false;
    // The user's action is queued and runs inside the modal loop that ShowModal starts below.
    // Capturing closed by reference is fine because that loop ends before the function does.
    QTimer::singleShot(0, d, [d, how, &closed] {
        switch (how) {
        case 0:
            QTest::mouseClick(d->BtnOK, Qt::LeftButton);
            break;
        case 1:
            QTest::mouseClick(d->BtnCancel, Qt::LeftButton);
            break;
        case 2:
            d->close();
            break;
        case 4:
            d->BtnOK->setFocus();
            QTest::keyClick(d->BtnOK, Qt::Key_Space);
            break;
        }
        // Read before the fallback below. Without this flag, a click that did nothing on a Cancel
        // row would pass, since the fallback gives the same result 2.
        closed = !d->isVisible();
        if (!closed)
            d->done(2); // lets the test go on
    });
    QCOMPARE(d->ShowModal(), result);
    QVERIFY(closed);
    QVERIFY(!d->Showing());
}

// The dialog has neither a default nor a cancel button: Enter and Escape
// close nothing, wherever the focus is.
void TestDialogs::keysKeepDialogOpen()
{
    ProgramFixture f;
    TFormSettings *d = f.settings.get();
    QStringList closedBy;
    whileModal(d, [&] {
        // Sends one key and notes its description if the dialog vanished. The dialog is then shown
        // again, so one failing key does not hide the others, and the final comparison names all
        // that closed it.
        const auto press = [&](QWidget *target, Qt::Key key, const QString &what) {
            target->setFocus();
            QTest::keyClick(target, key);
            if (!d->isVisible()) {
                closedBy << what;
                d->show();
            }
        };
        press(d->SpinTimeoutMin, Qt::Key_Return, QStringLiteral("Return in a spin edit"));
        press(d->BtnOK, Qt::Key_Enter, QStringLiteral("Enter on OK"));
        press(d->SpinRepeatPerMin, Qt::Key_Escape, QStringLiteral("Escape in a spin edit"));
        press(d->BtnCancel, Qt::Key_Escape, QStringLiteral("Escape on Cancel"));
        press(d, Qt::Key_Escape, QStringLiteral("Escape on the dialog"));
    });
    QCOMPARE(d->ShowModal(), 2); // the close box
    QCOMPARE(closedBy, QStringList());
}

// The rows cover three rules: a number is rounded to a whole one, with halves going to the even
// neighbour, then brought into the range; characters that are no part of a number are not
// accepted; and input without any digit leaves the old value of 10.
void TestDialogs::typedText_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("value");

    // SpinRepeatPerMin: 1 to 60, holding 10 before the typing.
    QTest::newRow("in range") << "25" << 25;
    QTest::newRow("above the range") << "90" << 60;
    QTest::newRow("far above") << "99999999999" << 60;
    QTest::newRow("zero") << "0" << 1;
    QTest::newRow("negative") << "-7" << 1;
    // Both neighbours of 2.5 are equally near, and the even one, 2, is taken; in the next row 3.5
    // goes up to 4 by the same rule.
    QTest::newRow("half down to even") << "2.5" << 2;
    QTest::newRow("half up to even") << "3.5" << 4;
    QTest::newRow("fraction rounds down") << "7.3" << 7;
    QTest::newRow("fraction rounds up") << "7.7" << 8;
    QTest::newRow("fraction above the range") << "60.5" << 60;
    QTest::newRow("letters") << "abc" << 10;
    // The x is refused as it is typed, so the field holds 12 when Enter comes.
    QTest::newRow("letters among digits") << "1x2" << 12;
    QTest::newRow("nothing") << "" << 10;
    QTest::newRow("a sign alone") << "-" << 10;
    QTest::newRow("a point alone") << "." << 10;
}

// Typed as a user would, ended with Enter.
void TestDialogs::typedText()
{
    QFETCH(QString, typed);
    QFETCH(int, value);

    ProgramFixture f;
    QSpinBox *spin = f.settings->SpinRepeatPerMin;
    // Sets the known old value, which the next two lines remove from the field without committing
    // anything. The rows without a digit expect to get it back.
    spin->setValue(10);
    spin->selectAll();
    QTest::keyClick(spin, Qt::Key_Backspace);
    QTest::keyClicks(spin, typed);
    QTest::keyClick(spin, Qt::Key_Enter);
    QCOMPARE(spin->value(), value);
    // The text is checked as well as the value, because the field must not go on showing 90 when
    // the value has become 60.
    QCOMPARE(spin->text(), QString::number(value));
}

void TestDialogs::colourButton_data()
{
    QTest::addColumn<int>("before");
    QTest::addColumn<QColor>("picked");
    QTest::addColumn<int>("after");

    // A system colour has the highest bit set, so as an int it is negative. It has to pass through
    // the button unchanged as long as no new colour is picked.
    const int btnFace = int(0x8000000Fu);
    // The integer keeps red in its lowest byte and blue in the highest, the reverse of the usual
    // RRGGBB notation: red 0x12, green 0x34 and blue 0x56 give 0x563412.
    QTest::newRow("confirmed") << 4210688 << QColor(0x12, 0x34, 0x56) << 0x563412;
    // Black is the value 0 but a valid QColor. It must not be taken for a cancelled choice, which
    // is an invalid QColor as in the next row.
    QTest::newRow("black confirmed") << 4210688 << QColor(Qt::black) << 0;
    QTest::newRow("cancelled") << 4210688 << QColor() << 4210688;
    QTest::newRow("system colour kept on cancel") << btnFace << QColor() << btnFace;
    QTest::newRow("system colour replaced") << btnFace << QColor(Qt::white) << 0xFFFFFF;
}

void TestDialogs::colourButton()
{
    QFETCH(int, before);
    QFETCH(QColor, picked);
    QFETCH(int, after);

    ProgramFixture f;
    // The picker is a static hook shared by all colour buttons, so it is put back when the test
    // ends.
    HookGuard guard(TColorButton::ColorPicker);
    TColorButton *button = f.settings->ColorBackground;
    button->setButtonColor(before);
    QColor offered;
    QWidget *owner = nullptr;
    int calls = 0;
    // Stands in for the colour dialog: it records what it was offered and returns at once, so that
    // no modal window opens.
    TColorButton::ColorPicker = [&](const QColor &initial, QWidget *parent) {
        ++calls;
        offered = initial;
        owner = parent;
        return picked;
    };
    QTest::mouseClick(button, Qt::LeftButton);

    QCOMPARE(calls, 1);
    // The picker gets a real colour, not the stored integer. A system colour is first resolved
    // against the button's palette.
    QCOMPARE(offered, colors::toQColor(before, button->palette()));
    QCOMPARE(owner, f.settings.get());
    QCOMPARE(button->ButtonColor(), after);
    // The swatch shows the colour.
    const QImage shot = button->grab().toImage();
    // The middle of the button is taken to stay clear of its frame. For a cancelled system colour
    // this shows that the swatch is still drawn in the resolved colour.
    QCOMPARE(QColor(shot.pixel(shot.rect().center())), colors::toQColor(after, button->palette()));
}

void TestDialogs::centredOnPrimaryScreen()
{
    ProgramFixture f;
    TFormSettings *d = f.settings.get();
    const QPoint centre = QGuiApplication::primaryScreen()->geometry().center();
    for (int opening = 0; opening < 2; ++opening) {
        QPoint shown;
        // The position is read while the dialog is open, and from the frame, since the window with
        // its border is what gets centred.
        whileModal(d, [&] { shown = d->frameGeometry().center(); });
        d->ShowModal();
        // One pixel of difference is allowed, because the centre of a rectangle with an even side
        // is rounded.
        QVERIFY2((shown - centre).manhattanLength() <= 1, qPrintable(QStringLiteral("opening %1").arg(opening)));
        d->move(0, 0); // moved away by the user: it opens centred again
    }
    QCOMPARE(d->size(), QSize(389, 226));
}

// ---- The settings command ----

void TestDialogs::settingsCommand_data()
{
    QTest::addColumn<Phase>("phase");
    QTest::addColumn<Answer>("how");

    const std::pair<const char *, Phase> phases[] = {{"at work", Phase::Work},
                                                     {"fading in", Phase::FadeIn},
                                                     {"veil up", Phase::Veil},
                                                     {"fading out", Phase::FadeOut}};
    const std::pair<const char *, Answer> answers[] = {
        {"OK", Answer::Ok}, {"Cancel", Answer::Cancel}, {"close box", Answer::CloseBox}};
    // Crosses the four phases with the three answers, which gives twelve rows with names such as
    // "fading in, Cancel".
    for (const auto &[phaseName, phase] : phases) {
        for (const auto &[answerName, how] : answers)
            QTest::addRow("%s, %s", phaseName, answerName) << phase << how;
    }
}

void TestDialogs::settingsCommand()
{
    QFETCH(Phase, phase);
    QFETCH(Answer, how);

    ProgramFixture f;
    driveTo(f, phase);
    TeyesForm &form = *f.form;
    const CycleSnapshot before = CycleSnapshot::of(form);
    // These two checks make sure that driveTo really reached the phase; otherwise a row could pass
    // while testing some other point of the cycle.
    QCOMPARE(before.fading, phase == Phase::FadeIn || phase == Phase::FadeOut);
    QCOMPARE(before.style, phase == Phase::Work ? fsNormal : fsSystemStayOnTop);
    const int beeps = f.fake->beeps;

    // While the dialog shows: the cycle is stopped, the overlay hidden, the
    // dialog filled, and a second Settings command changes nothing.
    bool clockRan = true, fadeRan = true, overlayShown = true, secondChanged = true;
    QList<int> shown;
    QString name;
    bool hasIcon = false;
    // What is seen inside the dialog is stored in locals and checked after it has closed. A
    // failing check in here would leave this function alone, not the test.
    answer(f, how, [&] {
        clockRan = form.TimerForm.Enabled();
        fadeRan = form.Timer_fade.Enabled();
        overlayShown = form.Visible();
        shown = {f.settings->SpinRepeatPerMin->value(), f.settings->SpinTimeoutMin->value(),
                 f.settings->SpinAddMin->value(), f.settings->ColorBackground->ButtonColor()};
        name = f.settings->LabelAppName->text();
        hasIcon = !f.settings->AppImage->pixmap().isNull();
        const CycleSnapshot inside = CycleSnapshot::of(form);
        // The call is nested in the open dialog's own loop and has to return at once. If it opened
        // the dialog again, the rest of this function would wait for that.
        form.SettingsItemClick(form.SettingsItem);
        secondChanged = !(CycleSnapshot::of(form) == inside) || form.TimerForm.Enabled() || form.Visible();
    });
    // Returns when the answer queued above has closed the dialog, so all the locals are filled
    // from here on.
    form.SettingsItemClick(form.SettingsItem);

    QVERIFY(!clockRan);
    QVERIFY(!fadeRan);
    QVERIFY(!overlayShown);
    QVERIFY(!secondChanged);
    // Interval and rest are the one minute each set by driveTo; the added minute and the colour
    // are the defaults.
    QCOMPARE(shown, (QList<int>{1, 1, 1, 4210688}));
    QCOMPARE(name, AppName);
    QVERIFY(hasIcon);
    QVERIFY(f.reports.isEmpty());

    // Afterwards the clock runs and the overlay shows in either case.
    QVERIFY(form.TimerForm.Enabled());
    QVERIFY(form.Visible());
    QVERIFY(!Cycle.FirstStart);
    QCOMPARE(f.fake->beeps, beeps); // a rest ended by OK gives no return-to-work signal

    if (how == Answer::Ok) {
        // A fresh working period, not top-most, no fade, the file written.
        const CycleSnapshot fresh{0, 0, false, false, 0, fsNormal, false};
        // All phases lead to the same state. OK in the middle of a rest ends that rest and starts
        // the work from zero.
        QCOMPARE(CycleSnapshot::of(form), fresh);
        // Add, enabled by a fade-in that the dialog interrupted, would be
        // offered at work and do nothing.
        QVERIFY(!form.AddMinItem->isEnabled());
        // The file has four lines, each ended by \r\n: the colour, the working minutes, the rest
        // minutes and the minutes to add. Here 4210688 is written as $00404000.
        QCOMPARE(fileContent(SettingsFile), QByteArray("$00404000\r\n1\r\n1\r\n1\r\n"));
        f.tick();
        // One tick gives exactly 1, so the new period really starts at 0 and the tick does not
        // bring the old fade back.
        QCOMPARE(Cycle.WorkSec, 1);
        QVERIFY(!form.Timer_fade.Enabled());
    } else {
        // Nothing of the cycle changed; an interrupted fade runs again, and
        // the seconds with the dialog open were not counted.
        QCOMPARE(CycleSnapshot::of(form), before);
        QVERIFY(!QFile::exists(SettingsFile));
        // Add is enabled when a fade-in starts and disabled when it ends, so of the four phases
        // the fade-in is the one that offers it, and a cancelled dialog has to leave that as it
        // was.
        QCOMPARE(form.AddMinItem->isEnabled(), phase == Phase::FadeIn);
        if (phase == Phase::Work) {
            f.tick();
            QCOMPARE(Cycle.WorkSec, before.workSec + 1);
        } else if (phase == Phase::Veil) {
            f.tick();
            QCOMPARE(Cycle.RelaxSec, before.relaxSec + 1);
            // The rest goes on under the full veil; the interrupted count gains one second and no
            // new fade changes the opacity. How the two fades go on is the subject of
            // cancelledFadeGoesOn.
            QCOMPARE(form.AlphaBlendValue(), MaxAlphaBlend);
        }
    }
}

void TestDialogs::cancelledFadeGoesOn_data()
{
    QTest::addColumn<Phase>("phase");
    QTest::addColumn<int>("step");

    // The second column is the change in opacity made by one step: 2 up for the fade-in, 5 down
    // for the fade-out.
    QTest::newRow("fade-in") << Phase::FadeIn << 2;
    QTest::newRow("fade-out") << Phase::FadeOut << -5;
}

// The interrupted fade goes on from the opacity it had reached and ends as a
// fade that never was interrupted.
void TestDialogs::cancelledFadeGoesOn()
{
    QFETCH(Phase, phase);
    QFETCH(int, step);

    ProgramFixture f;
    driveTo(f, phase);
    TeyesForm &form = *f.form;
    const int alpha = form.AlphaBlendValue();
    // driveTo leaves the opacity at 40 in the fade-in and at 175 in the fade-out. Strictly between
    // the ends, a fade that restarted from the beginning would be noticed.
    QVERIFY(alpha > 0 && alpha < MaxAlphaBlend);
    f.answerSettings(2);
    form.SettingsItemClick(form.SettingsItem);
    QCOMPARE(form.FormStyle(), fsSystemStayOnTop);
    f.fadeStep();
    // From 40 the next value is 42 and from 175 it is 170, so no step is lost or doubled by the
    // interruption.
    QCOMPARE(form.AlphaBlendValue(), alpha + step);
    for (int i = 0; i < 200 && form.Timer_fade.Enabled(); ++i)
        f.fadeStep();
    if (phase == Phase::FadeIn) {
        QCOMPARE(form.AlphaBlendValue(), MaxAlphaBlend);
        QVERIFY(Cycle.RelaxCounting);
        QCOMPARE(form.FormStyle(), fsSystemStayOnTop);
    } else {
        QCOMPARE(form.AlphaBlendValue(), 0);
        QVERIFY(!Cycle.IsRelax);
        QCOMPARE(form.FormStyle(), fsNormal);
        // The return-to-work signal comes once, at the real end of the fade, and not when the
        // dialog stops or restarts it.
        QCOMPARE(f.fake->beeps, 3);
    }
}

void TestDialogs::okAppliesEdits()
{
    ProgramFixture f;
    driveTo(f, Phase::Work);
    HookGuard guard(TColorButton::ColorPicker);
    // Pure red is 255 in the program's integer form, as red is the lowest byte.
    TColorButton::ColorPicker = [](const QColor &, QWidget *) { return QColor(255, 0, 0); };
    TFormSettings *d = f.settings.get();
    // The edits are made inside the open dialog and the fixture then answers OK. Nothing is
    // changed in Cycle directly, so the new values can come only from the controls.
    f.answerSettings(1, [d] {
        d->SpinRepeatPerMin->setValue(20);
        d->SpinTimeoutMin->setValue(5);
        d->SpinAddMin->setValue(3);
        QTest::mouseClick(d->ColorBackground, Qt::LeftButton);
    });
    f.form->SettingsItemClick(f.form->SettingsItem);

    QCOMPARE(Cycle.RepeatPerMin, 20);
    QCOMPARE(Cycle.TimeoutMin, 5);
    QCOMPARE(Cycle.AddMin, 3);
    QCOMPARE(f.form->Color(), 255);
    // The label follows the new overlay colour at once, as its complement: 16777215 - 255 =
    // 16776960.
    QCOMPARE(f.form->LabelFontColor(), 16777215 - 255);
    QCOMPARE(f.form->AddMinItem->text(), QStringLiteral("Add 3 (minutes)"));
    // The colour line is taken from colorToString, so this test checks what is stored and in which
    // order, not how a colour is spelled.
    QCOMPARE(fileContent(SettingsFile), colors::colorToString(255) + "\r\n20\r\n5\r\n3\r\n");
}

// A cancelled dialog changes nothing, and its edits do not survive to the
// next opening.
void TestDialogs::cancelDiscardsEdits()
{
    ProgramFixture f;
    driveTo(f, Phase::Work);
    HookGuard guard(TColorButton::ColorPicker);
    TColorButton::ColorPicker = [](const QColor &, QWidget *) { return QColor(255, 0, 0); };
    TFormSettings *d = f.settings.get();
    // The caption is kept from before the command, since it contains the minutes to add and would
    // show a change that was applied in spite of Cancel.
    const QString caption = f.form->AddMinItem->text();
    f.answerSettings(2, [d] {
        d->SpinRepeatPerMin->setValue(20);
        d->SpinAddMin->setValue(3);
        QTest::mouseClick(d->ColorBackground, Qt::LeftButton);
    });
    f.form->SettingsItemClick(f.form->SettingsItem);
    QCOMPARE(Cycle.RepeatPerMin, 1);
    QCOMPARE(Cycle.AddMin, 1);
    QCOMPARE(f.form->Color(), 4210688);
    QCOMPARE(f.form->AddMinItem->text(), caption);

    QList<int> shown;
    // The second opening must fill the controls from the running values again. The dialog object
    // is the same one, so without that the 20, the 3 and the red would still stand in it.
    f.answerSettings(2, [&] {
        shown = {d->SpinRepeatPerMin->value(), d->SpinAddMin->value(), d->ColorBackground->ButtonColor()};
    });
    f.form->SettingsItemClick(f.form->SettingsItem);
    QCOMPARE(shown, (QList<int>{1, 1, 4210688}));
    QVERIFY(!QFile::exists(SettingsFile));
}

void TestDialogs::valuesOutOfRange_data()
{
    // Each list holds the working minutes, the rest minutes and the minutes to add, in that order.
    QTest::addColumn<QList<int>>("held");
    QTest::addColumn<QList<int>>("shown");

    // Each value meets its own upper bound: 90 becomes 60, 45 becomes 30 and 9 becomes 5.
    QTest::newRow("above") << QList<int>{90, 45, 9} << QList<int>{60, 30, 5};
    QTest::newRow("zero") << QList<int>{0, 0, 0} << QList<int>{1, 1, 1};
    // INT_MIN checks that even the lowest int goes to the lower bound of 1.
    QTest::newRow("negative") << QList<int>{-5, -1, INT_MIN} << QList<int>{1, 1, 1};
    QTest::newRow("mixed") << QList<int>{90, 3, 1} << QList<int>{60, 3, 1};
}

// Values from an edited file are shown as the nearest bound and stored so on OK.
void TestDialogs::valuesOutOfRange()
{
    QFETCH(QList<int>, held);
    QFETCH(QList<int>, shown);

    ProgramFixture f;
    f.form->Show();
    Cycle.FirstStart = false;
    // The values are put straight into Cycle, past the limits of the controls, as reading an
    // edited file could do. No tick runs with them before the dialog opens.
    Cycle.RepeatPerMin = held[0];
    Cycle.TimeoutMin = held[1];
    Cycle.AddMin = held[2];
    QList<int> seen;
    TFormSettings *d = f.settings.get();
    f.answerSettings(1, [&] {
        seen = {d->SpinRepeatPerMin->value(), d->SpinTimeoutMin->value(), d->SpinAddMin->value()};
    });
    f.form->SettingsItemClick(f.form->SettingsItem);
    QCOMPARE(seen, shown);
    // OK writes the bounded values back to the running cycle as well as to the file, so both agree
    // with what the user saw.
    QCOMPARE((QList<int>{Cycle.RepeatPerMin, Cycle.TimeoutMin, Cycle.AddMin}), shown);
    QCOMPARE(fileContent(SettingsFile), QByteArray("$00404000\r\n") + QByteArray::number(shown[0]) + "\r\n"
                                            + QByteArray::number(shown[1]) + "\r\n" + QByteArray::number(shown[2])
                                            + "\r\n");
}

void TestDialogs::firstStart_data()
{
    QTest::addColumn<int>("result");
    QTest::addColumn<bool>("written");

    QTest::newRow("cancelled") << 2 << false;
    QTest::newRow("confirmed") << 1 << true;
}

// Without a settings file the dialog opens by itself on the first tick, and
// never again in that run.
void TestDialogs::firstStart()
{
    QFETCH(int, result);
    QFETCH(bool, written);

    ProgramFixture f;
    f.form->Show();
    QVERIFY(Cycle.FirstStart);
    // The counter starts after the overlay was shown, and the check below makes sure the dialog
    // did not open before the first tick.
    ShowCounter openings(f.settings.get());
    QCOMPARE(openings.count, 0);

    // Queued before the tick, because the tick itself opens the dialog and does not return until
    // it is closed.
    f.answerSettings(result);
    f.tick();
    QCOMPARE(openings.count, 1);
    QVERIFY(!Cycle.FirstStart);
    // This holds for OK as well: the reset to a fresh working period comes before the second is
    // counted, so it gives 1 and not 0.
    QCOMPARE(Cycle.WorkSec, 1); // the tick that opened it still counted its second
    QCOMPARE(QFile::exists(SettingsFile), written);

    // Were it to open again, this answer would close it.
    f.answerSettings(2);
    for (int i = 0; i < 5; ++i)
        f.tick();
    // Lets whatever is still queued run while the fixture exists, and before the openings are
    // counted for the last time.
    QCoreApplication::processEvents();
    QCOMPARE(openings.count, 1);
    // One second from the tick with the dialog and five from the loop, so later ticks were not
    // held up.
    QCOMPARE(Cycle.WorkSec, 6);
}

// ---- The About dialog ----

void TestDialogs::aboutLayout()
{
    ProgramFixture f;
    TFormAbout *d = f.about.get();
    QCOMPARE(d->windowTitle(), QStringLiteral("About"));
    QCOMPARE(d->minimumSize(), QSize(282, 148));
    QCOMPARE(d->maximumSize(), QSize(282, 148));
    const Qt::WindowFlags flags = d->windowFlags();
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    QVERIFY(!(flags & (Qt::WindowMaximizeButtonHint | Qt::WindowMinimizeButtonHint | Qt::WindowContextHelpButtonHint)));
    QVERIFY(d->findChildren<QPushButton *>().isEmpty());

    d->show(); // the labels take their sizes when the dialog opens
    // The points are the top left corners inside the dialog. The sizes of the text labels depend
    // on the font, so those are checked just for fitting into the dialog.
    const std::pair<QLabel *, QPoint> places[] = {{d->Image1, {7, 5}},   {d->Label1, {50, 5}},  {d->Label2, {50, 27}},
                                                  {d->Label3, {50, 44}}, {d->Label4, {50, 61}}, {d->Label5, {50, 77}},
                                                  {d->Label6, {50, 120}}};
    for (const auto &[label, place] : places) {
        QCOMPARE(label->pos(), place);
        QVERIFY2(d->rect().contains(label->geometry()), qPrintable(label->objectName()));
        // Makes sure that each label carries an object name of its own; with a name used twice,
        // the search could return another label.
        QCOMPARE(d->findChild<QLabel *>(label->objectName()), label);
    }
    QCOMPARE(d->Image1->size(), QSize(32, 32));
    QVERIFY(d->Label1->font().bold());
    QCOMPARE(d->Label1->font().pixelSize(), 15);

    // The version comes from the one the build sets.
    QCOMPARE(d->Label2->text(), QStringLiteral("Version " NOCTIVO_VERSION));
    QVERIFY(d->Label3->text().contains(QLatin1String("Noctivo")));
    // Any year from 2000 to 2099 standing as a word of its own is accepted, so the test need not
    // change with the year.
    QVERIFY(d->Label3->text().contains(QRegularExpression(QStringLiteral("\\b20\\d\\d\\b"))));
    QCOMPARE(d->Label4->text(), QStringLiteral("Web site:"));
    QCOMPARE(d->Label6->text(), QStringLiteral("Resting eyes."));

    QCOMPARE(d->Label5->palette().color(QPalette::WindowText), QColor(Qt::blue));
    QVERIFY(d->Label5->font().underline());
    QCOMPARE(d->Label5->cursor().shape(), Qt::PointingHandCursor);
}

// The command fills the dialog; clicks on the address open it and leave the
// dialog open; a second About brings the open one forward; the cycle goes on.
void TestDialogs::aboutCommand()
{
    ProgramFixture f;
    // Opening an address is a static hook too. Replacing it keeps the test from starting a
    // browser, and the guard restores it.
    HookGuard guard(TFormAbout::OpenUrl);
    QList<QUrl> opened;
    TFormAbout::OpenUrl = [&opened](const QUrl &url) {
        opened << url;
        return false; // a failure is not looked at
    };
    TeyesForm &form = *f.form;
    TFormAbout *d = f.about.get();
    Cycle.FirstStart = false;
    // The overlay is not shown in this test, so the clock has to be started by hand for the check
    // that About leaves it running.
    form.TimerForm.setEnabled(true);

    QString name, address;
    bool hasIcon = false, openAfterClicks = false, openAfterSecond = false, clockRan = false;
    int workBefore = 0, workAfter = 0;
    QPoint shownCentre;
    whileModal(d, [&] {
        name = d->Label1->text();
        address = d->Label5->text();
        hasIcon = !d->Image1->pixmap().isNull();
        shownCentre = d->frameGeometry().center();
        QTest::mouseClick(d->Label5, Qt::LeftButton);
        QTest::mouseClick(d->Label5, Qt::LeftButton);
        openAfterClicks = d->isVisible();
        // A second command from inside the open dialog. It has to return without a modal loop of
        // its own, or the lines after it would not run while this dialog is open.
        form.AboutItemClick(form.AboutItem);
        openAfterSecond = d->isVisible();
        clockRan = form.TimerForm.Enabled();
        workBefore = Cycle.WorkSec;
        // A tick is driven by hand with the dialog still open. Unlike the settings dialog, About
        // does not stop the count, so WorkSec grows by 1.
        f.tick();
        workAfter = Cycle.WorkSec;
    });
    form.AboutItemClick(form.AboutItem);

    QCOMPARE(name, AppName);
    QCOMPARE(address, WebAddress);
    QVERIFY(hasIcon);
    // Two clicks give two calls, although the hook reported a failure for the first one.
    QCOMPARE(opened, (QList<QUrl>{QUrl(WebAddress), QUrl(WebAddress)}));
    QVERIFY(openAfterClicks);
    QVERIFY(openAfterSecond);
    QVERIFY(f.reports.isEmpty());
    QVERIFY(clockRan);
    QCOMPARE(workAfter, workBefore + 1);
    QVERIFY(!d->isVisible());
    // About is centred on the whole desktop, unlike the settings dialog, which uses the primary
    // screen. With the screens from main the two centres are far apart.
    QVERIFY((shownCentre - desktopGeometry().center()).manhattanLength() <= 1);
}

// An address is opened when its scheme is http or https, in any case of letters, and it names a
// host. The remaining rows each break one of these conditions or do not parse as an address.
void TestDialogs::aboutAddress_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("opens");

    QTest::newRow("https") << "https://noctivo.example.org/" << true;
    QTest::newRow("http with a path") << "http://example.org/noctivo?x=1" << true;
    QTest::newRow("scheme in capitals") << "HTTPS://example.org/" << true;
    QTest::newRow("ftp") << "ftp://example.org/" << false;
    QTest::newRow("file") << "file:///etc/passwd" << false;
    QTest::newRow("javascript") << "javascript:alert(1)" << false;
    QTest::newRow("mailto") << "mailto:someone@example.org" << false;
    QTest::newRow("no scheme") << "noctivo.example.org" << false;
    QTest::newRow("no host") << "https://" << false;
    // Without the slashes the name is read as a path, so the address has a valid scheme but no
    // host.
    QTest::newRow("http without slashes") << "http:example.org" << false;
    QTest::newRow("not a valid address") << "http://exa mple.org/" << false;
    QTest::newRow("empty") << "" << false;
}

void TestDialogs::aboutAddress()
{
    QFETCH(QString, address);
    QFETCH(bool, opens);

    ProgramFixture f;
    HookGuard guard(TFormAbout::OpenUrl);
    QList<QUrl> opened;
    TFormAbout::OpenUrl = [&opened](const QUrl &url) {
        opened << url;
        return true;
    };
    f.about->Label5->setText(address);
    // The handler is called directly with the text already replaced, so the dialog need not be
    // open and the address is read from the label at the time of the click.
    f.about->Label5Click(f.about->Label5);
    // For a refused address the hook must not be called at all; a call with an empty or altered
    // address would count as a failure too.
    QCOMPARE(opened.size(), opens ? 1 : 0);
    if (opens)
        QCOMPARE(opened.first(), QUrl(address));
}

// Two monitors side by side, the primary one the smaller, so that centring on
// the primary screen and on the whole desktop give different places.
int main(int argc, char **argv)
{
    // The folder with the screen description is removed when main returns, so it exists for the
    // whole run.
    QTemporaryDir config;
    const QString path = config.filePath(QStringLiteral("screens.json"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return 2;
    // A scale of 1 on both screens keeps the pixel sizes in the tests exact. The desktop is 1280 +
    // 1920 = 3200 wide and 1080 high, with its centre near (1600, 540), while the primary screen
    // has its centre near (640, 400).
    file.write(R"({"screens": [
        {"name": "primary", "x": 0, "y": 0, "width": 1280, "height": 800, "logicalDpi": 96, "dpr": 1},
        {"name": "second", "x": 1280, "y": 0, "width": 1920, "height": 1080, "logicalDpi": 96, "dpr": 1}]})");
    file.close();
    // The platform plugin reads this when QApplication is created, so it has to be set before
    // that, and the file must be closed by then to be complete on disk.
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QFile::encodeName(path));
    QApplication app(argc, argv);
    TestDialogs test;
    // The custom main replaces QTEST_MAIN, which would create the application before the screens
    // could be described.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_dialogs.moc"
