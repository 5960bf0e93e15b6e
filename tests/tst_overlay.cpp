// SPDX-License-Identifier: MIT
// How the overlay reaches the screen: the pixels it paints at each strength of
// the veil, the layer it asks for, and where the progress goes when the
// application has no taskbar entry.

#include "platform/platform_choice.h"
#include "platform/wayland/wayland_platform.h"
#include "program_fixture.h"

#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QSystemTrayIcon>
#include <QTest>

namespace {

// As Qt composes it: into a transparent premultiplied image.
QImage rendered(QWidget *widget)
{
    QImage image(widget->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    widget->render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
    return image;
}

// One channel of an opaque pixel at alpha a, premultiplied.
int scaled(int channel, int a)
{
    return (channel * a + 127) / 255;
}

} // namespace

class TestOverlay : public QObject {
    Q_OBJECT
private slots:
    void veilPixels_data();
    void veilPixels();
    void strengthInPixels_data();
    void strengthInPixels();
    void labelPaintedOnceByTheForm();
    void labelScaledPerStep();
    void veilOfEachState_data();
    void veilOfEachState();
    void fullVeilOverBlack();
    void stayOnTopReachesThePlatform();
    void placedOnThePrimaryMonitor_data();
    void placedOnThePrimaryMonitor();
    void progressInTooltip_data();
    void progressInTooltip();
};

void TestOverlay::veilPixels_data()
{
    QTest::addColumn<int>("alpha");
    QTest::addColumn<bool>("compositor");
    QTest::addColumn<bool>("inPixels"); // the platform wants the strength in the pixels
    QTest::addColumn<int>("painted"); // the alpha the pixels carry

    QTest::newRow("invisible") << 0 << true << true << 0;
    QTest::newRow("fading") << 100 << true << true << 100;
    QTest::newRow("full veil") << 225 << true << true << 225;
    // Without a compositor alpha means nothing: the veil shows at full strength.
    QTest::newRow("fading, no compositor") << 100 << false << true << 255;
    // The compositor applies the strength to the whole window: the picture
    // stays opaque at every step, so a step repaints nothing.
    QTest::newRow("invisible, window opacity") << 0 << true << false << 255;
    QTest::newRow("fading, window opacity") << 100 << true << false << 255;
}

// Every pixel, the label's included, is the opaque picture (text over colour)
// scaled by the veil's alpha.
void TestOverlay::veilPixels()
{
    QFETCH(int, alpha);
    QFETCH(bool, compositor);
    QFETCH(bool, inPixels);
    QFETCH(int, painted);
    ProgramFixture f;
    f.fake->alphaInPixels = inPixels;
    f.form->Label1->setText(QStringLiteral("[||||......]"));
    f.form->Label1->adjustSize();
    f.form->setAlphaBlendValue(255);
    const QImage opaque = rendered(f.form.get());
    f.fake->compositor = compositor;
    f.form->setAlphaBlendValue(alpha);
    const QImage image = rendered(f.form.get());

    const QRgb background = opaque.pixel(2, 2);
    QCOMPARE(qAlpha(background), 255);
    QCOMPARE(background & 0xFFFFFF, 0x004040u); // the default colour, red 0, green 64, blue 64

    int worst = 0;
    for (int y = 0; y < image.height(); ++y) {
        const auto *want = reinterpret_cast<const QRgb *>(opaque.constScanLine(y));
        const auto *got = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            QCOMPARE(qAlpha(got[x]), painted);
            worst = std::max({worst, std::abs(qRed(got[x]) - scaled(qRed(want[x]), painted)),
                              std::abs(qGreen(got[x]) - scaled(qGreen(want[x]), painted)),
                              std::abs(qBlue(got[x]) - scaled(qBlue(want[x]), painted))});
        }
    }
    // Rounding in the raster engine's blending of the antialiased text edges.
    QVERIFY2(worst <= 2, qPrintable(QStringLiteral("off by %1").arg(worst)));
}

void TestOverlay::strengthInPixels_data()
{
    QTest::addColumn<QByteArray>("waylandDisplay");
    QTest::addColumn<QByteArray>("sessionType");
    QTest::addColumn<bool>("inPixels");

    // On X11 the X server fills the overlay at its strength (or Qt paints it
    // opaque where nothing composites): Qt never paints it at the strength.
    QTest::newRow("X11 session") << QByteArray() << QByteArray("x11") << false;
    QTest::newRow("X11, session type unknown") << QByteArray() << QByteArray() << false;
    // XWayland under GNOME's and wlroots' compositors ignores it.
    QTest::newRow("XWayland") << QByteArray("wayland-0") << QByteArray("wayland") << true;
    QTest::newRow("XWayland, no session type") << QByteArray("wayland-0") << QByteArray() << true;
    QTest::newRow("Wayland session type alone") << QByteArray() << QByteArray("wayland") << true;
}

