// SPDX-License-Identifier: MIT
// The Wayland overlay's geometry and its start-up probe, without a compositor.
#include "platform/wayland/own_windows.h"
#include "platform/wayland/wayland_platform.h"
#include "platform/wayland/wayland_probe.h"

#include <QImage>
#include <QRegion>
#include <QtMath>
#include <QTest>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

class TestWaylandVeil : public QObject {
    Q_OBJECT
private slots:
    void strips_data();
    void strips();
    void partsAroundWindows_data();
    void partsAroundWindows();
    void labelClearedUnderWindows();
    void windowsInSwayTree();
    void windowsFromKWin();
    void scale_data();
    void scale();
    void labelCutAtTheSurface_data();
    void labelCutAtTheSurface();
    void probeLeavesAHandedOverSocketAlone();
};

void TestWaylandVeil::strips_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QRect>("label");
    QTest::newRow("label inside") << QSize(1280, 800) << QRect(56, 56, 407, 42);
    QTest::newRow("label at the top-left corner") << QSize(1280, 800) << QRect(0, 0, 100, 40);
    QTest::newRow("label at the bottom-right corner") << QSize(1280, 800) << QRect(1180, 760, 100, 40);
    // Only part of this label is on the surface: x runs from 56 to 299, so 244 of its 407 columns
    // count.
    QTest::newRow("label wider than the surface") << QSize(300, 200) << QRect(56, 56, 407, 42);
    QTest::newRow("label below a short surface") << QSize(1280, 50) << QRect(56, 56, 407, 42);
    QTest::newRow("no label") << QSize(1280, 800) << QRect();
    QTest::newRow("label over everything") << QSize(100, 40) << QRect(0, 0, 100, 40);
}

// A gap shows the desktop unveiled, an overlap a darker band: the strips and
// the label must tile the surface exactly.
void TestWaylandVeil::strips()
{
    QFETCH(QSize, size);
    QFETCH(QRect, label);
    const QRect whole(QPoint(), size);
    // Clipping comes first because a label may overhang or miss the surface. With height 50 and a
    // label starting at y 56, the result is empty and adds no area, so the strips must cover
    // everything.
    const QRect shown = label & whole;
    QRegion covered(shown);
    qint64 area = qint64(shown.width()) * shown.height();
    for (const QRect &strip : wayland_veil::stripsAround(size, label)) {
        // A label touching an edge leaves no room on that side, so empty strips are allowed.
        if (strip.isEmpty())
            continue;
        QVERIFY2(whole.contains(strip), "a strip reaches beyond the surface");
        QVERIFY2(!covered.intersects(strip), "two parts overlap");
        covered += strip;
        area += qint64(strip.width()) * strip.height();
    }
    QCOMPARE(covered, QRegion(whole));
    // Summing areas counts any doubly covered pixel twice, which the merged region cannot show.
    QCOMPARE(area, qint64(size.width()) * size.height());
}

using Rects = std::vector<QRect>;

void TestWaylandVeil::partsAroundWindows_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QRect>("label");
    QTest::addColumn<Rects>("windows");
    const QSize screen(1280, 776);
    const QRect label(440, 360, 400, 56);
    QTest::newRow("no window") << screen << label << Rects{};
    QTest::newRow("the menu over the label") << screen << label << Rects{{562, 307, 156, 163}};
    QTest::newRow("a dialog beside the label") << screen << label << Rects{{40, 40, 300, 200}};
    QTest::newRow("a dialog beyond the edge") << screen << label << Rects{{1200, 700, 300, 200}};
    QTest::newRow("two windows overlapping") << screen << label << Rects{{500, 300, 300, 200}, {600, 350, 300, 300}};
    QTest::newRow("a window over everything") << screen << label << Rects{{-10, -10, 1300, 800}};
    QTest::newRow("no label, a window") << screen << QRect() << Rects{{100, 100, 50, 50}};
}

// The veil's parts, the label and our windows tile the surface, and no part
// covers the label, a window or another part: a window of ours under a part
// would lie veiled, a part twice a darker band.
void TestWaylandVeil::partsAroundWindows()
{
    QFETCH(QSize, size);
    QFETCH(QRect, label);
    QFETCH(Rects, windows);
    const QRect whole(QPoint(), size);
    QRegion open(label & whole);
    for (const QRect &window : windows)
        open += window & whole;
    QRegion covered;
    for (const QRect &part : wayland_veil::partsAround(size, label, windows)) {
        QVERIFY2(!part.isEmpty(), "an empty part");
        QVERIFY2(whole.contains(part), "a part reaches beyond the surface");
        QVERIFY2(!covered.intersects(part), "two parts overlap");
        QVERIFY2(!open.intersects(part), "a part covers the label or a window");
        covered += part;
    }
    QCOMPARE(covered + open, QRegion(whole));
}

