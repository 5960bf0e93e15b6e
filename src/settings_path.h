#pragma once

#include <QString>

// The settings file of a program started from `exeDir`: beside the program
// when a settings file is already there or the user may create files in that
// folder (a program unpacked into a folder of the user's own); otherwise in
// the user's configuration folder (a program installed for everyone).
QString settingsPathFor(const QString &exeDir);

// $XDG_CONFIG_HOME/noctivo, or ~/.config/noctivo when that variable is unset,
// empty or not an absolute path.
QString settingsConfigDir();

// Creates `dir` and whichever of its parents are missing, each one open to
// its owner alone. True when `dir` is a folder afterwards.
bool makePrivateDir(const QString &dir);
