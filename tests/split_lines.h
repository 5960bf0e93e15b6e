// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QList>

// A whole text cut into lines as the settings file's reader cuts it (at CR
// LF, a lone CR or a lone LF; a break at the very end adds no empty line),
// written apart from the reader so that each checks the other.
inline QList<QByteArray> splitLines(const QByteArray &bytes)
{
    QList<QByteArray> lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c != '\r' && c != '\n')
            continue;
        lines.append(bytes.mid(start, i - start));
        if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    if (start < bytes.size())
        lines.append(bytes.mid(start));
    return lines;
}
