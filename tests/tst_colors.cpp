// SPDX-License-Identifier: MIT
#include "colors.h"
#include "text_errors.h"

#include <QGuiApplication>
#include <QPalette>
#include <QRandomGenerator>
#include <QSet>
#include <QtTest>

#include <climits>

namespace {

// Packs a QColor the way the colour values under test do, with red in the low byte and blue in the
// third: QColor(1, 2, 3) gives 0x030201. Alpha is dropped, so the result stays within 0..0xFFFFFF.
int32_t bgr(const QColor &color)
{
    return color.red() | (color.green() << 8) | (color.blue() << 16);
}

// Every group and role gets a colour of its own, and the current group is not
// Active, so a test sees exactly which entry a value was resolved to.
QPalette distinctPalette()
{
    QPalette palette;
    // The group sets green (20, 90 or 160) and the role sets red and blue, so a wrong group and a
    // wrong role both show in the result. Inactive Button (group 2, role 1) becomes QColor(19,
    // 160, 199).
    for (int group = 0; group < QPalette::NColorGroups; ++group) {
        for (int role = 0; role < QPalette::NColorRoles; ++role) {
            palette.setColor(QPalette::ColorGroup(group), QPalette::ColorRole(role),
                             QColor(10 + role * 9, 20 + group * 70, 200 - role));
        }
    }
    palette.setCurrentColorGroup(QPalette::Inactive);
    return palette;
}

// Builds a system colour value: the top bit marks it and the low bits hold the index. Index 15
// gives 0x8000000F, which is negative as an int32_t, so system colours share the negative range
// with the small role values such as -12.
constexpr int32_t systemColor(uint32_t index)
{
    return int32_t(0x80000000u | index);
}

} // namespace

// The slots fall into two halves: the identifier table with its conversion to and from text, and
// the resolving of values against a palette. Qt Test finds a slot's rows through the slot of the
// same name ending in _data and runs the slot once per row, so the two must be renamed together.
class TestColors : public QObject {
    Q_OBJECT

private slots:
    void identTable();
    void identPositions_data();
    void identPositions();
    void readText_data();
    void readText();
    void readTextError_data();
    void readTextError();
    void writeText_data();
    void writeText();
    void roundTripTable();
    void roundTripValues();

    void plainColors_data();
    void plainColors();
    void paletteColors_data();
    void paletteColors();
    void otherValues_data();
    void otherValues();
    void paletteAlphaIgnored();
    void everyValueInRange_data();
    void everyValueInRange();
};

// The label is the complement of the value, 0xFFFFFF minus it. For the default overlay, 4210688 is
// 0x404000, so blue and green are 0x40 and red is 0, and the label is 16777215 - 4210688 =
// 12566527.
void TestColors::plainColors_data()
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

void TestColors::plainColors()
{
    QFETCH(int, value);
    QFETCH(QColor, painted);
    QFETCH(int, label);

    // These values must not consult the palette. None of its entries equals a colour in the rows,
    // so a value wrongly looked up there would fail the comparison.
    const QPalette palette = distinctPalette();
    QCOMPARE(colors::toQColor(value, palette), painted);
    QCOMPARE(colors::paintedValue(value, palette), value);
    QCOMPARE(colors::labelColorFor(value, palette), label);
}