// Which desktops take the veil's strength from the window and which need it
// in every pixel, as the backend chosen for Qt's xcb plugin tells.
void TestOverlay::strengthInPixels()
{
    SessionFacts facts;
    QFETCH(QByteArray, waylandDisplay);
    QFETCH(QByteArray, sessionType);
    facts.waylandDisplay = waylandDisplay;
    facts.sessionType = sessionType;
    facts.x11Display = ":0";
    const std::unique_ptr<Platform> x11 = createPlatform(Desktop::X11, facts);
    QTEST(x11->veilPainting() == VeilPainting::AtStrength, "inPixels");
    // Qt's own windows know no other way.
    QVERIFY(Platform().veilPainting() == VeilPainting::AtStrength);
}

// The label keeps its text, font and place but paints nothing itself: painted
// on top at full strength it would stand out of a faint veil.
void TestOverlay::labelPaintedOnceByTheForm()
{
    ProgramFixture f;
    f.form->setAlphaBlendValue(255);
    QImage own(f.form->Label1->size(), QImage::Format_ARGB32_Premultiplied);
    own.fill(Qt::transparent);
    f.form->Label1->render(&own, QPoint(), QRegion(), QWidget::RenderFlags());
    QCOMPARE(own, [&] {
        QImage empty(own.size(), own.format());
        empty.fill(Qt::transparent);
        return empty;
    }());

    // The form paints the label's text in the label's colour inside its rectangle.
    const QImage image = rendered(f.form.get());
    const QRgb text = qRgb(255, 191, 191);
    int textPixels = 0, outside = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixel(x, y) != text)
                continue;
            f.form->Label1->geometry().contains(x, y) ? ++textPixels : ++outside;
        }
    }
    QVERIFY(textPixels > 100);
    QCOMPARE(outside, 0);
}

// On Wayland the form draws the label's picture once at full strength and
// each step of a fade scales that picture: at every strength of both fades it must be
// the picture the form paints at that strength, the text's solid pixels
// exactly (the end-to-end checks find the text by its colour).
void TestOverlay::labelScaledPerStep()
{
    ProgramFixture f;
    f.fake->showsVeilItself = true;
    f.form->setFormSize(); // the whole label on the form
    f.form->Label1->setText(QStringLiteral("[||||......]"));
    f.form->Label1->adjustSize();
    const QRect area = f.form->Label1->geometry();
    f.form->setAlphaBlendValue(255);
    // The picture that the veil carries, against what the form paints itself.
    const QImage opaque = f.fake->veils.last().label;
    QCOMPARE(f.fake->veils.last().labelArea, area);
    QCOMPARE(opaque.size(), area.size());
    f.fake->showsVeilItself = false;
    const QRgb textColour = f.form->Label1->palette().color(QPalette::WindowText).rgb();

    QImage scaledPicture(opaque.size(), QImage::Format_ARGB32_Premultiplied);
    int worst = 0, solid = 0;
    QList<int> strengths;
    for (int a = 0; a <= MaxAlphaBlend; a += 2) // the fade-in's steps
        strengths << a;
    for (int a = MaxAlphaBlend; a > 0; a -= 5) // the fade-out's
        strengths << a;
    strengths << 255;
    for (int alpha : std::as_const(strengths)) {
        f.form->setAlphaBlendValue(alpha);
        const QImage painted = rendered(f.form.get()).copy(area);
        wayland_veil::atStrength(opaque, alpha, scaledPicture.bits());
        for (int y = 0; y < area.height(); ++y) {
            // Premultiplied values, as the compositor receives them.
            const auto *wants = reinterpret_cast<const QRgb *>(painted.constScanLine(y));
            const auto *gots = reinterpret_cast<const QRgb *>(scaledPicture.constScanLine(y));
            const auto *full = reinterpret_cast<const QRgb *>(opaque.constScanLine(y));
            for (int x = 0; x < area.width(); ++x) {
                const QRgb want = wants[x], got = gots[x];
                if (full[x] == textColour) {
                    ++solid;
                    if (got != want)
                        QFAIL(qPrintable(QStringLiteral("alpha %1: text pixel %2 where the form paints %3")
                                             .arg(alpha)
                                             .arg(got, 8, 16)
                                             .arg(want, 8, 16)));
                }
                worst = std::max({worst, std::abs(qAlpha(got) - qAlpha(want)), std::abs(qRed(got) - qRed(want)),
                                  std::abs(qGreen(got) - qGreen(want)), std::abs(qBlue(got) - qBlue(want))});
            }
        }
    }
    QVERIFY(solid > 100);
    // Rounding at the antialiased edges of the text.
    QVERIFY2(worst <= 2, qPrintable(QStringLiteral("off by %1").arg(worst)));
}

