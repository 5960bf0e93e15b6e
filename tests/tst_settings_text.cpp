// SPDX-License-Identifier: MIT
#include "settings_text.h"
#include "split_lines.h"
#include "text_errors.h"

#include <QStringDecoder>
#include <QtTest>

#include <algorithm>
#include <climits>
#include <cstring>

using namespace settings_text;

// Tests for splitting settings text into lines, making invisible characters visible, and reading
// integers. Qt Test runs each slot ending in _data first to fill the table for the slot of the
// same name; lineReaderBounds has no table and runs once.
class TestSettingsText : public QObject {
    Q_OBJECT

private slots:
    void splitLines_data();
    void splitLines();
    void lineReader_data();
    void lineReader();
    void lineReaderBounds();
    void escapeInvisible_data();
    void escapeInvisible();

    void integers_data();
    void integers();
    void integerErrorText_data();
    void integerErrorText();
};

// CR LF, a lone CR and a lone LF each end one line. A break ends a line rather than separating
// two, so "a\n" gives one line and not an extra empty one, and empty input gives no lines at all.
void TestSettingsText::splitLines_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QList<QByteArray>>("lines");

    using L = QList<QByteArray>;
    QTest::newRow("empty") << QByteArray() << L{};
    QTest::newRow("one line, no break") << QByteArray("a") << L{"a"};
    QTest::newRow("CR LF") << QByteArray("a\r\nb\r\n") << L{"a", "b"};
    QTest::newRow("lone LF") << QByteArray("a\nb\n") << L{"a", "b"};
    QTest::newRow("lone CR") << QByteArray("a\rb\r") << L{"a", "b"};
    QTest::newRow("no break at end") << QByteArray("a\r\nb") << L{"a", "b"};
    QTest::newRow("mixed") << QByteArray("a\r\nb\rc\nd") << L{"a", "b", "c", "d"};
    QTest::newRow("only a break") << QByteArray("\r\n") << L{""};
    QTest::newRow("two LFs") << QByteArray("\n\n") << L{"", ""};
    // Only CR followed by LF forms a pair. In this order each byte ends a line of its own, giving
    // two empty lines.
    QTest::newRow("LF then CR is two breaks") << QByteArray("\n\r") << L{"", ""};
    // The first CR ends "a"; the second pairs with the LF and ends an empty line.
    QTest::newRow("CR before CR LF") << QByteArray("a\r\r\n") << L{"a", ""};
    QTest::newRow("empty line inside") << QByteArray("a\r\n\r\nb\r\n") << L{"a", "", "b"};
    QTest::newRow("blanks kept") << QByteArray(" a \t\r\n") << L{" a \t"};
    QTest::newRow("written file") << QByteArray("$00404000\r\n15\r\n3\r\n1\r\n") << L{"$00404000", "15", "3", "1"};
    QTest::newRow("six lines") << QByteArray("1\n2\n3\n4\n5\n6\n") << L{"1", "2", "3", "4", "5", "6"};
    // The literal is split because a hex escape takes every hex digit after it: "\xBFc" would
    // swallow the "c" of clWhite.
    QTest::newRow("byte-order mark stays") << QByteArray("\xEF\xBB\xBF"
                                                         "clWhite\r\n")
                                           << L{"\xEF\xBB\xBF"
                                                "clWhite"};
}

void TestSettingsText::splitLines()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QList<QByteArray>, lines);

    // The leading :: is needed, as the test slot of the same name would hide the function under
    // test.
    QCOMPARE(::splitLines(bytes), lines);
}

void TestSettingsText::lineReader_data()
{
    // Called as a plain function, it adds the same columns and rows to this test's table, so both
    // splitters are held to one set of cases.
    splitLines_data();
}

// The reader splits as splitLines does, however the file's bytes arrive: a
// CR LF may be cut between two reads.
void TestSettingsText::lineReader()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QList<QByteArray>, lines);

    // A chunk of 1 cuts every CR LF in two, 2 and 3 cut at shifting places, and 4096 hands over
    // any of these rows in a single read.
    for (qsizetype chunk : {1, 2, 3, 4096}) {
        qsizetype at = 0;
        settings_text::LineReader reader([&](char *buffer, qsizetype size) {
            // The smallest of the room offered, the chunk and the bytes left. Once all bytes are
            // used this is 0, which tells the reader that the data has ended.
            const qsizetype n = std::min({size, chunk, bytes.size() - at});
            std::memcpy(buffer, bytes.constData() + at, size_t(n));
            at += n;
            return n;
        });
        QList<QByteArray> read;
        while (std::optional<QByteArray> line = reader.next())
            read << *line;
        QCOMPARE(read, lines);
        // Asking again after the end must still give nothing.
        QVERIFY(!reader.next());
    }
}

