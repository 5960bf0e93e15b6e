#include "settings_path.h"

#include "cycle_state.h"

#include <QDir>
#include <QFileInfo>

QString settingsPathFor(const QString &exeDir)
{
    const QString name = AppName + QStringLiteral(".settings");
    const QString beside = QDir(exeDir).filePath(name);
    // isWritable() asks the system (access()) rather than reading the mode
    // bits, so a read-only mount counts as read-only too.
    if (QFileInfo(beside).isFile() || QFileInfo(exeDir).isWritable())
        return beside;
    return settingsConfigDir() + QLatin1Char('/') + name;
}

QString settingsConfigDir()
{
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (!QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.config");
    return QDir::cleanPath(base + QStringLiteral("/noctivo"));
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
