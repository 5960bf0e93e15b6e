// SPDX-License-Identifier: MIT
#include "colors.h"

#include "settings_text.h"

#include <QPalette>

#include <array>
#include <bit>
#include <optional>
#include <utility>

namespace colors {

namespace {

constexpr int32_t clNone = 0x1FFFFFFF;
constexpr int32_t clDefault = 0x20000000;

// A system colour is this flag with the index of the part of a window whose
// colour it takes (the list in systemEntry) in the low byte.
constexpr uint32_t SystemFlag = 0x80000000u;

constexpr int32_t systemColor(uint32_t index)
{
    return std::bit_cast<int32_t>(SystemFlag | index);
}

// Role colours count down from their group's base by the role number.
constexpr int32_t cl = -1;
constexpr int32_t clNormal = -33;
constexpr int32_t clDisabled = -65;
constexpr int32_t clActive = -97;

// The names of colours in the settings file, each value with one name.
constexpr std::array<Ident, 107> kIdents{{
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

    {"clNone", clNone},
    {"clDefault", clDefault},

    {"clScrollBar", systemColor(0)},
    {"clBackground", systemColor(1)},
    {"clActiveCaption", systemColor(2)},
    {"clInactiveCaption", systemColor(3)},
    {"clMenu", systemColor(4)},
    {"clMenuBar", systemColor(30)},
    {"clMenuHighlight", systemColor(29)},
    {"clMenuText", systemColor(7)},
    {"clWindow", systemColor(5)},
    {"clWindowFrame", systemColor(6)},
    {"clWindowText", systemColor(8)},
    {"clCaptionText", systemColor(9)},
    {"clActiveBorder", systemColor(10)},
    {"clInactiveBorder", systemColor(11)},
    {"clAppWorkspace", systemColor(12)},
    {"clHighlight", systemColor(13)},
    {"clHighlightText", systemColor(14)},
    {"clBtnFace", systemColor(15)},
    {"clBtnShadow", systemColor(16)},
    {"clGrayText", systemColor(17)},
    {"clBtnText", systemColor(18)},
    {"clInactiveCaptionText", systemColor(19)},
    {"clBtnHighlight", systemColor(20)},
    {"cl3DDkShadow", systemColor(21)},
    {"cl3DLight", systemColor(22)},
    {"clInfoText", systemColor(23)},
    {"clInfoBk", systemColor(24)},
    {"clHotLight", systemColor(26)},
    {"clGradientActiveCaption", systemColor(27)},
    {"clGradientInactiveCaption", systemColor(28)},
    {"clForm", systemColor(31)},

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

struct PaletteEntry {
    QPalette::ColorGroup group;
    QPalette::ColorRole role;
};

// Each system colour is the colour of one part of a window (a title bar, a
// menu, a button's face) and takes the palette entry that plays the same
// part in Qt's widgets. Index 25 names no part: such a value, like any other
// that names nothing, is painted as the plain colour of its low three bytes.
std::optional<PaletteEntry> systemEntry(uint32_t index)
{
    using P = QPalette;
    switch (index) {
    case 0:
        return PaletteEntry{P::Current, P::Button}; // scroll bar track
    case 1:
        return PaletteEntry{P::Current, P::Dark}; // desktop behind the windows
    case 2:
        return PaletteEntry{P::Active, P::Highlight}; // active title bar
    case 3:
        return PaletteEntry{P::Inactive, P::Mid}; // inactive title bar
    case 4:
        return PaletteEntry{P::Current, P::Window}; // menu
    case 5:
        return PaletteEntry{P::Current, P::Base}; // window (edit field) background
    case 6:
        return PaletteEntry{P::Current, P::Dark}; // window frame
    case 7:
        return PaletteEntry{P::Current, P::WindowText}; // menu text
    case 8:
        return PaletteEntry{P::Current, P::Text}; // window text
    case 9:
        return PaletteEntry{P::Active, P::HighlightedText}; // active caption text
    case 10:
        return PaletteEntry{P::Active, P::Button}; // active border
    case 11:
        return PaletteEntry{P::Inactive, P::Button}; // inactive border
    case 12:
        return PaletteEntry{P::Current, P::Mid}; // the workspace behind a program's documents
    case 13:
        return PaletteEntry{P::Current, P::Highlight};
    case 14:
        return PaletteEntry{P::Current, P::HighlightedText};
    case 15:
        return PaletteEntry{P::Current, P::Button}; // button face
    case 16:
        return PaletteEntry{P::Current, P::Dark}; // button shadow
    case 17:
        return PaletteEntry{P::Disabled, P::Text}; // grey text
    case 18:
        return PaletteEntry{P::Current, P::ButtonText};
    case 19:
        return PaletteEntry{P::Inactive, P::WindowText}; // inactive caption text
    case 20:
        return PaletteEntry{P::Current, P::Light}; // button highlight
    case 21:
        return PaletteEntry{P::Current, P::Shadow}; // 3D dark shadow
    case 22:
        return PaletteEntry{P::Current, P::Midlight}; // 3D light
    case 23:
        return PaletteEntry{P::Current, P::ToolTipText}; // info text
    case 24:
        return PaletteEntry{P::Current, P::ToolTipBase}; // info background
    case 26:
        return PaletteEntry{P::Current, P::Link}; // hot-tracked item
    case 27:
        return PaletteEntry{P::Active, P::Highlight}; // gradient of the active caption
    case 28:
        return PaletteEntry{P::Inactive, P::Mid}; // gradient of the inactive caption
    case 29:
        return PaletteEntry{P::Current, P::Highlight}; // menu highlight
    case 30:
        return PaletteEntry{P::Current, P::Window}; // menu bar
    case 31:
        return PaletteEntry{P::Current, P::Window}; // form background
    default:
        return std::nullopt;
    }
}

// A role colour's role numbers are those of QPalette::ColorRole's first
// fourteen entries (Foreground is WindowText, Background is Window). Normal
// is the state of a window in use, which QPalette also calls Normal, an
// alias of Active.
std::optional<PaletteEntry> roleEntry(int32_t value)
{
    static constexpr std::array<std::pair<int32_t, QPalette::ColorGroup>, 4> groups{{
        {cl, QPalette::Current},
        {clNormal, QPalette::Normal},
        {clDisabled, QPalette::Disabled},
        {clActive, QPalette::Active},
    }};
    static constexpr std::array<QPalette::ColorRole, 14> roles{
        QPalette::WindowText, QPalette::Button, QPalette::Light,      QPalette::Midlight,        QPalette::Dark,
        QPalette::Mid,        QPalette::Text,   QPalette::BrightText, QPalette::ButtonText,      QPalette::Base,
        QPalette::Window,     QPalette::Shadow, QPalette::Highlight,  QPalette::HighlightedText,
    };
    for (const auto &[base, group] : groups) {
        const int32_t role = base - value;
        if (role >= 0 && role < int32_t(roles.size()))
            return PaletteEntry{group, roles[role]};
    }
    return std::nullopt;
}

std::optional<PaletteEntry> paletteEntry(int32_t value)
{
    const auto bits = std::bit_cast<uint32_t>(value);
    if ((bits & 0xFFFFFF00u) == SystemFlag)
        return systemEntry(bits & 0xFFu);
    if (value < 0)
        return roleEntry(value);
    return std::nullopt;
}

} // namespace

std::span<const Ident> idents()
{
    return kIdents;
}

int32_t stringToColor(const QByteArray &line)
{
    const QByteArray text = line.left(settings_text::TextLimit);
    for (const Ident &ident : kIdents) {
        if (text.compare(ident.name, Qt::CaseInsensitive) == 0)
            return ident.value;
    }
    return settings_text::strToInt(text);
}

QByteArray colorToString(int32_t color)
{
    for (const Ident &ident : kIdents) {
        if (ident.value == color)
            return ident.name;
    }
    return '$' + QByteArray::number(std::bit_cast<uint32_t>(color), 16).toUpper().rightJustified(8, '0');
}

QColor toQColor(int32_t value, const QPalette &palette)
{
    // "No colour" cannot be painted; the overlay is meant to darken the
    // screen, so it becomes the darkest colour.
    if (value == clNone)
        return QColor(0, 0, 0);
    // A form's default colour is the desktop's window background.
    if (value == clDefault)
        value = systemColor(31);

    if (const auto entry = paletteEntry(value)) {
        QColor color = palette.color(entry->group, entry->role);
        // The overlay's opacity is the window's alone; a translucent palette
        // entry must not add to it, and the label complements what is seen.
        color.setAlpha(255);
        return color;
    }

    // Plain colours have a top byte of 0. Any other top byte can only come
    // from a hand-edited file (the picker never yields one); taking the three
    // colour bytes keeps such a value paintable and its label complement in
    // range.
    return fromBgr(value);
}

QColor fromBgr(int32_t bgr)
{
    const auto bits = std::bit_cast<uint32_t>(bgr);
    return QColor(bits & 0xFF, (bits >> 8) & 0xFF, (bits >> 16) & 0xFF);
}

int32_t toBgr(const QColor &color)
{
    return color.red() | (color.green() << 8) | (color.blue() << 16);
}

int32_t paintedValue(int32_t value, const QPalette &palette)
{
    return toBgr(toQColor(value, palette));
}

int32_t labelColorFor(int32_t overlayValue, const QPalette &palette)
{
    return 0xFFFFFF - paintedValue(overlayValue, palette);
}

} // namespace colors
