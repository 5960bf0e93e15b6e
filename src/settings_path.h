// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

// Where the settings file `name` of a program started from `exeDir` lives:
// beside the program when that folder is the user's own (a program unpacked
// into a folder of theirs) and a settings file is already there or may be
// created there; otherwise in the user's configuration folder. A program installed for
// everyone (under /usr) always takes the configuration folder, also when
// root runs it, so that no user's choice lands where every user reads it.
QString settingsPathFor(const QString &exeDir, const QString &name);

// $XDG_CONFIG_HOME/noctivo, or ~/.config/noctivo when that variable is unset,
// empty or not an absolute path. Without HOME the home folder comes from the
// password database.
QString settingsConfigDir();
