// SPDX-License-Identifier: MIT
#pragma once

#include <QColor>
#include <cstdint>

class QPalette;

// Colour values are 32-bit: an ordinary colour is 0x00BBGGRR; values with the
// top bit set name a system colour, negative values a palette role, and
// clNone/clDefault are special. Everything is resolved against the desktop's
// palette at paint time.
namespace colors {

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
