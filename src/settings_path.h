#pragma once

#include <QByteArray>
#include <QString>

struct stat;

// The settings file of a program started from `exeDir`: beside the program
// when that folder is the user's own (a program unpacked into a folder of
// theirs) and a settings file is already there or may be created there;
// otherwise in the user's configuration folder. A program installed for
// everyone (under /usr) always takes the configuration folder, also when
// root runs it, so that no user's choice lands where every user reads it.
QString settingsPathFor(const QString &exeDir);

// $XDG_CONFIG_HOME/noctivo, or ~/.config/noctivo when that variable is unset,
// empty or not an absolute path. Without HOME the home folder comes from the
// password database.
QString settingsConfigDir();

// Creates `dir` and whichever of its parents are missing, each one open to
// its owner alone. True when `dir` is a folder afterwards.
bool makePrivateDir(const QString &dir);

// Replaces the file at `path` by `bytes` in one step: a new file is written
// beside it and renamed over it, so a reader or a kill sees the old content
// or the new, never a mix. False, with the old file as it was, when that
// cannot be done: a read-only folder or file, a device, FIFO or folder in
// the file's place, or a link that someone else may have planted (one in a
// folder others can write to, or one not the user's own). A link the user
// made in a folder of their own is followed, like the file it leads to.
// Files left behind by saves that were killed midway go first.
bool replaceSettingsFile(const QString &path, const QByteArray &bytes);

// Removes what saves killed midway left beside the file at `path` (where
// the user's own links lead): the user's own regular files named as a save
// names its new file. A save does it too; the start does it so that they go
// also where no save follows.
void removeSettingsLeftovers(const QString &path);

// Whether a load may take the file opened at `path` (`opened`: what fstat
// said of it) as the user's settings. A load refuses what a save refuses to
// replace: a link that someone else may have planted (one in a folder others
// can write to, one not the user's own, or one that leads to a file not the
// user's), and another user's file in a folder others can write to. The
// load then goes on as with no file.
bool settingsFileTrusted(const QString &path, const struct stat &opened);