// Two encodings lead to a palette entry. System colours carry the top bit and an index. Roles are
// small negative numbers: -1 to -14 use the current group, and subtracting 32, 64 or 96 more
// selects Active, Disabled or Active again. So -14 is HighlightedText of the current group, -78
// (-14 - 64) the disabled one and -110 (-14 - 96) the active one.
void TestColors::paletteColors_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<QPalette::ColorGroup>("group");
    QTest::addColumn<QPalette::ColorRole>("role");

    using P = QPalette;
    // "Current" resolves to the palette's current group, Inactive here.
    QTest::newRow("clBtnFace") << systemColor(15) << P::Inactive << P::Button;
    // INT_MIN is 0x80000000, the top bit with index 0, so it has to be taken as a system colour
    // and not as a very low role number.
    QTest::newRow("clScrollBar (top bit only)") << INT_MIN << P::Inactive << P::Button;
    QTest::newRow("clWindow") << systemColor(5) << P::Inactive << P::Base;
    QTest::newRow("clWindowText") << systemColor(8) << P::Inactive << P::Text;
    QTest::newRow("clHighlight") << systemColor(13) << P::Inactive << P::Highlight;
    QTest::newRow("clHighlightText") << systemColor(14) << P::Inactive << P::HighlightedText;
    QTest::newRow("clBtnText") << systemColor(18) << P::Inactive << P::ButtonText;
    QTest::newRow("clInfoText") << systemColor(23) << P::Inactive << P::ToolTipText;
    QTest::newRow("clInfoBk") << systemColor(24) << P::Inactive << P::ToolTipBase;
    // Grey text and the active caption name their group themselves, so they stay Disabled and
    // Active whatever the palette's current group is.
    QTest::newRow("clGrayText") << systemColor(17) << P::Disabled << P::Text;
    QTest::newRow("clActiveCaption") << systemColor(2) << P::Active << P::Highlight;
    QTest::newRow("clHotLight") << systemColor(26) << P::Inactive << P::Link;
    QTest::newRow("clForm") << systemColor(31) << P::Inactive << P::Window;
    // This value has no top bit and is still resolved through the palette, to the same entry as
    // clForm. Masking it to its low 24 bits would paint black.
    QTest::newRow("clDefault is the form color") << 0x20000000 << P::Inactive << P::Window;

    QTest::newRow("clForeground") << -1 << P::Inactive << P::WindowText;
    QTest::newRow("clShadow") << -12 << P::Inactive << P::Shadow;
    // The identifier table has no name for -11, yet the value still paints as a role. What can be
    // named and what can be resolved are separate sets.
    QTest::newRow("role Background of the current group") << -11 << P::Inactive << P::Window;
    QTest::newRow("clHighlightedText") << -14 << P::Inactive << P::HighlightedText;
    QTest::newRow("clNormalForeground") << -33 << P::Active << P::WindowText;
    QTest::newRow("clNormalBackground") << -43 << P::Active << P::Window;
    QTest::newRow("clDisabledText") << -71 << P::Disabled << P::Text;
    QTest::newRow("clDisabledHighlightedText") << -78 << P::Disabled << P::HighlightedText;
    QTest::newRow("clActiveButton") << -98 << P::Active << P::Button;
    QTest::newRow("clActiveHighlightedText") << -110 << P::Active << P::HighlightedText;
}

void TestColors::paletteColors()
{
    QFETCH(int, value);
    QFETCH(QPalette::ColorGroup, group);
    QFETCH(QPalette::ColorRole, role);

    const QPalette palette = distinctPalette();
    // Read with an explicit group and role, so the expectation does not depend on the palette's
    // current group as the code under test does.
    const QColor expected = palette.color(group, role);
    QCOMPARE(colors::toQColor(value, palette), expected);
    QCOMPARE(colors::paintedValue(value, palette), bgr(expected));
    // The label complements what is painted, not the raw value.
    QCOMPARE(colors::labelColorFor(value, palette), 0xFFFFFF - bgr(expected));
}

// Values that are neither a known system colour nor a role paint their low 24 bits. -15 is
// 0xFFFFFFF1, one below the last role of the current group, and paints 0xFFFFF1. The rows sit
// right beside the ranges that are resolved, where an off-by-one in a bound would show.
void TestColors::otherValues_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("painted");

    // clNone is the exception to the masking: its low 24 bits would give white, but it paints
    // black. Its neighbour 0x1FFFFFFE is masked as usual.
    QTest::newRow("clNone is black") << 0x1FFFFFFF << 0;
    QTest::newRow("top byte 1") << 0x01ABCDEF << 0xABCDEF;
    QTest::newRow("just below clNone") << 0x1FFFFFFE << 0xFFFFFE;
    QTest::newRow("just above clDefault") << 0x20000001 << 0x000001;
    QTest::newRow("int max") << INT_MAX << 0xFFFFFF;
    // Index 25 lies among the system colours but has no entry, so the flag is dropped and
    // 0x80000019 paints 0x000019, which is 25.
    QTest::newRow("unassigned system index 25") << systemColor(25) << 25;
    QTest::newRow("system index 32") << systemColor(32) << 32;
    QTest::newRow("system flag with a high index") << systemColor(0x123456) << 0x123456;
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
    // Inactive Button is the entry that 0x8000000F resolves to here. QColor compares alpha too, so
    // the comparison with an opaque QColor(1, 2, 3) fails if the 40 comes through.
    palette.setColor(QPalette::Inactive, QPalette::Button, QColor(1, 2, 3, 40));

    const QColor painted = colors::toQColor(int32_t(0x8000000Fu), palette);
    QCOMPARE(painted, QColor(1, 2, 3));
    QCOMPARE(colors::labelColorFor(int32_t(0x8000000Fu), palette), 0xFFFFFF - 0x030201);
}

