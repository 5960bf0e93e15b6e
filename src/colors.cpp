// SPDX-License-Identifier: MIT
#include "colors.h"

#include <QPalette>

#include <array>
#include <bit>
#include <optional>
#include <utility>

namespace colors {

namespace {

constexpr int32_t kNone = 0x1FFFFFFF;
constexpr int32_t kDefault = 0x20000000;
constexpr uint32_t kSystemFlag = 0x80000000u;

struct PaletteEntry {
    QPalette::ColorGroup group;
    QPalette::ColorRole role;
};

// The Windows system colour indexes have no one-to-one counterpart on a Linux
// desktop, so each takes the palette entry that plays the same part in Qt's
// widgets. Index 25 is unassigned on Windows as well.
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
        return PaletteEntry{P::Current, P::Mid}; // MDI workspace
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

// Role colours are a group base minus a role number. The role numbers are
// those of QPalette::ColorRole's first fourteen entries (Foreground is
// WindowText, Background is Window). Normal is the state of a window in use,
// which QPalette also calls Normal, an alias of Active.
std::optional<PaletteEntry> roleEntry(int32_t value)
{
    static constexpr std::array<std::pair<int32_t, QPalette::ColorGroup>, 4> groups{{
        {-1, QPalette::Current},
        {-33, QPalette::Normal},
        {-65, QPalette::Disabled},
        {-97, QPalette::Active},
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
    if ((bits & 0xFFFFFF00u) == kSystemFlag)
        return systemEntry(bits & 0xFFu);
    if (value < 0)
        return roleEntry(value);
    return std::nullopt;
}

} // namespace

QColor toQColor(int32_t value, const QPalette &palette)
{
    // "No colour" cannot be painted; the overlay is meant to darken the
    // screen, so it becomes the darkest colour.
    if (value == kNone)
        return QColor(0, 0, 0);
    // A form's default colour is the desktop's window background.
    if (value == kDefault)
        value = std::bit_cast<int32_t>(kSystemFlag | 31u);

    if (const auto entry = paletteEntry(value)) {
        QColor colour = palette.color(entry->group, entry->role);
        // The overlay's opacity is the window's alone; a translucent palette
        // entry must not add to it, and the label complements what is seen.
        colour.setAlpha(255);
        return colour;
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