// Only the first 256 bytes of a line are kept, one more than any rule
// reads, and nothing past the read limit is asked of the file.
void TestSettingsText::lineReaderBounds()
{
    // 100000 digits, a break, "15" and a break: 100004 bytes. The limit of 50000 used first
    // therefore falls inside the first line.
    const QByteArray huge = QByteArray(100000, '7') + "\n15\n";
    qsizetype asked = 0;
    qsizetype at = 0;
    settings_text::LineReader reader(
        [&](char *buffer, qsizetype size) {
            // Adds up what the reader requests, not what it receives, so that a request reaching
            // past the limit would show.
            asked += size;
            const qsizetype n = std::min(size, huge.size() - at);
            std::memcpy(buffer, huge.constData() + at, size_t(n));
            at += n;
            return n;
        },
        50000);
    // The line cut off by the limit is still handed out once, shortened to 256 bytes. After that
    // the reader ends, and "15" is never reached.
    QCOMPARE(*reader.next(), QByteArray(256, '7'));
    QVERIFY(!reader.next());
    QCOMPARE(asked, 50000);

    // Within the limit a long line is skipped and the next one read whole.
    at = 0;
    // The limit is now 1048576 bytes, well above the 100004 there are, so the reader can get past
    // the long line to its break.
    settings_text::LineReader whole(
        [&](char *buffer, qsizetype size) {
            const qsizetype n = std::min(size, huge.size() - at);
            std::memcpy(buffer, huge.constData() + at, size_t(n));
            at += n;
            return n;
        },
        1 << 20);
    // Keeping 256 bytes rather than 255 lets the integer parser still see that the line is too
    // long, as it accepts 255 characters and refuses 256.
    QCOMPARE(whole.next()->size(), 256);
    QCOMPARE(*whole.next(), QByteArray("15"));
    QVERIFY(!whole.next());
}

// Escapes take the shortest form that fits: \0, \t, \n and \r by letter, two hex digits below
// U+0100, four up to U+FFFF, and eight beyond.
void TestSettingsText::escapeInvisible_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");

    QTest::newRow("plain ASCII, blanks and backslash")
        << QStringLiteral(" clWhite \\x") << QStringLiteral(" clWhite \\x");
    QTest::newRow("letters of other scripts stay")
        << QStringLiteral("\u00e9\u05d0\u4e2d") << QStringLiteral("\u00e9\u05d0\u4e2d");
    QTest::newRow("byte-order mark") << QStringLiteral("\uFEFFclBlack") << QStringLiteral("\\uFEFFclBlack");
    QTest::newRow("direction overrides and marks")
        << QStringLiteral("a\u202Eb\u2066c\u200Fd\u061C") << QStringLiteral("a\\u202Eb\\u2066c\\u200Fd\\u061C");
    QTest::newRow("zero width") << QStringLiteral("a\u200Bb\u2060") << QStringLiteral("a\\u200Bb\\u2060");
    // The length is given because the text starts with a NUL, which would otherwise end it at
    // once.
    QTest::newRow("controls") << QString::fromLatin1("\0\t\n\r\x1B\x7F\x85", 7)
                              << QStringLiteral("\\0\\t\\n\\r\\x1B\\x7F\\x85");
    QTest::newRow("blanks other than the space")
        << QStringLiteral("1\u00A02\u20283\u3000") << QStringLiteral("1\\xA02\\u20283\\u3000");
    // Both characters are surrogate pairs in a QString. The invisible tag must come out as one
    // eight-digit escape, not two halves, while the emoji stays as it is.
    QTest::newRow("beyond the first plane") << QString::fromUcs4(U"\U000E0001x\U0001F600")
                                            << QStringLiteral("\\U000E0001x") + QString::fromUcs4(U"\U0001F600");
}

void TestSettingsText::escapeInvisible()
{
    QFETCH(QString, text);
    // Backslashes pass through unchanged and the escapes are plain ASCII, which is why a second
    // pass finds nothing to do.
    QTEST(EscapeInvisible(text), "shown");
    // Escaping what was escaped changes nothing more.
    QTEST(EscapeInvisible(EscapeInvisible(text)), "shown");
}

