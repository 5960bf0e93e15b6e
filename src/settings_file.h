// SPDX-License-Identifier: MIT
#pragma once

#include "settings_text.h"

#include <QByteArray>
#include <QString>
#include <optional>

// Reading and replacing the settings file. Where it lives is settings_path's
// to say, what its lines mean settings_text's.

// The settings file opened for reading, one line at a time.
class SettingsFileReader {
public:
    // Opens the file at `path` without waiting: a FIFO put in the file's
    // place would otherwise hold the start until someone writes to it. A
    // regular file there that cannot be opened raises EError(`failure`);
    // whatever cannot be the user's settings reads as a file without lines:
    // nothing there, a folder, a device or a FIFO (a save reports those), or
    // what someone else may have put there (their settings, or a link that
    // shows a file of ours in the error report).
    SettingsFileReader(const QString &path, const QString &failure);
    ~SettingsFileReader();
    SettingsFileReader(const SettingsFileReader &) = delete;
    SettingsFileReader &operator=(const SettingsFileReader &) = delete;

    // The next line as settings_text::LineReader keeps it, or nothing after
    // the last one. A failure to read raises EError(`failure`).
    std::optional<QByteArray> next();

private:
    int m_fd = -1;
    QString m_failure;
    std::optional<settings_text::LineReader> m_lines;
};

// Removes what saves killed midway left beside the file at `path` (where
// the user's own links lead): the user's own regular files named as a save
// names its new file, a name of a form that no user gives a file
// (".Noctivo.settings.noctivo-save." and twelve letters or digits), so that
// the user's "Noctivo.settings.backup" stays. A save does it too; the start
// does it so that they go also where no save follows.
void removeSettingsLeftovers(const QString &path);

// Creates `dir` and whichever of its parents are missing, each one open to
// its owner alone. True when `dir` is a folder afterwards.
bool makePrivateDir(const QString &dir);

// Whether the drive that holds `folder` tells its size: a save asks first,
// and reports a failed query rather than skip it.
bool settingsDriveKnown(const QString &folder);

// Replaces the file at `path` by `bytes` in one step: a new file is written
// beside it and renamed over it, so a reader or a kill sees the old content
// or the new, never a mix. False, with the old file as it was, when that
// cannot be done: a read-only folder or file, a device, FIFO or folder in
// the file's place, a link that someone else may have planted (one in a
// folder others can write to, or one not the user's own), or another user's
// file in a folder others can write to (which the load takes for none). A
// link the user made in a folder of their own is followed, like the file it
// leads to. The user's own file keeps its permissions; any other gets the
// umask's. Files left behind by saves that were killed midway go first.
bool replaceSettingsFile(const QString &path, const QByteArray &bytes);
