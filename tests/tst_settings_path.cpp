// SPDX-License-Identifier: MIT
#include "program_fixture.h"
#include "settings_path.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QtTest>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

// Where the settings file lives: beside a program in a folder of the user's
// own, in the user's configuration folder for a program installed for
// everyone or in someone else's folder, and that folder made private on the
// first save.

namespace {

// Root may write into read-only folders, so the choice is made by a helper
// process that runs as this ordinary user when the tests run as root.
constexpr uid_t kOrdinaryUser = 65534;

enum class Folder { FileBeside, DirectoryBeside, Writable, ReadOnly };

// Gives an empty array both for a file that cannot be opened and for an empty one, so it suits
// only comparisons with bytes that are not empty.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// Two table-driven tests. The choice of path runs in a separate probe process, because it depends
// on the user id and the environment; the first save runs inside this process through the real
// form and dialog.
class TestSettingsPath : public QObject {
    Q_OBJECT

private slots:
    void choice_data();
    void choice();
    void firstSaveMakesPrivateFolder_data();
    void firstSaveMakesPrivateFolder();
};

// In these cells "@" stands for the row's temporary folder and "~" for the home folder in the
// password database. An empty cell is not the same as "-": it sets the variable to an empty value.
void TestSettingsPath::choice_data()
{
    QTest::addColumn<Folder>("folder");
    QTest::addColumn<QString>("owner"); // of the program's folder: "user", "other", or "system" (/usr/bin)
    QTest::addColumn<QString>("xdg"); // "-" leaves XDG_CONFIG_HOME unset
    QTest::addColumn<QString>("home"); // "-" leaves HOME unset
    QTest::addColumn<QString>("expected");

    // The folder has mode 0555, yet the path beside the program is expected: a file already there
    // counts even where a new one could not be made.
    QTest::newRow("file beside the program in a read-only folder") << Folder::FileBeside << "user"
                                                                   << "@/xdg"
                                                                   << "@/home"
                                                                   << "@/app/Noctivo.settings";
    QTest::newRow("writable folder") << Folder::Writable << "user"
                                     << "@/xdg"
                                     << "@/home"
                                     << "@/app/Noctivo.settings";
    QTest::newRow("read-only folder, XDG_CONFIG_HOME set") << Folder::ReadOnly << "user"
                                                           << "@/xdg"
                                                           << "@/home"
                                                           << "@/xdg/noctivo/Noctivo.settings";
    QTest::newRow("read-only folder, XDG_CONFIG_HOME unset") << Folder::ReadOnly << "user"
                                                             << "-"
                                                             << "@/home"
                                                             << "@/home/.config/noctivo/Noctivo.settings";
    QTest::newRow("read-only folder, XDG_CONFIG_HOME empty") << Folder::ReadOnly << "user"
                                                             << ""
                                                             << "@/home"
                                                             << "@/home/.config/noctivo/Noctivo.settings";
    // The value holds no "@", so it reaches the probe unchanged as the relative path "xdg". The
    // expected path shows that it is passed over in favour of HOME.
    QTest::newRow("read-only folder, XDG_CONFIG_HOME relative") << Folder::ReadOnly << "user"
                                                                << "xdg"
                                                                << "@/home"
                                                                << "@/home/.config/noctivo/Noctivo.settings";
    // Only a regular file should count as a settings file, so mere existence of the name is not
    // enough to choose this folder.
    QTest::newRow("read-only folder with a directory named like the file") << Folder::DirectoryBeside << "user"
                                                                           << "@/xdg"
                                                                           << "@/home"
                                                                           << "@/xdg/noctivo/Noctivo.settings";
    // Without HOME the password database names the home folder, never "/".
    QTest::newRow("HOME unset") << Folder::ReadOnly << "user"
                                << "-"
                                << "-"
                                << "~/.config/noctivo/Noctivo.settings";
    // Another user's folder is never used, even when anyone may write there
    // or a settings file is already there (someone else's choice).
    QTest::newRow("another user's writable folder") << Folder::Writable << "other"
                                                    << "@/xdg"
                                                    << "@/home"
                                                    << "@/xdg/noctivo/Noctivo.settings";
    QTest::newRow("another user's folder with a file beside") << Folder::FileBeside << "other"
                                                              << "@/xdg"
                                                              << "@/home"
                                                              << "@/xdg/noctivo/Noctivo.settings";
    // An installed program run by root, who owns /usr/bin: still root's own
    // configuration folder.
    QTest::newRow("installed program") << Folder::Writable << "system"
                                       << "@/xdg"
                                       << "@/home"
                                       << "@/xdg/noctivo/Noctivo.settings";
}

// Builds the folder the row describes, lets the probe choose a path under the row's user and
// environment, and compares the line it prints with the expected path.
void TestSettingsPath::choice()
{
    QFETCH(Folder, folder);
    QFETCH(QString, owner);
    QFETCH(QString, xdg);
    QFETCH(QString, home);
    QFETCH(QString, expected);
    const bool root = geteuid() == 0;
    // For "other" the folder stays root's, as the test made it, while the probe runs as the
    // ordinary user. Without root both would have the same owner.
    if (owner == "other" && !root)
        QSKIP("needs root to make a folder of another user");
    if (owner == "system" && !root)
        QSKIP("needs root, who owns /usr/bin");

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString base = dir.path();
    QString app = base + QStringLiteral("/app");
    QVERIFY(QDir().mkdir(app));
    if (folder == Folder::FileBeside) {
        QFile file(app + QStringLiteral("/Noctivo.settings"));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    if (folder == Folder::DirectoryBeside)
        QVERIFY(QDir().mkdir(app + QStringLiteral("/Noctivo.settings")));
    // QTemporaryDir makes its folder with mode 0700. Without this the ordinary user could not pass
    // through it to reach the program's folder.
    QVERIFY(chmod(qPrintable(base), 0755) == 0);
    // The mode comes after the entries are made, since an ordinary user could not create anything
    // in a 0555 folder. chmod ignores the umask, so 0777 is really writable for everyone.
    QVERIFY(chmod(qPrintable(app), folder == Folder::Writable ? 0777 : 0555) == 0);
    // As root the probe runs as an ordinary user, whose own folder it is.
    if (root && owner == "user")
        QVERIFY(chown(qPrintable(app), kOrdinaryUser, kOrdinaryUser) == 0);
    // The path is swapped only after chmod and chown, so these touch the temporary folder and
    // never /usr/bin.
    if (owner == "system")
        app = QStringLiteral("/usr/bin");
    // Spells out the temporary path because app may now be /usr/bin. The guard is declared after
    // dir, so it runs first and gives back the write permission needed to delete what the folder
    // holds.
    auto restore = qScopeGuard([&] { chmod(qPrintable(base + QStringLiteral("/app")), 0755); });

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (home == QStringLiteral("-"))
        env.remove(QStringLiteral("HOME"));
    else
        env.insert(QStringLiteral("HOME"), QString(home).replace(QLatin1Char('@'), base));
    if (xdg == QStringLiteral("-"))
        env.remove(QStringLiteral("XDG_CONFIG_HOME"));
    else
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), QString(xdg).replace(QLatin1Char('@'), base));