void TestColors::everyValueInRange_data()
{
    QTest::addColumn<int>("value");

    // The rows cover the whole identifier table and then numbers at the ends of the int range and
    // around the 24-bit limit, among them -200, which lies below the roles.
    for (const colors::Ident &ident : colors::idents())
        QTest::newRow(ident.name) << int(ident.value);
    for (int value : {INT_MIN, INT_MIN + 1, INT_MAX, -1, -200, 0x7F000000, 0x00FFFFFF, 0x01000000})
        QTest::addRow("%d", value) << value;
}

// Whatever the file holds, against the desktop's real palette as well, the
// painted colour is opaque and the label stays a valid colour.
void TestColors::everyValueInRange()
{
    QFETCH(int, value);

    // The desktop's palette differs from machine to machine, so the checks below state only
    // relations between the results and no fixed colours.
    for (const QPalette &palette : {QGuiApplication::palette(), distinctPalette()}) {
        const QColor color = colors::toQColor(value, palette);
        QVERIFY(color.isValid());
        QCOMPARE(color.alpha(), 255);
        const int32_t painted = colors::paintedValue(value, palette);
        QCOMPARE(painted, bgr(color));
        // With the painted value inside 0..0xFFFFFF, subtracting it from 0xFFFFFF borrows from no
        // byte, so the label is inside that range as well.
        QVERIFY(painted >= 0 && painted <= 0xFFFFFF);
        QCOMPARE(colors::labelColorFor(value, palette), 0xFFFFFF - painted);
    }
}

void TestColors::identTable()
{
    const auto idents = colors::idents();
    // 20 plain colours, clNone and clDefault, 31 system colours (indexes 0 to 31 without 25), and
    // 54 roles: 12 for the current group, which lacks -11 and -13, and 14 for each of the three
    // others.
    QCOMPARE(idents.size(), size_t(107));

    // Writing picks an identifier by value and reading by name regardless of
    // case, so both must be unique or a colour would not survive a round trip.
    QSet<int32_t> values;
    QSet<QByteArray> names;
    for (const colors::Ident &ident : idents) {
        QVERIFY2(QByteArray(ident.name).startsWith("cl"), ident.name);
        values.insert(ident.value);
        names.insert(QByteArray(ident.name).toLower());
    }
    // A set keeps one copy of equal entries, so a repeated value, or two names that differ only in
    // case, makes it smaller than the table.
    QCOMPARE(values.size(), qsizetype(idents.size()));
    QCOMPARE(names.size(), qsizetype(idents.size()));
}

