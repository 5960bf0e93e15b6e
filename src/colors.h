// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QColor>
#include <cstdint>
#include <span>

class QPalette;

// The program's colour values, all of their encoding in one place: the
// values, their names, their text in the settings file and what is painted
// for them. A value is 32 bits: an ordinary colour is 0x00BBGGRR; values
// with the top bit set name a system colour, negative values a palette role,
// and clNone/clDefault are special. Everything is resolved against the
// desktop's palette at paint time.
namespace colors {

struct Ident {
    const char *name;
    int32_t value;
};

// The 107 colour identifiers, in table order.
std::span<const Ident> idents();

// An identifier of the table (ASCII case ignored, the whole line) or an
// integer by the settings file's integer text rules; only the first 255
// characters take part. Raises the invalid-integer error.
int32_t stringToColor(const QByteArray &line);
// The identifier when the value is in the table, else "$" and 8 upper-case hex digits.
QByteArray colorToString(int32_t color);

// An ordinary colour's 0x00BBGGRR value and back; the top byte is ignored.
QColor fromBgr(int32_t bgr);
int32_t toBgr(const QColor &color);

// The colour that is painted for a value.
QColor toQColor(int32_t value, const QPalette &palette);
// The 0x00BBGGRR value of what is painted.
int32_t paintedValue(int32_t value, const QPalette &palette);
// The label colour rule: 16777215 minus the painted overlay colour.
int32_t labelColorFor(int32_t overlayValue, const QPalette &palette);

} // namespace colors