    QProcess probe;
    probe.setProcessEnvironment(env);
    // The "system" row keeps running as root, because its point is a user who does own the
    // program's folder.
    const bool asOrdinaryUser = root && owner != "system";
    if (asOrdinaryUser) {
        // Runs in the child before the probe is executed. The order matters: once setuid has given
        // up root, the groups can no longer be changed. Dropping the extra groups keeps root's
        // memberships from granting access, and _exit leaves without running exit handlers copied
        // from the test process.
        probe.setChildProcessModifier([] {
            if (setgroups(0, nullptr) != 0 || setgid(kOrdinaryUser) != 0 || setuid(kOrdinaryUser) != 0)
                _exit(126);
        });
    }
    probe.start(QStringLiteral(NOCTIVO_SETTINGS_PATH_PROBE), {app});
    QVERIFY2(probe.waitForFinished(10000), qPrintable(probe.errorString()));
    if (probe.exitCode() == 126 || probe.error() == QProcess::FailedToStart)
        QSKIP("the probe cannot run as an ordinary user from this build folder (a parent folder is private)");
    QCOMPARE(probe.exitCode(), 0);
    // Looks up the user the probe ran as, not the one running the test, because "~" must become
    // that user's home folder.
    const passwd *user = getpwuid(asOrdinaryUser ? kOrdinaryUser : geteuid());
    QVERIFY(user);
    QCOMPARE(
        QString::fromLocal8Bit(probe.readAllStandardOutput()).trimmed(),
        QString(expected).replace(QLatin1Char('@'), base).replace(QLatin1Char('~'), QFile::decodeName(user->pw_dir)));
}