// Pins the order of the table mostly where one block of identifiers ends and the next begins,
// since an entry added or lost shifts those positions. The order is not by value throughout:
// clMenuBar (0x1E) stands before clMenuHighlight (0x1D).
void TestColors::identPositions_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<int>("value");

    QTest::newRow("first plain") << 0 << QByteArray("clBlack") << 0;
    QTest::newRow("maroon is red") << 1 << QByteArray("clMaroon") << 0x000080;
    QTest::newRow("navy is blue") << 4 << QByteArray("clNavy") << 0x800000;
    QTest::newRow("white") << 15 << QByteArray("clWhite") << 0xFFFFFF;
    QTest::newRow("sky blue") << 17 << QByteArray("clSkyBlue") << 0xF0CAA6;
    QTest::newRow("last plain") << 19 << QByteArray("clMedGray") << 0xA4A0A0;
    QTest::newRow("none") << 20 << QByteArray("clNone") << 0x1FFFFFFF;
    QTest::newRow("default") << 21 << QByteArray("clDefault") << 0x20000000;
    QTest::newRow("first system") << 22 << QByteArray("clScrollBar") << int(0x80000000u);
    QTest::newRow("menu bar before menu highlight") << 27 << QByteArray("clMenuBar") << int(0x8000001Eu);
    QTest::newRow("menu highlight") << 28 << QByteArray("clMenuHighlight") << int(0x8000001Du);
    QTest::newRow("button face") << 39 << QByteArray("clBtnFace") << int(0x8000000Fu);
    QTest::newRow("3D dark shadow") << 45 << QByteArray("cl3DDkShadow") << int(0x80000015u);
    QTest::newRow("hot light skips 25") << 49 << QByteArray("clHotLight") << int(0x8000001Au);
    QTest::newRow("last system") << 52 << QByteArray("clForm") << int(0x8000001Fu);
    QTest::newRow("first role") << 53 << QByteArray("clForeground") << -1;
    QTest::newRow("cl base") << 62 << QByteArray("clBase") << -10;
    QTest::newRow("cl shadow skips background") << 63 << QByteArray("clShadow") << -12;
    QTest::newRow("cl highlighted text") << 64 << QByteArray("clHighlightedText") << -14;
    QTest::newRow("normal foreground") << 65 << QByteArray("clNormalForeground") << -33;
    QTest::newRow("normal background") << 75 << QByteArray("clNormalBackground") << -43;
    QTest::newRow("disabled foreground") << 79 << QByteArray("clDisabledForeground") << -65;
    QTest::newRow("disabled highlighted text") << 92 << QByteArray("clDisabledHighlightedText") << -78;
    QTest::newRow("active foreground") << 93 << QByteArray("clActiveForeground") << -97;
    QTest::newRow("last") << 106 << QByteArray("clActiveHighlightedText") << -110;
}

void TestColors::identPositions()
{
    QFETCH(int, index);
    QFETCH(QByteArray, name);
    QFETCH(int, value);

    const colors::Ident &ident = colors::idents()[index];
    QCOMPARE(QByteArray(ident.name), name);
    QCOMPARE(ident.value, value);
}

// Names are matched regardless of case, and other text is read as a number: decimal, or
// hexadecimal after "$" or "x". Blanks may stand before a number, though not before a name, as the
// error rows show.
void TestColors::readText_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<int>("color");

    QTest::newRow("identifier") << QByteArray("clWhite") << 0xFFFFFF;
    QTest::newRow("lower case") << QByteArray("clwhite") << 0xFFFFFF;
    QTest::newRow("upper case") << QByteArray("CLWHITE") << 0xFFFFFF;
    QTest::newRow("mixed case") << QByteArray("ClWhItE") << 0xFFFFFF;
    QTest::newRow("digit in name") << QByteArray("CL3DDKSHADOW") << int(0x80000015u);
    QTest::newRow("role") << QByteArray("clactivehighlightedtext") << -110;
    QTest::newRow("none") << QByteArray("CLNONE") << 0x1FFFFFFF;
    QTest::newRow("hex") << QByteArray("$00404000") << 4210688;
    QTest::newRow("decimal") << QByteArray("4210688") << 4210688;
    QTest::newRow("decimal after blanks") << QByteArray("  4210688") << 4210688;
    QTest::newRow("x prefix") << QByteArray("x404000") << 4210688;
    QTest::newRow("negative is a role") << QByteArray("-12") << -12;
    // Eight hexadecimal digits fill all 32 bits, and the result is taken as signed, so this reads
    // as -1 and not as an overflow.
    QTest::newRow("all ones") << QByteArray("$FFFFFFFF") << -1;
    // 248 blanks and 7 digits make exactly 255 characters, the longest text that is read whole.
    // The next row puts an X at position 256.
    QTest::newRow("255 characters") << QByteArray(248, ' ') + "4210688" << 4210688;
    // Only the first 255 characters take part, so what follows them is ignored.
    QTest::newRow("256th character ignored") << QByteArray(248, ' ') + "4210688X" << 4210688;
    // The 1 is the 256th character, so only the 255 zeros are converted.
    QTest::newRow("long line cut inside digits") << QByteArray(255, '0') + '1' << 0;
}

void TestColors::readText()
{
    QFETCH(QByteArray, line);
    QFETCH(int, color);

    QCOMPARE(colors::stringToColor(line), color);
}

