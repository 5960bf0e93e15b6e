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

// A line is quoted up to the length that takes part in reading it: a huge
// line would otherwise take minutes to lay out in the error report.
// A byte-order mark at the start is part of the line and is shown, escaped:
// it is why the line fails.
[[noreturn]] void throwInvalidInteger(const QByteArray &text)
{
    throw EError(QLatin1Char('"') + ShownBytes(text.left(TextLimit)) + QLatin1String("\" is an invalid integer"));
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

LineReader::LineReader(Source source, qsizetype limit) : m_source(std::move(source)), m_left(limit)
{}

// Overwrites the buffer, so it may run only once every byte in it is consumed. Reaching the limit
// looks the same to the caller as the end of the file.
bool LineReader::fill()
{
    if (m_left <= 0)
        return false;
    const qsizetype got = m_source(m_buffer, std::min<qsizetype>(m_left, sizeof m_buffer));
    if (got <= 0)
        return false;
    // Counts what arrived, not what was asked for, so short reads do not use up the limit early.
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
        // The LF may be the first byte of the next block. Looking for it here, not when the CR was
        // met, lets that line be returned without another read.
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
            // The last line has no break, or the limit cut it off; it is still returned, and the
            // following call yields nothing.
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
        // Bytes past KeptLength are consumed but dropped. A 300-byte line comes back as 256 bytes,
        // still over kMaxLine, so tryStrToInt refuses it.
        if (line.size() < KeptLength)
            line.append(c);
    }
}

std::optional<int32_t> tryStrToInt(const QByteArray &text)
{
    if (text.isEmpty() || text.size() > TextLimit)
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

} // namespace settings_text
