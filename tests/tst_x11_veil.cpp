// SPDX-License-Identifier: MIT
// What the X11 backend computes without an X server: the overlay's pixels at
// a strength, the work area that the docks leave where the window manager
// publishes none, and the veil's shape around our own windows.
#include "platform/x11/x11_own_windows.h"
#include "platform/x11/x11_platform.h"

#include <QImage>
#include <QRegion>
#include <QTest>

using Struts = std::vector<Strut>;
Q_DECLARE_METATYPE(Struts)
using Rects = std::vector<QRect>;
Q_DECLARE_METATYPE(Rects)

class TestX11Veil : public QObject {
    Q_OBJECT
private slots:
    void pixel_data();
    void pixel();
    void labelAtStrength();
    void workArea_data();
    void workArea();
    void veilShape_data();
    void veilShape();
};

void TestX11Veil::pixel_data()
{
    QTest::addColumn<QColor>("colour");
    QTest::addColumn<int>("strength");
    QTest::addColumn<int>("depth");
    QTest::addColumn<uint>("pixel");

    // The scenarios' veil, #004040, at its full strength: what a compositor
    // lays over white as #1E5656.
    QTest::newRow("ARGB, full veil") << QColor(0, 64, 64) << 225 << 32 << 0xe1003838u;
    QTest::newRow("ARGB, invisible") << QColor(0, 64, 64) << 0 << 32 << 0x00000000u;
    QTest::newRow("ARGB, opaque") << QColor(10, 200, 255) << 255 << 32 << 0xff0ac8ffu;
    QTest::newRow("ARGB, black half") << QColor(0, 0, 0) << 128 << 32 << 0x80000000u;
    // No alpha bits: the colour opaque, whatever the strength.
    QTest::newRow("24-bit, fading") << QColor(0, 64, 64) << 100 << 24 << 0x00004040u;
    QTest::newRow("24-bit, invisible") << QColor(0, 64, 64) << 0 << 24 << 0x00004040u;
}

void TestX11Veil::pixel()
{
    QFETCH(QColor, colour);
    QFETCH(int, strength);
    QFETCH(int, depth);
    QTEST(veilPixel(colour, strength, 0xff0000, 0xff00, 0xff, uint8_t(depth)), "pixel");
}

// Every channel of the label's picture, alpha included, scaled by the
// strength: premultiplied, as the window's pixels are.
void TestX11Veil::labelAtStrength()
{
    QImage label(4, 2, QImage::Format_ARGB32_Premultiplied);
    label.fill(QColor(0, 64, 64));
    label.setPixel(1, 0, qRgb(255, 255, 255));
    label.setPixel(2, 1, qRgb(200, 100, 0));
    for (const int strength : {0, 1, 100, 225, 254}) {
        const QImage faded = ::labelAtStrength(label, strength);
        QCOMPARE(faded.size(), label.size());
        for (int y = 0; y < label.height(); ++y) {
            for (int x = 0; x < label.width(); ++x) {
                const QRgb in = label.pixel(x, y);
                const auto want = [strength](int v) { return (v * strength + 127) / 255; };
                const QRgb out = reinterpret_cast<const QRgb *>(faded.constScanLine(y))[x];
                QCOMPARE(qAlpha(out), want(255));
                QCOMPARE(qRed(out), want(qRed(in)));
                QCOMPARE(qGreen(out), want(qGreen(in)));
                QCOMPARE(qBlue(out), want(qBlue(in)));
            }
        }
    }
    // At full strength the picture is sent as it is.
    QCOMPARE(::labelAtStrength(label, 255).cacheKey(), label.cacheKey());
}