void TestColors::readTextError_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("message");

    // Text that matches no identifier goes on to the integer conversion, so a misspelt name is
    // reported as an invalid integer. The expected message is therefore built from the line
    // itself.
    auto row = [](const char *tag, const QByteArray &line) { QTest::newRow(tag) << line << invalidIntegerText(line); };
    row("empty", "");
    row("blank before identifier", " clWhite");
    row("blank after identifier", "clWhite ");
    row("part of identifier", "clWhit");
    row("identifier with more", "clWhiteX");
    row("unknown name", "clOrange");
    row("blank after decimal", "4210688 ");
    // The three mark bytes are not skipped, so a hexadecimal number that would be valid by itself
    // is refused.
    row("byte-order mark", "\xEF\xBB\xBF"
                           "$00404000");
    row("identifier with a digit after", "clBackground2");
    // The message quotes the text that was converted: the first 255 characters.
    QTest::newRow("long line") << QByteArray(300, 'z') << invalidIntegerText(QByteArray(255, 'z'));
}

void TestColors::readTextError()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, message);

    // errorOf gives a null string when nothing is raised. The expected messages are never empty,
    // so a line that is wrongly accepted fails here.
    QCOMPARE(errorOf([&] { colors::stringToColor(line); }), message);
}

// A value in the table is written as its name, and another one as "$" with eight upper-case digits
// of its 32-bit pattern: -11 has no name and becomes $FFFFFFF5.
void TestColors::writeText_data()
{
    QTest::addColumn<int>("color");
    QTest::addColumn<QByteArray>("text");

    QTest::newRow("default") << 4210688 << QByteArray("$00404000");
    QTest::newRow("white") << 0xFFFFFF << QByteArray("clWhite");
    QTest::newRow("black") << 0 << QByteArray("clBlack");
    QTest::newRow("upper-case digits") << 0x00ABCDEF << QByteArray("$00ABCDEF");
    QTest::newRow("one off white") << 0xFFFFFE << QByteArray("$00FFFFFE");
    QTest::newRow("button face") << int(0x8000000Fu) << QByteArray("clBtnFace");
    QTest::newRow("unassigned system index") << int(0x80000019u) << QByteArray("$80000019");
    QTest::newRow("minus one is a role") << -1 << QByteArray("clForeground");
    QTest::newRow("role missing from its group") << -11 << QByteArray("$FFFFFFF5");
    QTest::newRow("top bit alone is clScrollBar") << INT_MIN << QByteArray("clScrollBar");
    QTest::newRow("int max") << INT_MAX << QByteArray("$7FFFFFFF");
}

void TestColors::writeText()
{
    QFETCH(int, color);
    QFETCH(QByteArray, text);

    QCOMPARE(colors::colorToString(color), text);
}

void TestColors::roundTripTable()
{
    for (const colors::Ident &ident : colors::idents()) {
        const QByteArray written = colors::colorToString(ident.value);
        QCOMPARE(written, QByteArray(ident.name));
        QCOMPARE(colors::stringToColor(written), ident.value);
        // Names are written in mixed case but read in either, so a settings file whose case was
        // changed by hand still gives the same colour.
        QCOMPARE(colors::stringToColor(written.toUpper()), ident.value);
        QCOMPARE(colors::stringToColor(written.toLower()), ident.value);
    }
}

void TestColors::roundTripValues()
{
    // Picked beside the limits of the named ranges: -11 and -13 are gaps in the current group,
    // -15, -32 and -111 lie just outside the groups, and 0x80000020 is one past the last system
    // index.
    QList<int32_t> values{0,
                          1,
                          -1,
                          INT_MIN,
                          INT_MAX,
                          4210688,
                          0xFFFFFF,
                          0x1000000,
                          0x1FFFFFFE,
                          0x20000001,
                          int32_t(0x80000019u),
                          int32_t(0x80000020u),
                          -11,
                          -13,
                          -15,
                          -32,
                          -111};
    // The fixed seed gives the same 5000 values in each run, so a failure can be repeated.
    QRandomGenerator random(20240607);
    for (int i = 0; i < 5000; ++i)
        values.append(int32_t(random.generate()));

    for (int32_t value : values) {
        const QByteArray written = colors::colorToString(value);
        // Nine characters are the "$" and eight digits. Leading zeros are kept, so small values
        // have this length too.
        QVERIFY2(written.startsWith("cl") || (written.size() == 9 && written.startsWith('$')), written);
        QCOMPARE(colors::stringToColor(written), value);
    }
}

QTEST_MAIN(TestColors)
#include "tst_colors.moc"
