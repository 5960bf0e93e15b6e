// SPDX-License-Identifier: MIT
#include "settings_text.h"

#include "errors.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <utility>

namespace settings_text {

namespace {

constexpr int32_t systemColour(int32_t index)
{
    return std::bit_cast<int32_t>(0x80000000u | uint32_t(index));
}

// Role colours count down from their group's base by the role number.
constexpr int32_t cl = -1;
constexpr int32_t clNormal = -33;
constexpr int32_t clDisabled = -65;
constexpr int32_t clActive = -97;

constexpr std::array<ColorIdent, 107> kIdents{{
    {"clBlack", 0x000000},
    {"clMaroon", 0x000080},
    {"clGreen", 0x008000},
    {"clOlive", 0x008080},
    {"clNavy", 0x800000},
    {"clPurple", 0x800080},
    {"clTeal", 0x808000},
    {"clGray", 0x808080},
    {"clSilver", 0xC0C0C0},
    {"clRed", 0x0000FF},
    {"clLime", 0x00FF00},
    {"clYellow", 0x00FFFF},
    {"clBlue", 0xFF0000},
    {"clFuchsia", 0xFF00FF},
    {"clAqua", 0xFFFF00},
    {"clWhite", 0xFFFFFF},
    {"clMoneyGreen", 0xC0DCC0},
    {"clSkyBlue", 0xF0CAA6},
    {"clCream", 0xF0FBFF},
    {"clMedGray", 0xA4A0A0},

    {"clNone", 0x1FFFFFFF},
    {"clDefault", 0x20000000},

    {"clScrollBar", systemColour(0)},
    {"clBackground", systemColour(1)},
    {"clActiveCaption", systemColour(2)},
    {"clInactiveCaption", systemColour(3)},
    {"clMenu", systemColour(4)},
    {"clMenuBar", systemColour(30)},
    {"clMenuHighlight", systemColour(29)},
    {"clMenuText", systemColour(7)},
    {"clWindow", systemColour(5)},
    {"clWindowFrame", systemColour(6)},
    {"clWindowText", systemColour(8)},
    {"clCaptionText", systemColour(9)},
    {"clActiveBorder", systemColour(10)},
    {"clInactiveBorder", systemColour(11)},
    {"clAppWorkspace", systemColour(12)},
    {"clHighlight", systemColour(13)},
    {"clHighlightText", systemColour(14)},
    {"clBtnFace", systemColour(15)},
    {"clBtnShadow", systemColour(16)},
    {"clGrayText", systemColour(17)},
    {"clBtnText", systemColour(18)},
    {"clInactiveCaptionText", systemColour(19)},
    {"clBtnHighlight", systemColour(20)},
    {"cl3DDkShadow", systemColour(21)},
    {"cl3DLight", systemColour(22)},
    {"clInfoText", systemColour(23)},
    {"clInfoBk", systemColour(24)},
    {"clHotLight", systemColour(26)},
    {"clGradientActiveCaption", systemColour(27)},
    {"clGradientInactiveCaption", systemColour(28)},
    {"clForm", systemColour(31)},

    // The unprefixed group has no Background (10) and no Highlight (12).
    {"clForeground", cl - 0},
    {"clButton", cl - 1},
    {"clLight", cl - 2},
    {"clMidlight", cl - 3},
    {"clDark", cl - 4},
    {"clMid", cl - 5},
    {"clText", cl - 6},
    {"clBrightText", cl - 7},
    {"clButtonText", cl - 8},
    {"clBase", cl - 9},
    {"clShadow", cl - 11},
    {"clHighlightedText", cl - 13},

    {"clNormalForeground", clNormal - 0},
    {"clNormalButton", clNormal - 1},
    {"clNormalLight", clNormal - 2},
    {"clNormalMidlight", clNormal - 3},
    {"clNormalDark", clNormal - 4},
    {"clNormalMid", clNormal - 5},
    {"clNormalText", clNormal - 6},
    {"clNormalBrightText", clNormal - 7},
    {"clNormalButtonText", clNormal - 8},
    {"clNormalBase", clNormal - 9},
    {"clNormalBackground", clNormal - 10},
    {"clNormalShadow", clNormal - 11},
    {"clNormalHighlight", clNormal - 12},
    {"clNormalHighlightedText", clNormal - 13},

    {"clDisabledForeground", clDisabled - 0},
    {"clDisabledButton", clDisabled - 1},
    {"clDisabledLight", clDisabled - 2},
    {"clDisabledMidlight", clDisabled - 3},
    {"clDisabledDark", clDisabled - 4},
    {"clDisabledMid", clDisabled - 5},
    {"clDisabledText", clDisabled - 6},
    {"clDisabledBrightText", clDisabled - 7},
    {"clDisabledButtonText", clDisabled - 8},
    {"clDisabledBase", clDisabled - 9},
    {"clDisabledBackground", clDisabled - 10},
    {"clDisabledShadow", clDisabled - 11},
    {"clDisabledHighlight", clDisabled - 12},
    {"clDisabledHighlightedText", clDisabled - 13},

    {"clActiveForeground", clActive - 0},
    {"clActiveButton", clActive - 1},
    {"clActiveLight", clActive - 2},
    {"clActiveMidlight", clActive - 3},
    {"clActiveDark", clActive - 4},
    {"clActiveMid", clActive - 5},
    {"clActiveText", clActive - 6},
    {"clActiveBrightText", clActive - 7},
    {"clActiveButtonText", clActive - 8},
    {"clActiveBase", clActive - 9},
    {"clActiveBackground", clActive - 10},
    {"clActiveShadow", clActive - 11},
    {"clActiveHighlight", clActive - 12},
    {"clActiveHighlightedText", clActive - 13},
}};

// Longer lines are no integer, and a colour line is cut to this length.
constexpr qsizetype kMaxLine = 255;

// A line is quoted up to the length that takes part in reading it: a huge
// line would otherwise take minutes to lay out in the error report.
// A byte-order mark at the start is part of the line and is shown, escaped:
// it is why the line fails.
[[noreturn]] void throwInvalidInteger(const QByteArray &text)
{
    throw EError(QLatin1Char('"') + ShownBytes(text.left(kMaxLine)) + QLatin1String("\" is an invalid integer"));
}

// The length of the well-formed UTF-8 sequence at the start of `bytes`, or 0.
// Overlong forms, surrogates and values past U+10FFFF are not well-formed.
qsizetype utf8Length(const unsigned char *bytes, qsizetype size)
{
    const unsigned char lead = bytes[0];
    if (lead < 0x80)
        return 1;
    qsizetype length = 0;
    unsigned char low = 0x80, high = 0xBF; // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (size < length || bytes[1] < low || bytes[1] > high)
        return 0;
    for (qsizetype i = 2; i < length; ++i) {
        if (bytes[i] < 0x80 || bytes[i] > 0xBF)
            return 0;
    }
    return length;
}

} // namespace

QString ShownBytes(const QByteArray &bytes)
{
    // A decoder would turn the bytes that are no UTF-8 into U+FFFD, or hold
    // back a sequence cut at the end: the message must show every byte.
    const auto *data = reinterpret_cast<const unsigned char *>(bytes.constData());
    QString text;
    for (qsizetype i = 0; i < bytes.size();) {
        if (const qsizetype length = utf8Length(data + i, bytes.size() - i)) {
            // Decoded here, as Qt's decoders drop a byte-order mark, which
            // is part of the line and often why it fails.
            char32_t code = length == 1 ? data[i] : data[i] & (0x7F >> length);
            for (qsizetype k = 1; k < length; ++k)
                code = code << 6 | (data[i + k] & 0x3F);
            text += QChar::fromUcs4(code);
            i += length;
            continue;
        }
        text += QLatin1String("\\x") + QString::number(data[i++], 16).toUpper().rightJustified(2, QLatin1Char('0'));
    }
    return EscapeInvisible(text);
}

std::span<const ColorIdent> colorIdents()
{
    return kIdents;
}

LineReader::LineReader(Source source, qsizetype limit) : m_source(std::move(source)), m_left(limit)
{}

bool LineReader::fill()
{
    if (m_left <= 0)
        return false;
    const qsizetype got = m_source(m_buffer, std::min<qsizetype>(m_left, sizeof m_buffer));
    if (got <= 0)
        return false;
    m_left -= got;
    m_pos = 0;
    m_end = got;
    return true;
}

std::optional<QByteArray> LineReader::next()
{
    if (m_done)
        return std::nullopt;
    // A CR ended the last line; an LF right after it belongs to that end.
    if (std::exchange(m_afterCr, false)) {
        if (m_pos == m_end && !fill()) {
            m_done = true;
            return std::nullopt;
        }
        if (m_buffer[m_pos] == '\n')
            ++m_pos;
    }
    QByteArray line;
    bool started = false;
    for (;;) {
        if (m_pos == m_end && !fill()) {
            m_done = true;
            // A break at the very end of the file adds no empty line.
            if (!started)
                return std::nullopt;
            return line;
        }
        const char c = m_buffer[m_pos++];
        started = true;
        if (c == '\n')
            return line;
        if (c == '\r') {
            m_afterCr = true;
            return line;
        }
        if (line.size() < KeptLength)
            line.append(c);
    }
}

std::optional<int32_t> tryStrToInt(const QByteArray &text)
{
    if (text.isEmpty() || text.size() > kMaxLine)
        return std::nullopt;

    const char *p = text.constData();
    const char *const end = p + text.size();
    while (p != end && (*p == ' ' || *p == '\t'))
        ++p;

    bool negative = false;
    if (p != end && (*p == '+' || *p == '-'))
        negative = *p++ == '-';

    int base = 10;
    if (p != end) {
        switch (*p) {
        case '$':
        case 'x':
        case 'X':
            base = 16;
            ++p;
            break;
        case '%':
            base = 2;
            ++p;
            break;
        case '&':
            base = 8;
            ++p;
            break;
        case '0':
            if (end - p >= 2 && (p[1] == 'x' || p[1] == 'X')) {
                base = 16;
                p += 2;
            }
            break;
        }
    }

    // Unsigned parsing rejects a second sign, and at most 255 characters of
    // digits either fit 64 bits or are reported out of range.
    uint64_t magnitude = 0;
    const auto [stop, ec] = std::from_chars(p, end, magnitude, base);
    if (ec != std::errc() || stop != end)
        return std::nullopt;

    const uint64_t limit = base != 10 ? 0xFFFFFFFFu : negative ? 0x80000000u : 0x7FFFFFFFu;
    if (magnitude > limit)
        return std::nullopt;

    // Negating in unsigned arithmetic wraps instead of overflowing, which is
    // exactly the 32-bit pattern that a signed "-$..." stands for.
    uint32_t pattern = uint32_t(magnitude);
    if (negative)
        pattern = 0u - pattern;
    return std::bit_cast<int32_t>(pattern);
}

int32_t strToInt(const QByteArray &text)
{
    if (const auto value = tryStrToInt(text))
        return *value;
    throwInvalidInteger(text);
}

int32_t stringToColor(const QByteArray &line)
{
    const QByteArray text = line.left(kMaxLine);
    for (const ColorIdent &ident : kIdents) {
        if (text.compare(ident.name, Qt::CaseInsensitive) == 0)
            return ident.value;
    }
    return strToInt(text);
}

QByteArray colorToString(int32_t color)
{
    for (const ColorIdent &ident : kIdents) {
        if (ident.value == color)
            return ident.name;
    }
    return '$' + QByteArray::number(std::bit_cast<uint32_t>(color), 16).toUpper().rightJustified(8, '0');
}

} // namespace settings_text