void TestSettingsText::integers_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("value");

    auto ok = [](const char *tag, const QByteArray &text, int value) { QTest::newRow(tag) << text << true << value; };
    // The 0 only fills the column; integers() does not look at the value of an invalid row.
    auto bad = [](const char *tag, const QByteArray &text) { QTest::newRow(tag) << text << false << 0; };

    // Decimal and the signed range
    ok("zero", "0", 0);
    ok("plain", "15", 15);
    ok("minus", "-15", -15);
    ok("plus", "+15", 15);
    ok("minus zero", "-0", 0);
    ok("leading zeros", "0000000000000000000000000007", 7);
    ok("max", "2147483647", INT_MAX);
    ok("min", "-2147483648", INT_MIN);
    bad("max + 1", "2147483648");
    bad("min - 1", "-2147483649");
    // As a 32-bit pattern this would be -1, but decimal text is held to the signed range. Only the
    // prefixed bases may use all 32 bits.
    bad("4294967295 is no pattern in decimal", "4294967295");
    bad("beyond 64 bits", QByteArray(200, '9'));
    bad("hex letters without prefix", "1F");

    // Hexadecimal: every prefix, either case of digits
    ok("dollar", "$1F", 31);
    ok("x", "x1F", 31);
    ok("X", "X1F", 31);
    ok("0x", "0x1F", 31);
    ok("0X", "0X1F", 31);
    ok("lower-case digits", "$abcdef", 0xABCDEF);
    ok("mixed-case digits", "0xAbCdEf", 0xABCDEF);
    ok("plus x", "+x1F", 31);
    ok("minus 0x", "-0x10", -16);
    // 0x404000 is 64 * 65536 + 64 * 256 = 4194304 + 16384 = 4210688.
    ok("default colour", "$00404000", 4210688);

    // 32-bit patterns in the other bases
    ok("all ones is -1", "$FFFFFFFF", -1);
    ok("top bit", "$80000000", INT_MIN);
    ok("max hex", "$7FFFFFFF", INT_MAX);
    // The limit is on the value, not on the number of digits: ten zeros followed by eight F digits
    // still fit in 32 bits.
    ok("leading zeros do not count as bits", "$0000000000FFFFFFFF", -1);
    bad("33 bits", "$100000000");
    bad("far beyond 64 bits", '$' + QByteArray(100, 'F'));
    ok("negated hex", "-$1", -1);
    // The pattern is taken as -1 first and then negated, giving 1.
    ok("negated pattern wraps", "-$FFFFFFFF", 1);
    // Negating the lowest value wraps round to itself in 32 bits, so the sign changes nothing
    // here.
    ok("negated top bit", "-$80000000", INT_MIN);
    bad("negated 33 bits", "-$100000000");

    // Binary and octal
    ok("binary", "%101", 5);
    ok("binary 32 ones", '%' + QByteArray(32, '1'), -1);
    // A one and 32 zeros is 2^32, the first value that no longer fits.
    bad("binary 33 bits", "%1" + QByteArray(32, '0'));
    bad("binary digit 2", "%102");
    ok("octal", "&17", 15);
    // The leading 3 gives two bits and the ten sevens thirty, exactly 32. With a leading 4, as in
    // the next row, the value is 2^32.
    ok("octal 32 bits", "&37777777777", -1);
    bad("octal 33 bits", "&40000000000");
    bad("octal digit 8", "&18");

    // A prefix or sign needs digits
    bad("empty", "");
    bad("blanks only", "  \t");
    bad("sign only", "-");
    bad("dollar only", "$");
    bad("x only", "x");
    bad("0x only", "0x");
    bad("percent only", "%");
    bad("ampersand only", "&");

    // Blanks and tabs before, nothing after
    ok("blank before", " 20", 20);
    ok("tab before", "\t20", 20);
    ok("blanks and tabs before", " \t \t20", 20);
    ok("blanks before sign and prefix", "  -$1F", -31);
    bad("blank after", "20 ");
    bad("tab after", "20\t");
    bad("blank after sign", "- 20");
    bad("blank after prefix", "$ 1F");
    bad("blank inside 0x", "0 x1F");
    bad("line feed before", "\n20");
    bad("vertical tab before", "\v20");
    // The explicit length keeps the NUL in the text. Without it the row would hold just "20",
    // which is valid.
    bad("NUL after", QByteArray("20\0", 3));

    // Things that look like numbers elsewhere
    bad("two signs", "+-1");
    bad("sign after prefix", "$-1");
    bad("two prefixes", "$$1");
    bad("0x twice", "0x0x1");
    bad("C binary", "0b101");
    bad("exponent", "1e3");
    bad("fraction", "1.0");
    bad("thousands", "1,000");
    bad("not a digit", "$G");
    bad("byte-order mark", "\xEF\xBB\xBF"
                           "15");

    // Line length
    ok("255 characters", QByteArray(254, ' ') + '7', 7);
    // Blanks count towards the length, so one more of them turns a valid 7 into an error. The same
    // goes for leading zeros below.
    bad("256 characters", QByteArray(255, ' ') + '7');
    ok("255 digits", QByteArray(254, '0') + '1', 1);
    bad("256 digits", QByteArray(255, '0') + '1');
}

