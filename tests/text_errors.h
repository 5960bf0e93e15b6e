// SPDX-License-Identifier: MIT
#pragma once

// What the settings file's text rules raise, as the tests of those rules
// and of the loader expect it.

#include "errors.h"
#include "settings_text.h"

#include <QString>

// The message of the EError that f raises, or a null string when it raises none.
template <class F>
QString errorOf(F &&f)
{
    try {
        f();
    } catch (const EError &e) {
        return QString::fromLocal8Bit(e.what());
    }
    return {};
}

// The invalid-integer message for a text: the line is quoted up to its first
// 255 characters.
inline QString invalidIntegerText(const QByteArray &text)
{
    return QLatin1Char('"') + settings_text::ShownBytes(text.left(255)) + QLatin1String("\" is an invalid integer");
}
