// SPDX-License-Identifier: MIT
#include "settings_path.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Folders of the installed system: no program writes there, and a file
// there would be read by every user who starts the program.
bool isSystemFolder(const QString &dir)
{
    const QString real = QFileInfo(dir).canonicalFilePath();
    for (const char *tree : {"/usr", "/bin", "/sbin", "/lib", "/lib64"}) {
        const QLatin1String root(tree);
        if (real == root || real.startsWith(root + QLatin1Char('/')))
            return true;
    }
    return false;
}

bool ownedByUser(const QString &dir)
{
    struct stat st {};
    return ::stat(QFile::encodeName(dir).constData(), &st) == 0 && st.st_uid == ::geteuid();
}

} // namespace

QString settingsPathFor(const QString &exeDir, const QString &name)
{
    const QString beside = QDir(exeDir).filePath(name);
    // isWritable() asks the system (access()) rather than reading the mode
    // bits, so a read-only mount counts as read-only too.
    if (ownedByUser(exeDir) && !isSystemFolder(exeDir)
        && (QFileInfo(beside).isFile() || QFileInfo(exeDir).isWritable()))
        return beside;
    return settingsConfigDir() + QLatin1Char('/') + name;
}

QString settingsConfigDir()
{
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (!QDir::isAbsolutePath(base)) {
        QString home = qEnvironmentVariable("HOME");
        if (!QDir::isAbsolutePath(home)) {
            // Qt would take "/" here.
            const passwd *user = ::getpwuid(::geteuid());
            home = user && user->pw_dir ? QFile::decodeName(user->pw_dir) : QString();
        }
        base = home + QStringLiteral("/.config");
    }
    return QDir::cleanPath(base + QStringLiteral("/noctivo"));
}