void TestSettingsText::integers()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, valid);
    QFETCH(int, value);

    // Both entry points must agree: where tryStrToInt gives a value strToInt returns the same one,
    // and where it gives none strToInt reports the text as invalid.
    const std::optional<int32_t> parsed = tryStrToInt(text);
    QCOMPARE(parsed.has_value(), valid);
    if (valid) {
        QCOMPARE(*parsed, value);
        QCOMPARE(strToInt(text), value);
    } else if (!text.contains('\0')) {
        QCOMPARE(errorOf([&] { strToInt(text); }), invalidIntegerText(text));
    } else {
        // The message travels as a C string, so it ends at the NUL.
        QVERIFY(!errorOf([&] { strToInt(text); }).isNull());
    }
}

void TestSettingsText::integerErrorText_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("message");

    QTest::newRow("letters") << QByteArray("abc") << QStringLiteral("\"abc\" is an invalid integer");
    QTest::newRow("empty") << QByteArray() << QStringLiteral("\"\" is an invalid integer");
    QTest::newRow("blank after") << QByteArray("4210688 ") << QStringLiteral("\"4210688 \" is an invalid integer");
    QTest::newRow("too wide") << QByteArray("$100000000") << QStringLiteral("\"$100000000\" is an invalid integer");
    // The text has 256 bytes, and the quote keeps the first 255: 254 ones and the "a", without the
    // "b".
    QTest::newRow("quoted up to 255") << QByteArray(254, '1') + "ab"
                                      << QLatin1Char('"') + QString(254, QLatin1Char('1'))
                                             + QStringLiteral("a\" is an invalid integer");

    // Every byte of the line shows: a whole UTF-8 sequence as its character,
    // any other byte escaped, wherever it stands.
    const auto bytes = [](const char *tag, const QByteArray &line, const char *shown) {
        QTest::newRow(tag) << line
                           << QLatin1Char('"') + QString::fromUtf8(shown) + QLatin1String("\" is an invalid integer");
    };
    bytes("lead byte at the end", "15\xE4", "15\\xE4");
    bytes("lone Latin-1 letter", "\xE9", "\\xE9");
    // Split literals again: the "5" is a hex digit and would be read as part of the escape before
    // it.
    bytes("Latin-1 letters inside",
          "1\xE9"
          "5\xFC",
          "1\\xE95\\xFC");
    bytes("whole sequences", "1\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80", "1\u00e9\u4e2d\U0001F600");
    bytes("lead byte before a letter", "\xC3x", "\\xC3x");
    bytes("cut sequence at the end", "7\xE4\xB8", "7\\xE4\\xB8");
    bytes("cut four-byte sequence",
          "\xF0\x9F\x98"
          "1",
          "\\xF0\\x9F\\x981");
    bytes("lone continuation bytes", "\x80\xBF", "\\x80\\xBF");
    // Longer encodings of "/" than UTF-8 allows. They are invalid as a whole, so every byte is
    // escaped rather than shown as a slash.
    bytes("overlong forms", "\xC0\xAF\xE0\x80\xAF", "\\xC0\\xAF\\xE0\\x80\\xAF");
    // These bytes would encode U+D800, half of a surrogate pair, which UTF-8 does not permit.
    bytes("surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80");
    // One past the end of Unicode: the bytes would encode U+110000.
    bytes("beyond U+10FFFF", "\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80");
    bytes("bytes that are never UTF-8", "\xF5\xFF\xFE", "\\xF5\\xFF\\xFE");
    // The first escape is \x01 and the "1" after it is text. C2 85 is a whole sequence for U+0085,
    // so it is escaped as one character, \x85, and not as two bytes.
    bytes("controls in both halves",
          "\x01"
          "1\xC2\x85",
          "\\x011\\x85");
    // The cut at 255 bytes falls between C3 and A9. What is left is a lone lead byte, shown as
    // \xC3. The temporary string lives until the call ends, so its c_str() stays valid.
    bytes("a byte cut at 255 by the quote", QByteArray(254, '1') + "\xC3\xA9",
          (std::string(254, '1') + "\\xC3").c_str());
}

void TestSettingsText::integerErrorText()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, message);

    QCOMPARE(errorOf([&] { strToInt(text); }), message);
}

// Nothing here opens a window, so a core application is enough and the test runs without a
// display.
QTEST_GUILESS_MAIN(TestSettingsText)
#include "tst_settings_text.moc"
