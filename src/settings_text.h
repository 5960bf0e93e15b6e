#pragma once

#include <QByteArray>
#include <QList>
#include <cstdint>
#include <optional>
#include <span>

// The text forms of the settings file: its lines, its integers and its colours.
// Texts are 8-bit; errors are raised as EError with the exact text the user sees.
namespace settings_text {

struct ColourIdent {
    const char *name;
    int32_t value;
};

// The 107 colour identifiers, in table order.
std::span<const ColourIdent> colourIdents();

// Lines end at CR LF, a lone CR or a lone LF; a break at the very end adds no
// empty line.
QList<QByteArray> splitLines(const QByteArray &bytes);

// The integer text rules: optional leading blanks and tabs, sign, base prefix
// ($ x X 0x 0X hex, % binary, & octal), digits, nothing after. Decimal must fit
// in 32 signed bits; other bases may use all 32 bits as a signed pattern.
std::optional<int32_t> tryStrToInt(const QByteArray &text);
// As tryStrToInt; raises "\"<text>\" is an invalid integer", the text cut to
// its first 255 characters.
int32_t strToInt(const QByteArray &text);

// An identifier of the table (ASCII case ignored, the whole line) or an integer;
// only the first 255 characters take part. Raises the invalid-integer error.
int32_t stringToColor(const QByteArray &line);
// The identifier when the value is in the table, else "$" and 8 upper-case hex digits.
QByteArray colorToString(int32_t colour);

} // namespace settings_text
