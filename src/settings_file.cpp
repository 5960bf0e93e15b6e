// SPDX-License-Identifier: MIT
#include "settings_file.h"

#include "errors.h"
#include "write_all.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStorageInfo>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Whether anyone but the user may add or replace entries in the folder.
bool othersMayWrite(const QByteArray &folder)
{
    struct stat st {};
    if (::stat(folder.constData(), &st) != 0)
        return true;
    return st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH));
}

QByteArray folderOf(const QByteArray &path)
{
    const qsizetype slash = path.lastIndexOf('/');
    return slash <= 0 ? QByteArray("/") : path.left(slash);
}

// The file that a save replaces: `path` itself, or where the user's own
// links lead. Empty when a link on the way could be someone else's.
QByteArray fileToReplace(const QString &path)
{
    QString current = QFileInfo(path).absoluteFilePath();
    bool throughLink = false;
    for (int hops = 0; hops < 40; ++hops) {
        const QByteArray name = QFile::encodeName(current);
        struct stat st {};
        if (::lstat(name.constData(), &st) != 0) {
            // Missing: created by the save. Other failures show there too.
            return name;
        }
        if (!S_ISLNK(st.st_mode)) {
            // The end of the user's own link must be the user's too.
            if (throughLink && st.st_uid != ::geteuid())
                return {};
            return name;
        }
        if (st.st_uid != ::geteuid() || othersMayWrite(folderOf(name)))
            return {};
        throughLink = true;
        current = QFileInfo(current).symLinkTarget();
        if (current.isEmpty())
            return {};
    }
    return {};
}

// A save writes its new file under a name of this form beside the file
// (".Noctivo.settings.noctivo-save.Ab3xYz9QwE2r"), one that no user would
// give a file of their own, so that what killed saves leave behind can be
// told from the user's files ("Noctivo.settings.backup", ".orig-1"...).
const QLatin1String TemporaryMark(".noctivo-save.");
constexpr int TemporaryLetters = 12;
const char Letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

QString temporaryPrefix(const QString &fileName)
{
    return QLatin1Char('.') + fileName + TemporaryMark;
}

bool isTemporaryName(const QString &name, const QString &prefix)
{
    if (name.size() != prefix.size() + TemporaryLetters || !name.startsWith(prefix))
        return false;
    const QString letters = name.mid(prefix.size());
    return std::all_of(letters.begin(), letters.end(),
                       [](QChar c) { return c.unicode() < 128 && c.isLetterOrNumber(); });
}

// Saves that were killed between writing and renaming leave their new file
// behind; only the user's own regular files named so go.
void removeLeftovers(const QByteArray &file)
{
    const QFileInfo info(QFile::decodeName(file));
    const QString prefix = temporaryPrefix(info.fileName());
    // Told by the name alone: a name filter would take a "[" in it for a pattern.
    const QStringList names = QDir(info.path()).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks);
    for (const QString &name : names) {
        if (!isTemporaryName(name, prefix))
            continue;
        const QByteArray leftover = QFile::encodeName(info.path() + QLatin1Char('/') + name);
        struct stat st {};
        if (::lstat(leftover.constData(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid())
            ::unlink(leftover.constData());
    }
}

// Whether a load may take the file opened at `path` (`opened`: what fstat
// said of it) as the user's settings. A load refuses what a save refuses to
// replace: a link that someone else may have planted (one in a folder others
// can write to, one not the user's own, or one that leads to a file not the
// user's), and another user's file in a folder others can write to.
bool settingsFileTrusted(const QString &path, const struct stat &opened)
{
    const QByteArray name = QFile::encodeName(QFileInfo(path).absoluteFilePath());
    struct stat st {};
    if (::lstat(name.constData(), &st) != 0)
        return false; // gone or replaced since it was opened
    if (S_ISLNK(st.st_mode))
        return !fileToReplace(path).isEmpty() && opened.st_uid == ::geteuid();
    return opened.st_uid == ::geteuid() || !othersMayWrite(folderOf(name));
}

} // namespace

void removeSettingsLeftovers(const QString &path)
{
    if (const QByteArray file = fileToReplace(path); !file.isEmpty())
        removeLeftovers(file);
}

bool makePrivateDir(const QString &dir)
{
    const QFileInfo info(dir);
    if (info.isDir())
        return true;
    const QString parent = info.absolutePath();
    if (parent != info.absoluteFilePath() && !makePrivateDir(parent))
        return false;
    return QDir().mkdir(info.absoluteFilePath(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

bool replaceSettingsFile(const QString &path, const QByteArray &bytes)
{
    const QByteArray file = fileToReplace(path);
    if (file.isEmpty())
        return false;
    struct stat old {};
    const bool exists = ::lstat(file.constData(), &old) == 0;
    if (exists && !S_ISREG(old.st_mode))
        return false;
    // A file the user made read-only stays as it is.
    if (exists && ::access(file.constData(), W_OK) != 0)
        return false;
    const QByteArray folder = folderOf(file);
    if (::access(folder.constData(), W_OK) != 0)
        return false;
    // Another user's file where others may write is one the load takes for
    // none: someone may have planted it, and the save leaves it to them
    // rather than take it over.
    const bool ours = exists && old.st_uid == ::geteuid();
    if (exists && !ours && othersMayWrite(folder))
        return false;
    removeLeftovers(file);

    // O_EXCL: the new file is one we made, never a name someone put there.
    const QFileInfo info(QFile::decodeName(file));
    const QByteArray prefix = QFile::encodeName(info.path() + QLatin1Char('/') + temporaryPrefix(info.fileName()));
    QByteArray temporary;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        temporary = prefix;
        for (int i = 0; i < TemporaryLetters; ++i)
            temporary += Letters[QRandomGenerator::global()->bounded(int(sizeof Letters - 1))];
        fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd < 0 && errno != EEXIST)
            return false;
    }
    if (fd < 0)
        return false;
    // The permissions of the user's own file carry over; a new file, or one
    // that was someone else's, gets the umask's: a mode that another user
    // chose must not come with the file that becomes the user's.
    bool done = (!ours || ::fchmod(fd, old.st_mode & 07777) == 0) && writeAll(fd, bytes) && ::fsync(fd) == 0;
    done = ::close(fd) == 0 && done;
    done = done && ::rename(temporary.constData(), file.constData()) == 0;
    if (!done) {
        ::unlink(temporary.constData());
        return false;
    }
    // The rename itself reaches the disk with the folder.
    const int dirFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}

bool settingsDriveKnown(const QString &folder)
{
    const QStorageInfo drive(folder);
    return drive.isValid() && drive.bytesTotal() > 0;
}

SettingsFileReader::SettingsFileReader(const QString &path, const QString &failure) : m_failure(failure)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        struct stat st {};
        if (::stat(name.constData(), &st) == 0 && S_ISREG(st.st_mode))
            throw EError(m_failure);
        return;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !settingsFileTrusted(path, st)) {
        ::close(fd);
        return;
    }
    m_fd = fd;
    m_lines.emplace([this](char *buffer, qsizetype size) {
        for (;;) {
            const ssize_t got = ::read(m_fd, buffer, size_t(size));
            if (got >= 0)
                return qsizetype(got);
            if (errno != EINTR)
                throw EError(m_failure);
        }
    });
}

SettingsFileReader::~SettingsFileReader()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

std::optional<QByteArray> SettingsFileReader::next()
{
    return m_lines ? m_lines->next() : std::nullopt;
}