void TestOverlay::veilOfEachState_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<bool>("showsItself"); // the platform shows the label's picture itself
    QTest::addColumn<int>("strength");
    QTest::addColumn<bool>("onTop");
    QTest::addColumn<bool>("shown");
    QTest::addColumn<bool>("picture");

    QTest::newRow("at work") << "work" << true << 0 << false << true << false;
    QTest::newRow("rest waiting for its fade-in") << "rest" << true << 0 << true << true << false;
    QTest::newRow("fading in") << "fading" << true << 2 << true << true << true;
    QTest::newRow("fading in, Qt paints") << "fading" << false << 2 << true << true << false;
    QTest::newRow("veil up") << "up" << true << MaxAlphaBlend << true << true << true;
    QTest::newRow("veil up, minimised") << "minimised" << true << MaxAlphaBlend << true << false << true;
    // A fade that the dialog interrupted: hidden, not ended.
    QTest::newRow("settings open while fading in") << "settings" << true << 2 << true << false << true;
}

// The one picture that the form hands over for each state of the cycle.
void TestOverlay::veilOfEachState()
{
    QFETCH(QString, state);
    QFETCH(bool, showsItself);
    ProgramFixture f;
    f.fake->showsVeilItself = showsItself;
    Cycle.FirstStart = false;
    f.form->Show();
    if (state != QLatin1String("work"))
        f.form->ChangeStateItemClick(f.form->ChangeStateItem);
    if (state != QLatin1String("work") && state != QLatin1String("rest")) {
        f.tick();
        f.fadeStep();
    }
    if (state == QLatin1String("up") || state == QLatin1String("minimised")) {
        while (f.form->Timer_fade.Enabled())
            f.fadeStep();
    }
    if (state == QLatin1String("minimised"))
        Application::NotifyMinimize();
    Veil veil;
    if (state == QLatin1String("settings")) {
        f.answerSettings(2, [&] { veil = f.fake->veils.last(); });
        f.form->SettingsItemClick(f.form->SettingsItem);
    } else {
        veil = f.fake->veils.last();
    }
    QTEST(veil.strength, "strength");
    QTEST(veil.onTop, "onTop");
    QTEST(veil.shown, "shown");
    QCOMPARE(veil.color, QColor(0, 64, 64)); // the default colour and its complement
    QCOMPARE(veil.labelColor, QColor(255, 191, 191));
    QCOMPARE(veil.labelText, f.form->Label1->text());
    QCOMPARE(veil.labelArea, f.form->Label1->geometry());
    QTEST(!veil.label.isNull(), "picture");
    if (!veil.label.isNull()) {
        // Opaque, over the veil's colour, the text in the label's.
        QCOMPARE(veil.label.size(), veil.labelArea.size());
        QCOMPARE(veil.label.pixel(0, 0), QColor(0, 64, 64).rgba());
        int text = 0;
        for (int y = 0; y < veil.label.height(); ++y) {
            for (int x = 0; x < veil.label.width(); ++x)
                text += veil.label.pixel(x, y) == QColor(255, 191, 191).rgba();
        }
        QVERIFY(text > 100);
    }
}

// Composited over black, the full veil is the colour at 225/255.
void TestOverlay::fullVeilOverBlack()
{
    ProgramFixture f;
    f.form->setColor(0x2080F0); // red 240, green 128, blue 32
    f.form->setAlphaBlendValue(MaxAlphaBlend);
    QImage screen(f.form->size(), QImage::Format_RGB32);
    screen.fill(Qt::black);
    {
        QPainter painter(&screen);
        painter.drawImage(0, 0, rendered(f.form.get()));
    }
    QCOMPARE(screen.pixel(f.form->width() - 3, f.form->height() - 3), qRgb(212, 113, 28));
}

