// SPDX-License-Identifier: MIT
#include "colors.h"
#include "cycle_driver.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QtTest>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// What the machine can do to the settings file: a disk that is full, a file
// that is gone or has become a directory by the next start, and a file that
// another user put in its place.

namespace {

const QByteArray OldFile = "clNavy\r\n20\r\n10\r\n4\r\n";

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList entriesOf(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// Opens the settings dialog as the tray does and closes it with OK after
// setting the three minute values.
void applySettings(ProgramFixture &f, int repeat, int timeout, int add)
{
    f.answerSettings(1, [&] {
        f.settings->SpinRepeatPerMin->setValue(repeat);
        f.settings->SpinTimeoutMin->setValue(timeout);
        f.settings->SpinAddMin->setValue(add);
    });
    f.form->SettingsItem->trigger();
}

// A tmpfs of a few pages, mounted for one test; only root may mount, and not
// in every container.
class TinyDisk {
public:
    explicit TinyDisk(const QString &options)
    {
        if (!QDir().mkpath(m_dir.path() + QStringLiteral("/disk")))
            return;
        QProcess mount;
        mount.start(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                              options, QStringLiteral("noctivo-test"), path()});
        m_mounted = mount.waitForFinished(10000) && mount.exitStatus() == QProcess::NormalExit && mount.exitCode() == 0;
    }
    ~TinyDisk()
    {
        if (m_mounted)
            QProcess::execute(QStringLiteral("umount"), {QStringLiteral("-l"), path()});
    }
    bool mounted() const { return m_mounted; }
    QString path() const { return m_dir.path() + QStringLiteral("/disk"); }

    // Fills the rest of the disk; false when it never became full.
    bool fill()
    {
        QFile filler(path() + QStringLiteral("/filler"));
        if (!filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
            return false;
        const QByteArray block(512, 'x');
        for (int i = 0; i < 100000; ++i) {
            if (filler.write(block) != block.size())
                return true;
        }
        return false;
    }

private:
    QTemporaryDir m_dir;
    bool m_mounted = false;
};

#define MOUNT_OR_SKIP(disk)                                                                                            \
    do {                                                                                                               \
        if (!(disk).mounted())                                                                                         \
            QSKIP("cannot mount a tmpfs here (needs root and a mount-capable container); full-disk case not run");     \
    } while (false)

} // namespace

class TestFaults : public QObject {
    Q_OBJECT
private slots:
    void saveOnAFullDisk_data();
    void saveOnAFullDisk();
    void fileChangedBetweenRuns_data();
    void fileChangedBetweenRuns();
    void anothersFileInItsPlace_data();
    void anothersFileInItsPlace();
};

void TestFaults::saveOnAFullDisk_data()
{
    QTest::addColumn<QString>("options");
    QTest::addColumn<bool>("hadFile");
    QTest::newRow("no space, old file") << QStringLiteral("size=64k") << true;
    QTest::newRow("no space, no file") << QStringLiteral("size=64k") << false;
    // Room for data but not for the file the new content goes to first.
    QTest::newRow("no inodes, old file") << QStringLiteral("size=1m,nr_inodes=3") << true;
}

// A save that does not fit is reported, leaves the old file whole and no
// stray files, keeps the cycle running, and succeeds once there is room.
void TestFaults::saveOnAFullDisk()
{
    QFETCH(QString, options);
    QFETCH(bool, hadFile);
    TinyDisk disk(options);
    MOUNT_OR_SKIP(disk);

    ProgramFixture f;
    SettingsFile = disk.path() + QStringLiteral("/Noctivo.settings");
    if (hadFile)
        QVERIFY(writeFile(SettingsFile, OldFile));
    f.form->Show();
    QCOMPARE(Cycle.RepeatPerMin, hadFile ? 20 : 15);
    if (options.contains(QLatin1String("nr_inodes"))) {
        // The root, the old file and one more: take the last one.
        QVERIFY(writeFile(disk.path() + QStringLiteral("/filler"), "x"));
        QVERIFY(!writeFile(disk.path() + QStringLiteral("/one-more"), "x"));
    } else {
        QVERIFY2(disk.fill(), "the tmpfs never filled up");
    }
    const QStringList before = entriesOf(disk.path());

    applySettings(f, 2, 1, 5);

    QCOMPARE(f.reports, QStringList{QStringLiteral("Unable to create file \"%1\".").arg(SettingsFile)});
    QCOMPARE(entriesOf(disk.path()), before);
    if (hadFile)
        QCOMPARE(readFile(SettingsFile), OldFile);
    QVERIFY(f.form->TimerForm.Enabled());
    QVERIFY(f.form->Visible());
    QCOMPARE(Cycle.RepeatPerMin, 2);

    // With room again, the next OK saves.
    QVERIFY(QFile::remove(disk.path() + QStringLiteral("/filler")));
    f.reports.clear();
    applySettings(f, 2, 1, 5);
    QCOMPARE(f.reports, QStringList());
    QCOMPARE(readFile(SettingsFile), colors::colorToString(f.form->Color()) + "\r\n2\r\n1\r\n5\r\n");
}

enum class Change { Vanished, BecameDirectory, BecameEmpty };
Q_DECLARE_METATYPE(Change)

void TestFaults::fileChangedBetweenRuns_data()
{
    QTest::addColumn<Change>("change");
    QTest::addColumn<bool>("saves");
    QTest::newRow("vanished") << Change::Vanished << true;
    QTest::newRow("became a directory") << Change::BecameDirectory << false;
    QTest::newRow("became empty") << Change::BecameEmpty << true;
}

// The next start finds no settings: it runs on the initial values, asks for
// settings on the first tick, and saves them where it can; where it cannot,
// it says so once and keeps the cycle going.
void TestFaults::fileChangedBetweenRuns()
{
    QFETCH(Change, change);
    QFETCH(bool, saves);
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("Noctivo.settings"));
    {
        ProgramFixture first;
        SettingsFile = path;
        QVERIFY(writeFile(SettingsFile, OldFile));
        first.form->Show();
        QCOMPARE(Cycle.RepeatPerMin, 20);
        applySettings(first, 7, 2, 3);
        QCOMPARE(first.reports, QStringList());
    }

