// SPDX-License-Identifier: MIT
#include "errors.h"

#include <QList>
#include <utility>

// Rewrites text for display one code point at a time: visible characters and the plain blank are
// copied, and the rest become backslash escapes, named for four controls and hexadecimal
// otherwise.
QString EscapeInvisible(const QString &text)
{
    QString shown;
    shown.reserve(text.size());
    // UCS-4 joins surrogate pairs, so a character above U+FFFF is classified and escaped as one.
    for (const char32_t code : text.toUcs4()) {
        const bool blank = code == U' ';
        const auto category = QChar::category(code);
        const bool separator = category == QChar::Separator_Space || category == QChar::Separator_Line
                               || category == QChar::Separator_Paragraph;
        // The blank is itself a space separator and needs this exemption; U+00A0 has none and
        // becomes "\xA0".
        if (blank || (QChar::isPrint(code) && !separator)) {
            shown += QString::fromUcs4(&code, 1);
            continue;
        }
        switch (code) {
        case U'\0':
            shown += QLatin1String("\\0");
            break;
        case U'\t':
            shown += QLatin1String("\\t");
            break;
        case U'\n':
            shown += QLatin1String("\\n");
            break;
        case U'\r':
            shown += QLatin1String("\\r");
            break;
        default: {
            // Zero padding to the range's width marks where an escape ends: U+E0001 gives
            // "\U000E0001".
            const auto [prefix, digits] = code < 0x100     ? std::pair{"\\x", 2}
                                          : code < 0x10000 ? std::pair{"\\u", 4}
                                                           : std::pair{"\\U", 8};
            shown += QLatin1String(prefix)
                     + QString::number(uint(code), 16).rightJustified(digits, QLatin1Char('0')).toUpper();
        }
        }
    }
    return shown;
}