void TestX11Veil::workArea_data()
{
    QTest::addColumn<QSize>("screen");
    QTest::addColumn<QRect>("monitor");
    QTest::addColumn<Struts>("struts");
    QTest::addColumn<QRect>("area");

    const QSize screen(1280, 800);
    const QRect whole(0, 0, 1280, 800);
    Strut i3bar; // i3bar at the bottom: _NET_WM_STRUT_PARTIAL 0,0,0,20,...,0,1279
    i3bar.bottom = 20;
    i3bar.bottomEndX = 1279;
    Strut polybar; // polybar at the top
    polybar.top = 27;
    polybar.topEndX = 1279;
    Strut oldDock; // _NET_WM_STRUT alone: the whole edge
    oldDock.left = 48;
    Strut tint2Right;
    tint2Right.right = 40;
    tint2Right.rightStartY = 0;
    tint2Right.rightEndY = 799;

    QTest::newRow("no docks") << screen << whole << Struts{} << whole;
    QTest::newRow("i3bar at the bottom") << screen << whole << Struts{i3bar} << QRect(0, 0, 1280, 780);
    QTest::newRow("bars at the top and the bottom")
        << screen << whole << Struts{i3bar, polybar} << QRect(0, 27, 1280, 753);
    QTest::newRow("a dock of _NET_WM_STRUT") << screen << whole << Struts{oldDock} << QRect(48, 0, 1232, 800);
    QTest::newRow("a panel on the right") << screen << whole << Struts{tint2Right} << QRect(0, 0, 1240, 800);
    QTest::newRow("the thickest of two at one edge") << screen << whole
                                                     << Struts{i3bar,
                                                               [] {
                                                                   Strut s;
                                                                   s.bottom = 30;
                                                                   s.bottomEndX = 1279;
                                                                   return s;
                                                               }()}
                                                     << QRect(0, 0, 1280, 770);

    // Two monitors side by side, the primary on the right, 1920x1080 beside
    // 1280x1024: the struts count from the edges of the whole X screen.
    const QSize wide(3200, 1080);
    const QRect primary(1920, 0, 1280, 1024);
    Strut barOnPrimary; // at the primary's bottom: 1080 - 1024 + 25 from the screen's
    barOnPrimary.bottom = 81;
    barOnPrimary.bottomStartX = 1920;
    barOnPrimary.bottomEndX = 3199;
    Strut barOnOther; // at the bottom of the other monitor only
    barOnOther.bottom = 25;
    barOnOther.bottomStartX = 0;
    barOnOther.bottomEndX = 1919;
    Strut leftOfOther; // on the left edge of the other monitor
    leftOfOther.left = 40;
    leftOfOther.leftEndY = 1079;
    QTest::newRow("a bar on the primary of two")
        << wide << primary << Struts{barOnPrimary} << QRect(1920, 0, 1280, 999);
    QTest::newRow("bars of the other monitor") << wide << primary << Struts{barOnOther, leftOfOther} << primary;
}

// The veil never covers a dock on the primary monitor, and a dock on another
// one takes nothing off it.
void TestX11Veil::workArea()
{
    QFETCH(QSize, screen);
    QFETCH(QRect, monitor);
    QFETCH(Struts, struts);
    QTEST(workAreaFromStruts(screen, monitor, struts), "area");
}

void TestX11Veil::veilShape_data()
{
    QTest::addColumn<QRect>("overlay");
    QTest::addColumn<Rects>("windows");
    QTest::addColumn<bool>("cut");
    QTest::addColumn<QRegion>("left"); // from the overlay's corner

    // The overlay below a panel 27 pixels high, as the work area puts it.
    const QRect overlay(0, 27, 1280, 753);
    const QRect whole(0, 0, 1280, 753);
    const QRect about(440, 300, 400, 230); // its frame included
    QTest::newRow("no window") << overlay << Rects{} << false << QRegion(whole);
    QTest::newRow("a window on the panel and one on another monitor")
        << overlay << Rects{{10, 0, 300, 27}, {1280, 100, 500, 400}} << false << QRegion(whole);
    QTest::newRow("About, from the overlay's corner")
        << overlay << Rects{about} << true << QRegion(whole) - QRegion(440, 273, 400, 230);
    QTest::newRow("a menu reaching onto the panel and past the screen's edge")
        << overlay << Rects{{1100, 10, 300, 200}} << true << QRegion(whole) - QRegion(1100, 0, 180, 183);
    QTest::newRow("About and Settings over each other")
        << overlay << Rects{about, {600, 400, 500, 300}} << true
        << QRegion(whole) - QRegion(440, 273, 400, 230) - QRegion(600, 373, 500, 300);
    QTest::newRow("a window over the whole overlay") << overlay << Rects{{-5, 0, 1300, 800}} << true << QRegion();
}

// The shape is what the windows leave of the overlay, from its corner, in
// rectangles that do not overlap; the overlay keeps its plain shape where no
// window reaches into it.
void TestX11Veil::veilShape()
{
    QFETCH(QRect, overlay);
    QFETCH(Rects, windows);
    QFETCH(bool, cut);
    QFETCH(QRegion, left);
    const std::optional<Rects> shape = x11_own_windows::veilShape(overlay, windows);
    QCOMPARE(shape.has_value(), cut);
    if (!shape)
        return;
    QRegion covered;
    qint64 area = 0;
    for (const QRect &r : *shape) {
        covered += r;
        area += qint64(r.width()) * r.height();
    }
    QCOMPARE(covered, left);
    qint64 leftArea = 0;
    for (const QRect &r : left)
        leftArea += qint64(r.width()) * r.height();
    QCOMPARE(area, leftArea);
}

QTEST_MAIN(TestX11Veil)
#include "tst_x11_veil.moc"