// Where a window of ours covers part of the label, that part of the label's
// picture is transparent, to the last device pixel the window touches; the
// rest is as it was.
void TestWaylandVeil::labelClearedUnderWindows()
{
    const QRect area(56, 56, 100, 40);
    const double scale = 1.5;
    QImage picture(150, 60, QImage::Format_ARGB32_Premultiplied);
    picture.fill(qRgba(10, 20, 30, 225));
    const Rects windows{{40, 80, 30, 30}, {150, 90, 20, 10}, {60, 60, 1, 1}, {300, 300, 5, 5}};
    wayland_veil::clearWithin(picture.bits(), picture.size(), area, scale, windows);
    // The label's x 56..69, y 80..95 (device pixels 0..20, 36..59); x 150..155,
    // y 90..95 (141..149, 51..59); the one pixel 60,60 (6..7, 6..7); nothing
    // of the window far away.
    QRegion cleared(QRect(QPoint(0, 36), QPoint(20, 59)));
    cleared += QRect(QPoint(141, 51), QPoint(149, 59));
    cleared += QRect(6, 6, 2, 2);
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            const bool clear = cleared.contains(QPoint(x, y));
            QVERIFY2((picture.pixel(x, y) == 0) == clear,
                     qPrintable(QStringLiteral("pixel %1,%2 is %3").arg(x).arg(y).arg(picture.pixel(x, y), 0, 16)));
        }
    }
}

// sway's tree as get_tree gives it, cut down: a top bar of 30 pixels on the
// primary output, our menu floating on its current workspace, our window on
// another workspace (not visible), another program's window, and a second
// output to the right.
void TestWaylandVeil::windowsInSwayTree()
{
    const QByteArray tree = R"({"type": "root", "nodes": [
      {"type": "output", "name": "__i3", "nodes": []},
      {"type": "output", "name": "HEADLESS-1", "current_workspace": "1", "rect": {"x": 0, "y": 0, "width": 1280, "height": 800},
       "nodes": [
        {"type": "workspace", "name": "1", "rect": {"x": 0, "y": 30, "width": 1280, "height": 770},
         "nodes": [{"type": "con", "pid": 99, "visible": true, "rect": {"x": 0, "y": 30, "width": 1280, "height": 770}, "nodes": []}],
         "floating_nodes": [{"type": "floating_con", "pid": 4242, "visible": true, "name": "Noctivo",
                             "rect": {"x": 560, "y": 307, "width": 160, "height": 163}, "nodes": []}]},
        {"type": "workspace", "name": "2", "rect": {"x": 0, "y": 30, "width": 1280, "height": 770},
         "floating_nodes": [{"type": "floating_con", "pid": 4242, "visible": false,
                             "rect": {"x": 10, "y": 40, "width": 100, "height": 100}}]}]},
      {"type": "output", "name": "HEADLESS-2", "current_workspace": "3", "rect": {"x": 1280, "y": 0, "width": 800, "height": 600},
       "nodes": [{"type": "workspace", "name": "3", "rect": {"x": 1280, "y": 0, "width": 800, "height": 600},
         "floating_nodes": [{"type": "floating_con", "pid": 4242, "visible": true, "name": "About",
                             "rect": {"x": 1500, "y": 100, "width": 300, "height": 200}}]}]}]})";
    // From the corner of the free area of the output the veil is on.
    QCOMPARE(own_windows::inSwayTree(tree, 4242, QStringLiteral("HEADLESS-1")),
             (Rects{{560, 277, 160, 163}, {1500, 70, 300, 200}}));
    QCOMPARE(own_windows::inSwayTree(tree, 4242, QStringLiteral("HEADLESS-2")),
             (Rects{{-720, 307, 160, 163}, {220, 100, 300, 200}}));
    QCOMPARE(own_windows::inSwayTree(tree, 4242, QStringLiteral("DP-1")), Rects{});
    QCOMPARE(own_windows::inSwayTree("not json", 4242, QStringLiteral("HEADLESS-1")), Rects{});
}

