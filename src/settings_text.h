// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>

// The text forms of the settings file: its lines and its integers (the
// colours' are in colors.h). Texts are 8-bit; errors are raised as EError
// with the exact text the user sees.
namespace settings_text {

// Only the first TextLimit characters of a line take part in reading it: a
// longer integer is none, and a colour line is cut to them.
inline constexpr qsizetype TextLimit = 255;

// Reads a settings file's lines one at a time, only as far as they are asked
// for, and keeps of each line its first KeptLength bytes: one byte more than
// any rule reads, so a longer line still fails as it would whole. Nothing past
// the first ReadLimit bytes is read, so an endless or huge file costs no
// memory and little time. Lines end at CR LF, a lone CR or a lone LF; a break
// at the very end adds no empty line.
class LineReader {
public:
    // Fills the buffer with up to `size` bytes; 0 at the end of the file.
    // A failure to read is the source's to raise.
    using Source = std::function<qsizetype(char *buffer, qsizetype size)>;

    static constexpr qsizetype KeptLength = 256;
    static constexpr qsizetype ReadLimit = 64 * 1024;

    explicit LineReader(Source source, qsizetype limit = ReadLimit);
    // The next line, or nothing after the last one.
    std::optional<QByteArray> next();

private:
    bool fill();

    Source m_source;
    qsizetype m_left;
    char m_buffer[4096];
    qsizetype m_pos = 0;
    qsizetype m_end = 0;
    bool m_afterCr = false;
    bool m_done = false;
};

// A line's bytes as a message quotes them: each whole UTF-8 sequence as its
// character, every other byte as \xNN, and what cannot be seen escaped.
QString ShownBytes(const QByteArray &bytes);

// The integer text rules: optional leading blanks and tabs, sign, base prefix
// ($ x X 0x 0X hex, % binary, & octal), digits, nothing after. Decimal must fit
// in 32 signed bits; other bases may use all 32 bits as a signed pattern.
std::optional<int32_t> tryStrToInt(const QByteArray &text);
// As tryStrToInt; raises "\"<text>\" is an invalid integer", the text cut to
// its first 255 characters.
int32_t strToInt(const QByteArray &text);

} // namespace settings_text
