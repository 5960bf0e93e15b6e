// SPDX-License-Identifier: MIT
#include "colors.h"
#include "settings_text.h"

#include <QGuiApplication>
#include <QPalette>
#include <QtTest>

#include <climits>

namespace {

int32_t bgr(const QColor &colour)
{
    return colour.red() | (colour.green() << 8) | (colour.blue() << 16);
}

// Every group and role gets a colour of its own, and the current group is not
// Active, so a test sees exactly which entry a value was resolved to.
QPalette distinctPalette()
{
    QPalette palette;
    for (int group = 0; group < QPalette::NColorGroups; ++group) {
        for (int role = 0; role < QPalette::NColorRoles; ++role) {
            palette.setColor(QPalette::ColorGroup(group), QPalette::ColorRole(role),
                             QColor(10 + role * 9, 20 + group * 70, 200 - role));
        }
    }
    palette.setCurrentColorGroup(QPalette::Inactive);
    return palette;
}

constexpr int32_t systemColour(uint32_t index)
{
    return int32_t(0x80000000u | index);
}

} // namespace

class TestColors : public QObject {
    Q_OBJECT

private slots:
    void plainColours_data();
    void plainColours();
    void paletteColours_data();
    void paletteColours();
    void otherValues_data();
    void otherValues();
    void paletteAlphaIgnored();
    void everyValueInRange_data();
    void everyValueInRange();
};

void TestColors::plainColours_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<QColor>("painted");
    QTest::addColumn<int>("label");

    QTest::newRow("default overlay") << 4210688 << QColor(0, 64, 64) << 12566527;
    QTest::newRow("black") << 0 << QColor(0, 0, 0) << 16777215;
    QTest::newRow("white") << 0xFFFFFF << QColor(255, 255, 255) << 0;
    QTest::newRow("red is the low byte") << 0x0000FF << QColor(255, 0, 0) << 0xFFFF00;
    QTest::newRow("blue is the high byte") << 0xFF0000 << QColor(0, 0, 255) << 0x00FFFF;
}

void TestColors::plainColours()
{
    QFETCH(int, value);
    QFETCH(QColor, painted);
    QFETCH(int, label);

    const QPalette palette = distinctPalette();
    QCOMPARE(colors::toQColor(value, palette), painted);
    QCOMPARE(colors::paintedValue(value, palette), value);
    QCOMPARE(colors::labelColorFor(value, palette), label);
}

void TestColors::paletteColours_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<QPalette::ColorGroup>("group");
    QTest::addColumn<QPalette::ColorRole>("role");

    using P = QPalette;
    // "Current" resolves to the palette's current group, Inactive here.
    QTest::newRow("clBtnFace") << systemColour(15) << P::Inactive << P::Button;
    QTest::newRow("clScrollBar (top bit only)") << INT_MIN << P::Inactive << P::Button;
    QTest::newRow("clWindow") << systemColour(5) << P::Inactive << P::Base;
    QTest::newRow("clWindowText") << systemColour(8) << P::Inactive << P::Text;
    QTest::newRow("clHighlight") << systemColour(13) << P::Inactive << P::Highlight;
    QTest::newRow("clHighlightText") << systemColour(14) << P::Inactive << P::HighlightedText;
    QTest::newRow("clBtnText") << systemColour(18) << P::Inactive << P::ButtonText;
    QTest::newRow("clInfoText") << systemColour(23) << P::Inactive << P::ToolTipText;
    QTest::newRow("clInfoBk") << systemColour(24) << P::Inactive << P::ToolTipBase;
    QTest::newRow("clGrayText") << systemColour(17) << P::Disabled << P::Text;
    QTest::newRow("clActiveCaption") << systemColour(2) << P::Active << P::Highlight;
    QTest::newRow("clHotLight") << systemColour(26) << P::Inactive << P::Link;
    QTest::newRow("clForm") << systemColour(31) << P::Inactive << P::Window;
    QTest::newRow("clDefault is the form colour") << 0x20000000 << P::Inactive << P::Window;

    QTest::newRow("clForeground") << -1 << P::Inactive << P::WindowText;
    QTest::newRow("clShadow") << -12 << P::Inactive << P::Shadow;
    QTest::newRow("role Background of the current group") << -11 << P::Inactive << P::Window;
    QTest::newRow("clHighlightedText") << -14 << P::Inactive << P::HighlightedText;
    QTest::newRow("clNormalForeground") << -33 << P::Active << P::WindowText;
    QTest::newRow("clNormalBackground") << -43 << P::Active << P::Window;
    QTest::newRow("clDisabledText") << -71 << P::Disabled << P::Text;
    QTest::newRow("clDisabledHighlightedText") << -78 << P::Disabled << P::HighlightedText;
    QTest::newRow("clActiveButton") << -98 << P::Active << P::Button;
    QTest::newRow("clActiveHighlightedText") << -110 << P::Active << P::HighlightedText;
}