// A rest asks for the top-most band (the overlay layer), work for the ordinary one.
void TestOverlay::stayOnTopReachesThePlatform()
{
    ProgramFixture f;
    f.form->Show();
    f.fake->calls.clear();
    f.form->ChangeStateItemClick(f.form->ChangeStateItem);
    f.form->ChangeStateItemClick(f.form->ChangeStateItem);
    QCOMPARE(f.fake->calls.filter(QStringLiteral("top")), QStringList({"top 1", "top 0"}));
}

void TestOverlay::placedOnThePrimaryMonitor_data()
{
    QTest::addColumn<QRect>("monitor"); // the primary one
    QTest::addColumn<QRect>("workArea"); // as the desktop gives it
    QTest::addColumn<QRect>("overlay");

    QTest::newRow("one monitor, panel at the bottom")
        << QRect(0, 0, 1280, 800) << QRect(0, 0, 1280, 770) << QRect(0, 0, 1280, 770);
    QTest::newRow("one monitor, no panel")
        << QRect(0, 0, 1280, 800) << QRect(0, 0, 1280, 800) << QRect(0, 0, 1280, 800);
    // The veil starts at the monitor's corner: only the bottom is left free.
    QTest::newRow("one monitor, panel at the top")
        << QRect(0, 0, 1280, 800) << QRect(0, 30, 1280, 770) << QRect(0, 0, 1280, 800);
    // X11's work area spans every monitor of the X screen.
    QTest::newRow("primary on the right")
        << QRect(1280, 0, 1280, 800) << QRect(0, 0, 2560, 770) << QRect(1280, 0, 1280, 770);
    QTest::newRow("primary on the left, a taller one beside it")
        << QRect(0, 0, 1280, 800) << QRect(0, 0, 2560, 994) << QRect(0, 0, 1280, 800);
    QTest::newRow("primary below the other")
        << QRect(0, 800, 1280, 800) << QRect(0, 0, 1280, 1570) << QRect(0, 800, 1280, 770);
    QTest::newRow("primary above the other, panel on the lower one")
        << QRect(0, 0, 1920, 1080) << QRect(0, 0, 1920, 2130) << QRect(0, 0, 1920, 1080);
    QTest::newRow("primary left of the origin")
        << QRect(-1280, 0, 1280, 800) << QRect(-1280, 0, 2560, 770) << QRect(-1280, 0, 1280, 770);
    QTest::newRow("work area on another monitor only")
        << QRect(1280, 0, 1280, 800) << QRect(0, 0, 1280, 770) << QRect(1280, 0, 1280, 800);
    QTest::newRow("no work area known") << QRect(0, 0, 1920, 1080) << QRect() << QRect(0, 0, 1920, 1080);
}

void TestOverlay::placedOnThePrimaryMonitor()
{
    QFETCH(QRect, monitor);
    QFETCH(QRect, workArea);
    QFETCH(QRect, overlay);
    ProgramFixture f;
    f.fake->monitor = monitor;
    f.fake->workArea = workArea;
    f.form->setFormSize();
    QCOMPARE(f.form->geometry(), overlay);
}

void TestOverlay::progressInTooltip_data()
{
    QTest::addColumn<bool>("taskbarEntry");
    QTest::addColumn<bool>("appVisible");
    QTest::addColumn<QString>("tooltip");

    QTest::newRow("X11") << true << true << "Noctivo";
    QTest::newRow("Wayland") << false << true << "Noctivo\n[10 %]";
    QTest::newRow("Wayland, minimised") << false << false << "Noctivo\n[hidden] -Noctivo";
}

// Without a taskbar entry the title's text goes into the tooltip, under a
// first line that names the application; the title itself is kept either way.
void TestOverlay::progressInTooltip()
{
    QFETCH(bool, taskbarEntry);
    QFETCH(bool, appVisible);
    ProgramFixture f;
    f.fake->taskbarEntry = taskbarEntry;
    Cycle.AppVisible = appVisible;
    Cycle.FirstStart = false;
    Cycle.WorkSec = 90; // of 15 minutes: 10 %
    f.tick();
    QTEST(f.form->TrayIconUmbrix->toolTip(), "tooltip");
    QCOMPARE(Application::Title(), appVisible ? QStringLiteral("[10 %]") : QStringLiteral("[hidden] -Noctivo"));
}

QTEST_MAIN(TestOverlay)
#include "tst_overlay.moc"