    switch (change) {
    case Change::Vanished:
        QVERIFY(QFile::remove(path));
        break;
    case Change::BecameDirectory:
        QVERIFY(QFile::remove(path));
        QVERIFY(QDir().mkdir(path));
        break;
    case Change::BecameEmpty:
        QVERIFY(writeFile(path, {}));
        break;
    }

    ProgramFixture next;
    CycleDriver d(next);
    SettingsFile = path;
    next.form->Show();
    QCOMPARE(next.reports, QStringList());
    QVERIFY(Cycle.FirstStart);
    QCOMPARE(Cycle.RepeatPerMin, 15);
    QCOMPARE(Cycle.TimeoutMin, 3);
    QCOMPARE(Cycle.AddMin, 1);

    // The first tick opens the dialog; the timer delivers it through the
    // error boundary, as here.
    next.answerSettings(1, [&] { next.settings->SpinRepeatPerMin->setValue(9); });
    Guarded([&] { d.step(); });
    QVERIFY(!Cycle.FirstStart);
    QCOMPARE(Cycle.RepeatPerMin, 9);
    QVERIFY(next.form->TimerForm.Enabled());
    QVERIFY(next.form->Visible());
    if (saves) {
        QCOMPARE(next.reports, QStringList());
        QCOMPARE(readFile(path), QByteArray("$00404000\r\n9\r\n3\r\n1\r\n"));
    } else {
        QCOMPARE(next.reports, QStringList{QStringLiteral("Unable to create file \"%1\".").arg(path)});
        QVERIFY(QFileInfo(path).isDir());
        QCOMPARE(entriesOf(path), QStringList());
    }
    // Either way the cycle goes on to a rest and back.
    QVERIFY(d.runUntil([] { return Cycle.IsRelax; }));
    QVERIFY(d.runUntil([] { return !Cycle.IsRelax; }));
    QCOMPARE(next.reports.size(), saves ? 0 : 1);
}

