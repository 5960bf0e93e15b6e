// SPDX-License-Identifier: MIT
// Prints where a program started from the folder named on the command line
// keeps its settings. tst_settings_path runs it as an ordinary user, since
// permission bits do not restrict root.

#include "settings_path.h"

#include <cstdio>

int main(int argc, char *argv[])
{
    if (argc != 2) {
        std::fputs("usage: settings_path_probe <program folder>\n", stderr);
        return 2;
    }
    std::puts(qPrintable(settingsPathFor(QString::fromLocal8Bit(argv[1]), QStringLiteral("Noctivo.settings"))));
    return 0;
}