// The test makes "config" as a folder and "file" as a plain file, and leaves "missing" out. So the
// rows cover a folder that exists, two levels to create, and a path that cannot be created.
void TestSettingsPath::firstSaveMakesPrivateFolder_data()
{
    QTest::addColumn<QString>("configHome"); // under the test's folder
    QTest::addColumn<bool>("saved");

    QTest::newRow("configuration folder there") << "config" << true;
    QTest::newRow("configuration folder missing with its parent") << "missing/config" << true;
    QTest::newRow("a file where a folder should be") << "file/config" << false;
}

void TestSettingsPath::firstSaveMakesPrivateFolder()
{
    QFETCH(QString, configHome);
    QFETCH(bool, saved);

    ProgramFixture f;
    QVERIFY(QDir(f.dir.path()).mkdir(QStringLiteral("config")));
    QFile blocker(f.dir.filePath(QStringLiteral("file")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString home = f.dir.filePath(configHome);
    // Must be set before settingsConfigDir() is called below. The guard clears it on every way
    // out, including a failed check, so that it does not leak into the next row.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home));
    auto unset = qScopeGuard([] { qunsetenv("XDG_CONFIG_HOME"); });
    SettingsFile = settingsConfigDir() + QStringLiteral("/Noctivo.settings");
    QCOMPARE(SettingsFile, home + QStringLiteral("/noctivo/Noctivo.settings"));

    // OK in the settings dialog, as at the first start.
    f.answerSettings(1);
    // The answer has to be prepared before this call, because triggering the item is what opens
    // the dialog.
    f.form->SettingsItem->trigger();

    // A failed save must give exactly one report, naming the full path, and leave no file behind.
    if (!saved) {
        QCOMPARE(f.reports, QStringList{QStringLiteral("Unable to create file \"%1\".").arg(SettingsFile)});
        QVERIFY(!QFileInfo::exists(SettingsFile));
        return;
    }
    QCOMPARE(f.reports, QStringList());
    // Four lines, each ended by CR LF: colour, working minutes, rest minutes and added minutes,
    // here the values the dialog held when it was accepted.
    QCOMPARE(readFile(SettingsFile), QByteArray("$00404000\r\n15\r\n3\r\n1\r\n"));
    struct stat st {};
    QCOMPARE(stat(qPrintable(home + QStringLiteral("/noctivo")), &st), 0);
    // The mask drops the file type but keeps the special bits: a private folder's 040700 becomes
    // 0700, while a stray sticky or group bit would still show.
    QCOMPARE(st.st_mode & 07777, 0700u);
    // Only "missing/config" gets here with a slash, as "file/config" has returned above. The plain
    // "config" folder was made by the test itself, so its mode says nothing about the save.
    if (configHome.contains(QLatin1Char('/'))) {
        QCOMPARE(stat(qPrintable(home), &st), 0);
        QCOMPARE(st.st_mode & 07777, 0700u);
    }
}

// The form, tray items and dialog need a full application object, so the guiless main would not
// do.
QTEST_MAIN(TestSettingsPath)
#include "tst_settings_path.moc"