// What our script in KWin sends: frames from the veil's corner; anything
// but a frame with a size is left out.
void TestWaylandVeil::windowsFromKWin()
{
    QCOMPARE(own_windows::fromList("[[562, 332, 156, 136], [-20, 5, 300, 200]]"),
             (Rects{{562, 332, 156, 136}, {-20, 5, 300, 200}}));
    QCOMPARE(own_windows::fromList("[[1, 2, 0, 5], [1, 2, 3], \"x\", [1, 2, 3, 4]]"), (Rects{{1, 2, 3, 4}}));
    QCOMPARE(own_windows::fromList("[]"), Rects{});
    QCOMPARE(own_windows::fromList("{"), Rects{});
}

void TestWaylandVeil::scale_data()
{
    QTest::addColumn<QSize>("mode");
    QTest::addColumn<bool>("turned");
    QTest::addColumn<int>("logicalWidth");
    QTest::addColumn<double>("scale");
    QTest::newRow("scale 1") << QSize(1280, 800) << false << 1280 << 1.0;
    // 1280 / 853 is about 1.5006, yet exactly 1.5 is expected: the plain quotient would fail the
    // comparison.
    QTest::newRow("scale 1.5, width rounded down") << QSize(1280, 800) << false << 853 << 1.5;
    QTest::newRow("scale 1.25") << QSize(1920, 1080) << false << 1536 << 1.25;
    QTest::newRow("scale 2") << QSize(3840, 2160) << false << 1920 << 2.0;
    // Turned, the mode's height lies along the logical width: 800 / 533 is about 1.501, again
    // expected as 1.5.
    QTest::newRow("rotated, scale 1.5") << QSize(1280, 800) << true << 533 << 1.5;
    QTest::newRow("mode unknown") << QSize() << false << 1280 << 1.0;
    // A zero width must yield the fallback of 1.0 rather than a division by zero.
    QTest::newRow("logical size unknown") << QSize(1280, 800) << false << 0 << 1.0;
}

void TestWaylandVeil::scale()
{
    QFETCH(QSize, mode);
    QFETCH(bool, turned);
    QFETCH(int, logicalWidth);
    QFETCH(double, scale);
    QCOMPARE(wayland_veil::scaleOf(mode, turned, logicalWidth), scale);
}

void TestWaylandVeil::labelCutAtTheSurface_data()
{
    QTest::addColumn<QSize>("surface");
    QTest::addColumn<double>("scale");
    QTest::addColumn<QSize>("pixels"); // of the part that shows, from the picture's corner
    // The label at (56, 56), 100x40: the surface starts at the form's corner,
    // so only its right and bottom edges can cut the label.
    QTest::newRow("inside") << QSize(1280, 800) << 1.0 << QSize(100, 40);
    QTest::newRow("beyond the right edge") << QSize(120, 800) << 1.0 << QSize(64, 40);
    QTest::newRow("beyond the bottom, scale 2") << QSize(1280, 80) << 2.0 << QSize(200, 48);
    QTest::newRow("beyond both, scale 1.5") << QSize(130, 90) << 1.5 << QSize(111, 51);
}

// On a surface smaller than the form the label shows only in part: that
// part of its picture, not the whole picture squeezed into it.
void TestWaylandVeil::labelCutAtTheSurface()
{
    QFETCH(QSize, surface);
    QFETCH(double, scale);
    QFETCH(QSize, pixels);
    const QRect label(56, 56, 100, 40);
    QImage picture(qCeil(label.width() * scale), qCeil(label.height() * scale), QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(x, y, qRgb(x & 0xff, y, 7));
    }
    const QImage cut = wayland_veil::pictureWithin(picture, label, label & QRect(QPoint(), surface), scale);
    QCOMPARE(cut, picture.copy(QRect(QPoint(), pixels)));
}

// A launcher's connected socket serves one connection: the probe must leave
// it, and its variable, to Qt.
void TestWaylandVeil::probeLeavesAHandedOverSocketAlone()
{
    int pair[2];
    QCOMPARE(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    const QByteArray fd = QByteArray::number(pair[0]);
    qputenv("WAYLAND_SOCKET", fd);
    QCOMPARE(wayland_probe::compositor(), wayland_probe::Compositor::WithLayerShell);
    QCOMPARE(qgetenv("WAYLAND_SOCKET"), fd);
    QVERIFY2(fcntl(pair[0], F_GETFD) != -1, "the socket was closed");
    char byte = 0;
    QCOMPARE(recv(pair[1], &byte, 1, MSG_DONTWAIT), ssize_t(-1)); // nothing was sent on it
    qunsetenv("WAYLAND_SOCKET");
    close(pair[0]);
    close(pair[1]);
}

QTEST_MAIN(TestWaylandVeil)
#include "tst_wayland_veil.moc"