void TestColors::paletteColours()
{
    QFETCH(int, value);
    QFETCH(QPalette::ColorGroup, group);
    QFETCH(QPalette::ColorRole, role);

    const QPalette palette = distinctPalette();
    const QColor expected = palette.color(group, role);
    QCOMPARE(colors::toQColor(value, palette), expected);
    QCOMPARE(colors::paintedValue(value, palette), bgr(expected));
    // The label complements what is painted, not the raw value.
    QCOMPARE(colors::labelColorFor(value, palette), 0xFFFFFF - bgr(expected));
}

void TestColors::otherValues_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("painted");

    QTest::newRow("clNone is black") << 0x1FFFFFFF << 0;
    QTest::newRow("top byte 1") << 0x01ABCDEF << 0xABCDEF;
    QTest::newRow("just below clNone") << 0x1FFFFFFE << 0xFFFFFE;
    QTest::newRow("just above clDefault") << 0x20000001 << 0x000001;
    QTest::newRow("int max") << INT_MAX << 0xFFFFFF;
    QTest::newRow("unassigned system index 25") << systemColour(25) << 25;
    QTest::newRow("system index 32") << systemColour(32) << 32;
    QTest::newRow("system flag with a high index") << systemColour(0x123456) << 0x123456;
    QTest::newRow("below the current group") << -15 << 0xFFFFF1;
    QTest::newRow("between groups") << -32 << 0xFFFFE0;
    QTest::newRow("below the active group") << -111 << 0xFFFF91;
    QTest::newRow("top bit and low bytes") << int(0xC0FFEE00u) << 0xFFEE00;
}

void TestColors::otherValues()
{
    QFETCH(int, value);
    QFETCH(int, painted);

    const QPalette palette = distinctPalette();
    QCOMPARE(colors::paintedValue(value, palette), painted);
    QCOMPARE(colors::labelColorFor(value, palette), 0xFFFFFF - painted);
}

void TestColors::paletteAlphaIgnored()
{
    QPalette palette = distinctPalette();
    palette.setColor(QPalette::Inactive, QPalette::Button, QColor(1, 2, 3, 40));

    const QColor painted = colors::toQColor(int32_t(0x8000000Fu), palette);
    QCOMPARE(painted, QColor(1, 2, 3));
    QCOMPARE(colors::labelColorFor(int32_t(0x8000000Fu), palette), 0xFFFFFF - 0x030201);
}

void TestColors::everyValueInRange_data()
{
    QTest::addColumn<int>("value");

    for (const settings_text::ColorIdent &ident : settings_text::colorIdents())
        QTest::newRow(ident.name) << int(ident.value);
    for (int value : {INT_MIN, INT_MIN + 1, INT_MAX, -1, -200, 0x7F000000, 0x00FFFFFF, 0x01000000})
        QTest::addRow("%d", value) << value;
}

// Whatever the file holds, against the desktop's real palette as well, the
// painted colour is opaque and the label stays a valid colour.
void TestColors::everyValueInRange()
{
    QFETCH(int, value);

    for (const QPalette &palette : {QGuiApplication::palette(), distinctPalette()}) {
        const QColor colour = colors::toQColor(value, palette);
        QVERIFY(colour.isValid());
        QCOMPARE(colour.alpha(), 255);
        const int32_t painted = colors::paintedValue(value, palette);
        QCOMPARE(painted, bgr(colour));
        QVERIFY(painted >= 0 && painted <= 0xFFFFFF);
        QCOMPARE(colors::labelColorFor(value, palette), 0xFFFFFF - painted);
    }
}

QTEST_MAIN(TestColors)
#include "tst_colors.moc"