void TestFaults::anothersFileInItsPlace_data()
{
    QTest::addColumn<bool>("sharedFolder");
    // A folder others may write to, without the sticky bit, as a settings
    // folder in a shared tree is: the load takes their file for none, the
    // first start asks for settings, and the save refuses to take it over.
    QTest::newRow("in a folder others may write") << true;
    // The user's own folder, where another account (or root) left a file
    // open to all: the load takes it, and the save makes it the user's.
    QTest::newRow("in the user's own folder") << false;
}

// Another user's settings file, open to all, where the user's goes; the
// user's own backup beside it. Whatever the save does, afterwards that user
// cannot write what the user's next start reads, and the backup stays.
void TestFaults::anothersFileInItsPlace()
{
    QFETCH(bool, sharedFolder);
    if (::geteuid() != 0)
        QSKIP("needs root to make a file another user's");
    constexpr uid_t Other = 65534;
    const mode_t umaskBefore = ::umask(022);
    const auto restoreUmask = qScopeGuard([umaskBefore] { ::umask(umaskBefore); });
    QTemporaryDir top;
    const QString folder = top.filePath(QStringLiteral("noctivo"));
    QVERIFY(QDir().mkdir(folder));
    QCOMPARE(::chmod(QFile::encodeName(folder).constData(), sharedFolder ? 0777 : 0755), 0);
    const QString path = folder + QStringLiteral("/Noctivo.settings");
    const QString backup = folder + QStringLiteral("/Noctivo.settings.backup");
    const QByteArray planted = "clWhite\r\n1\r\n1\r\n1\r\n";
    QVERIFY(writeFile(path, planted));
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0666), 0);
    QCOMPARE(::chown(QFile::encodeName(path).constData(), Other, Other), 0);
    QVERIFY(writeFile(backup, OldFile));

    // Whether the other user may open the file for writing.
    const auto otherMayWrite = [&] {
        const QByteArray file = QFile::encodeName(path);
        const pid_t child = ::fork();
        if (child == 0) {
            if (::setgid(Other) != 0 || ::setuid(Other) != 0)
                ::_exit(3);
            ::_exit(::open(file.constData(), O_WRONLY | O_CLOEXEC) >= 0 ? 0 : errno == EACCES ? 1 : 2);
        }
        int status = -1;
        ::waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };

    {
        ProgramFixture f;
        CycleDriver d(f);
        SettingsFile = path;
        f.form->Show();
        QCOMPARE(f.reports, QStringList());
        QCOMPARE(Cycle.FirstStart, sharedFolder);
        QCOMPARE(Cycle.RepeatPerMin, sharedFolder ? 15 : 1);
        applySettings(f, 7, 2, 3);
        QCOMPARE(Cycle.RepeatPerMin, 7);
        QVERIFY(f.form->TimerForm.Enabled());
        if (sharedFolder) {
            QCOMPARE(f.reports, QStringList{QStringLiteral("Unable to create file \"%1\".").arg(path)});
            QCOMPARE(readFile(path), planted);
            QCOMPARE(QFileInfo(path).ownerId(), Other);
        } else {
            QCOMPARE(f.reports, QStringList());
            QCOMPARE(QFileInfo(path).ownerId(), ::geteuid());
            struct stat st {};
            QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
            QCOMPARE(st.st_mode & 07777, mode_t(0644));
            QCOMPARE(otherMayWrite(), 1);
        }
    }
    QCOMPARE(readFile(backup), OldFile);
    QCOMPARE(entriesOf(folder),
             (QStringList{QStringLiteral("Noctivo.settings"), QStringLiteral("Noctivo.settings.backup")}));

    // The next start reads the user's settings, or none.
    ProgramFixture next;
    SettingsFile = path;
    next.form->Show();
    QCOMPARE(next.reports, QStringList());
    QCOMPARE(Cycle.FirstStart, sharedFolder);
    QCOMPARE(Cycle.RepeatPerMin, sharedFolder ? 15 : 7);
    QCOMPARE(readFile(backup), OldFile);
}

QTEST_MAIN(TestFaults)
#include "tst_faults.moc"
