// SPDX-License-Identifier: MIT
#include "colors.h"
#include "program_fixture.h"
#include "text_errors.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QtTest>

#include <climits>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

// LoadSettings and SaveSettings on real files in a private folder, through
// the main window. The text rules themselves are tested in tst_settings_text
// and tst_colors.

namespace {

constexpr int32_t kDefaultColour = 4210688;
constexpr int32_t kBlue = 0x00FF0000;
constexpr int32_t kWhite = 16777215;
const QString kStaleCaption = QStringLiteral("caption before the load");
// The initial values, as a save writes them.
const QByteArray kDefaultFile = "$00404000\r\n15\r\n3\r\n1\r\n";

bool runningAsRoot()
{
    return geteuid() == 0;
}

// Permission bits do not stop root, so these cases cannot be provoked then.
#define SKIP_IF_ROOT()                                                                                                 \
    do {                                                                                                               \
        if (runningAsRoot())                                                                                           \
            QSKIP("permission bits do not restrict root; run the tests as an ordinary user for this case");            \
    } while (false)

const QFile::Permissions kReadOnlyFolder =
    QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;
const QFile::Permissions kWritableFolder = kReadOnlyFolder | QFile::WriteOwner;
const QFile::Permissions kReadOnlyFile = QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther;
const QFile::Permissions kWritableFile = kReadOnlyFile | QFile::WriteOwner;

bool setImmutable(const QString &path, bool on)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
}

// Makes a file or folder unchangeable, or changeable again. Root ignores
// permission bits but not the immutable attribute, so root gets that.
bool setReadOnly(const QString &path, bool on)
{
    if (runningAsRoot())
        return setImmutable(path, on);
    const bool folder = QFileInfo(path).isDir();
    return QFile::setPermissions(path, folder ? (on ? kReadOnlyFolder : kWritableFolder)
                                              : (on ? kReadOnlyFile : kWritableFile));
}

// Whether setReadOnly works in this folder.
bool canSetReadOnly(const QString &folder)
{
    const QString probe = folder + QStringLiteral("/probe");
    QFile(probe).open(QIODevice::WriteOnly);
    const bool works = setReadOnly(probe, true) && setReadOnly(probe, false);
    QFile::remove(probe);
    return works;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "<cannot open>";
    return file.readAll();
}

QStringList entriesOf(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

QString quoted(const QString &path)
{
    return QLatin1Char('"') + path + QLatin1Char('"');
}

QString invalidInteger(const QByteArray &line)
{
    return QLatin1Char('"') + QString::fromLocal8Bit(line) + QLatin1String("\" is an invalid integer");
}

QString addCaption(int addMin)
{
    return QStringLiteral("Add %1 (minutes)").arg(addMin);
}

} // namespace

class TestSettingsFile : public QObject {
    Q_OBJECT

private slots:
    void loadWithoutContent_data();
    void loadWithoutContent();
    void loadLineEndings_data();
    void loadLineEndings();
    void loadFile_data();
    void loadFile();
    void loadRefusesPlanted_data();
    void loadRefusesPlanted();
    void loadUnreadableFile();

    void saveDefaults();
    void saveBlack();
    void saveRewritesAsFourLines_data();
    void saveRewritesAsFourLines();
    void roundTrip_data();
    void roundTrip();
    void saveFailures_data();
    void saveFailures();
    void saveFollowsOwnLink();
    void saveOverAnothersFile_data();
    void saveOverAnothersFile();
    void leftoversRemoved_data();
    void leftoversRemoved();
    void loadHugeFile_data();
    void loadHugeFile();

    void showReportsLoadError_data();
    void showReportsLoadError();

    void killedSaveLeavesWholeFile();
};

// ---- Loading ----

enum class Absent { Missing, Empty, Directory, Fifo, DeviceLink };

void TestSettingsFile::loadWithoutContent_data()
{
    QTest::addColumn<Absent>("kind");
    QTest::addColumn<int32_t>("colourBefore");
    QTest::addColumn<int32_t>("label");

    QTest::newRow("missing") << Absent::Missing << kDefaultColour << 12566527;
    QTest::newRow("empty") << Absent::Empty << kDefaultColour << 12566527;
    QTest::newRow("directory") << Absent::Directory << kDefaultColour << 12566527;
    // Neither holds the start: a FIFO nobody writes to, an endless device.
    QTest::newRow("FIFO") << Absent::Fifo << kDefaultColour << 12566527;
    QTest::newRow("link to /dev/zero") << Absent::DeviceLink << kDefaultColour << 12566527;
    // The label colour is set from the current colour before the file is looked for.
    QTest::newRow("missing, overlay black") << Absent::Missing << 0 << kWhite;
}

// Nothing is read and nothing reported: the initial values stay, and the
// settings dialog will open by itself on the first tick.
void TestSettingsFile::loadWithoutContent()
{
    QFETCH(Absent, kind);
    QFETCH(int32_t, colourBefore);
    ProgramFixture f;
    if (kind == Absent::Empty)
        QVERIFY(writeFile(SettingsFile, {}));
    if (kind == Absent::Directory)
        QVERIFY(QDir().mkdir(SettingsFile));
    if (kind == Absent::Fifo)
        QCOMPARE(::mkfifo(QFile::encodeName(SettingsFile).constData(), 0600), 0);
    if (kind == Absent::DeviceLink)
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), SettingsFile));
    f.form->setColor(colourBefore);
    f.form->AddMinItem->setText(kStaleCaption);

    QCOMPARE(errorOf([&] { f.form->LoadSettings(); }), QString());

    QCOMPARE(f.form->Tag, 1);
    QVERIFY(Cycle.FirstStart);
    QCOMPARE(f.form->Color(), colourBefore);
    QTEST(f.form->LabelFontColor(), "label");
    QCOMPARE(Cycle.RepeatPerMin, 15);
    QCOMPARE(Cycle.TimeoutMin, 3);
    QCOMPARE(Cycle.AddMin, 1);
    QCOMPARE(f.form->AddMinItem->text(), kStaleCaption);
    if (kind == Absent::Directory)
        QVERIFY(QFileInfo(SettingsFile).isDir());
}

void TestSettingsFile::loadLineEndings_data()
{
    QTest::addColumn<QByteArray>("content");

    QTest::newRow("CR LF") << QByteArray("$00FF0000\r\n20\r\n10\r\n4\r\n");
    QTest::newRow("CR LF, no final break") << QByteArray("$00FF0000\r\n20\r\n10\r\n4");
    QTest::newRow("LF") << QByteArray("$00FF0000\n20\n10\n4\n");
    QTest::newRow("LF, no final break") << QByteArray("$00FF0000\n20\n10\n4");
    QTest::newRow("CR") << QByteArray("$00FF0000\r20\r10\r4\r");
    QTest::newRow("CR, no final break") << QByteArray("$00FF0000\r20\r10\r4");
    QTest::newRow("mixed, final CR LF") << QByteArray("$00FF0000\r\n20\n10\r4\r\n");
    QTest::newRow("mixed, final LF") << QByteArray("$00FF0000\r20\r\n10\n4\n");
    QTest::newRow("mixed, no final break") << QByteArray("$00FF0000\n20\r10\r\n4");
}

void TestSettingsFile::loadLineEndings()
{
    QFETCH(QByteArray, content);
    ProgramFixture f;
    QVERIFY(writeFile(SettingsFile, content));

    QCOMPARE(errorOf([&] { f.form->LoadSettings(); }), QString());

    QCOMPARE(f.form->Color(), kBlue);
    QCOMPARE(Cycle.RepeatPerMin, 20);
    QCOMPARE(Cycle.TimeoutMin, 10);
    QCOMPARE(Cycle.AddMin, 4);
    QVERIFY(!Cycle.FirstStart);
}

void TestSettingsFile::loadFile_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int32_t>("colour");
    QTest::addColumn<int32_t>("label");
    QTest::addColumn<int>("repeat");
    QTest::addColumn<int>("timeout");
    QTest::addColumn<int>("addMin");
    QTest::addColumn<QString>("error");

    // Before each load the overlay is black (label white) and the minutes
    // are the initial 15, 3, 1, so that "kept" differs from "read" below.
    const int32_t black = 0;
    const int32_t blueLabel = 65535;
    const QString none;
    const QByteArray tail = "\r\n20\r\n10\r\n4\r\n";

    // How many lines.
    QTest::newRow("1 line") << QByteArray("$00FF0000") << kBlue << blueLabel << 15 << 3 << 1
                            << QStringLiteral("List index (1) out of bounds");
    QTest::newRow("1 line and a break") << QByteArray("$00FF0000\r\n") << kBlue << blueLabel << 15 << 3 << 1
                                        << QStringLiteral("List index (1) out of bounds");
    QTest::newRow("2 lines") << QByteArray("$00FF0000\r\n20\r\n") << kBlue << blueLabel << 20 << 3 << 1
                             << QStringLiteral("List index (2) out of bounds");
    QTest::newRow("3 lines") << QByteArray("$00FF0000\r\n20\r\n10\r\n") << kBlue << blueLabel << 20 << 10 << 1 << none;
    QTest::newRow("4 lines") << QByteArray("$00FF0000" + tail) << kBlue << blueLabel << 20 << 10 << 4 << none;
    QTest::newRow("6 lines") << QByteArray("$00FF0000" + tail + "clBogus\r\n99\r\n") << kBlue << blueLabel << 20 << 10
                             << 4 << none;

    // A line that is no integer: what was read before it stays applied.
    QTest::newRow("line 1 unknown name") << QByteArray("clBlu" + tail) << black << kWhite << 15 << 3 << 1
                                         << invalidInteger("clBlu");
    QTest::newRow("line 1 empty") << QByteArray(tail) << black << kWhite << 15 << 3 << 1 << invalidInteger("");
    QTest::newRow("line 2") << QByteArray("$00FF0000\r\n2O\r\n10\r\n4\r\n") << kBlue << blueLabel << 15 << 3 << 1
                            << invalidInteger("2O");
    QTest::newRow("line 2 empty") << QByteArray("$00FF0000\r\n\r\n10\r\n4\r\n") << kBlue << blueLabel << 15 << 3 << 1
                                  << invalidInteger("");
    QTest::newRow("line 3") << QByteArray("$00FF0000\r\n20\r\n1 0\r\n4\r\n") << kBlue << blueLabel << 20 << 3 << 1
                            << invalidInteger("1 0");
    QTest::newRow("line 4") << QByteArray("$00FF0000\r\n20\r\n10\r\n4 \r\n") << kBlue << blueLabel << 20 << 10 << 1
                            << invalidInteger("4 ");

    // Colour names match the whole line in any case.
    QTest::newRow("clwhite") << QByteArray("clwhite" + tail) << kWhite << 0 << 20 << 10 << 4 << none;
    QTest::newRow("CLWHITE") << QByteArray("CLWHITE" + tail) << kWhite << 0 << 20 << 10 << 4 << none;
    QTest::newRow("cLwHiTe") << QByteArray("cLwHiTe" + tail) << kWhite << 0 << 20 << 10 << 4 << none;
    QTest::newRow("clBlue") << QByteArray("clBlue" + tail) << kBlue << blueLabel << 20 << 10 << 4 << none;
    QTest::newRow("blank before a name") << QByteArray(" clWhite" + tail) << black << kWhite << 15 << 3 << 1
                                         << invalidInteger(" clWhite");

    // Colours as integers.
    QTest::newRow("$00404000") << QByteArray("$00404000" + tail) << kDefaultColour << 12566527 << 20 << 10 << 4 << none;
    QTest::newRow("4210688") << QByteArray("4210688" + tail) << kDefaultColour << 12566527 << 20 << 10 << 4 << none;
    QTest::newRow("blanks before 4210688")
        << QByteArray("  4210688" + tail) << kDefaultColour << 12566527 << 20 << 10 << 4 << none;
    QTest::newRow("blank after 4210688") << QByteArray("4210688 " + tail) << black << kWhite << 15 << 3 << 1
                                         << invalidInteger("4210688 ");
    // The mark is part of line 1, shown escaped in the message.
    QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF$00404000" + tail) << black << kWhite << 15 << 3 << 1
                                     << QStringLiteral("\"\\uFEFF$00404000\" is an invalid integer");

    // Minutes with a base prefix or a leading blank.
    QTest::newRow("$1F") << QByteArray("$00FF0000\r\n$1F\r\n10\r\n4\r\n") << kBlue << blueLabel << 31 << 10 << 4
                         << none;
    QTest::newRow("x1F") << QByteArray("$00FF0000\r\nx1F\r\n10\r\n4\r\n") << kBlue << blueLabel << 31 << 10 << 4
                         << none;
    QTest::newRow("blank before 20") << QByteArray("$00FF0000\r\n 20\r\n10\r\n4\r\n") << kBlue << blueLabel << 20 << 10
                                     << 4 << none;

    // Minutes outside 1-60, 1-30, 1-5 are brought into range as they are read.
    QTest::newRow("smallest in range") << QByteArray("$00FF0000\r\n1\r\n1\r\n1\r\n") << kBlue << blueLabel << 1 << 1
                                       << 1 << none;
    QTest::newRow("largest in range") << QByteArray("$00FF0000\r\n60\r\n30\r\n5\r\n") << kBlue << blueLabel << 60 << 30
                                      << 5 << none;
    QTest::newRow("zeros") << QByteArray("$00FF0000\r\n0\r\n0\r\n0\r\n") << kBlue << blueLabel << 1 << 1 << 1 << none;
    QTest::newRow("negative") << QByteArray("$00FF0000\r\n-5\r\n-5\r\n-5\r\n") << kBlue << blueLabel << 1 << 1 << 1
                              << none;
    QTest::newRow("one over") << QByteArray("$00FF0000\r\n61\r\n31\r\n6\r\n") << kBlue << blueLabel << 60 << 30 << 5
                              << none;
    QTest::newRow("far over") << QByteArray("$00FF0000\r\n90\r\n2147483647\r\n$7FFFFFFF\r\n") << kBlue << blueLabel
                              << 60 << 30 << 5 << none;
    QTest::newRow("all bits set") << QByteArray("$00FF0000\r\n$FFFFFFFF\r\n-2147483648\r\n$80000000\r\n") << kBlue
                                  << blueLabel << 1 << 1 << 1 << none;
    QTest::newRow("3 lines out of range")
        << QByteArray("$00FF0000\r\n0\r\n31\r\n") << kBlue << blueLabel << 1 << 30 << 1 << none;
}

void TestSettingsFile::loadFile()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, error);
    QFETCH(int, addMin);
    ProgramFixture f;
    QVERIFY(writeFile(SettingsFile, content));
    f.form->setColor(0);
    f.form->AddMinItem->setText(kStaleCaption);

    // The raised text; the report adds the full stop (showReportsLoadError).
    QCOMPARE(errorOf([&] { f.form->LoadSettings(); }), error);

    QCOMPARE(f.form->Tag, 1);
    QVERIFY(!Cycle.FirstStart);
    QTEST(f.form->Color(), "colour");
    QTEST(f.form->LabelFontColor(), "label");
    QTEST(Cycle.RepeatPerMin, "repeat");
    QTEST(Cycle.TimeoutMin, "timeout");
    QCOMPARE(Cycle.AddMin, addMin);
    // The caption is the last step, so any error leaves it as it was.
    QCOMPARE(f.form->AddMinItem->text(), error.isNull() ? addCaption(addMin) : kStaleCaption);
}

void TestSettingsFile::loadUnreadableFile()
{
    SKIP_IF_ROOT();
    ProgramFixture f;
    QVERIFY(writeFile(SettingsFile, "clWhite\r\n20\r\n10\r\n4\r\n"));
    QVERIFY(QFile::setPermissions(SettingsFile, {}));
    f.form->AddMinItem->setText(kStaleCaption);

    QCOMPARE(errorOf([&] { f.form->LoadSettings(); }), QStringLiteral("Unable to open file ") + quoted(SettingsFile));

    QCOMPARE(f.form->Tag, 1);
    QVERIFY(Cycle.FirstStart);
    QCOMPARE(f.form->Color(), kDefaultColour);
    QCOMPARE(f.form->LabelFontColor(), 12566527);
    QCOMPARE(Cycle.RepeatPerMin, 15);
    QCOMPARE(Cycle.TimeoutMin, 3);
    QCOMPARE(Cycle.AddMin, 1);
    QCOMPARE(f.form->AddMinItem->text(), kStaleCaption);
}

// ---- Saving ----

void TestSettingsFile::saveDefaults()
{
    ProgramFixture f;
    f.form->SaveSettings();

    const QByteArray written = readFile(SettingsFile);
    QCOMPARE(written.size(), 21);
    QCOMPARE(written, kDefaultFile);
    // Nothing but the file: no temporary left beside it.
    QCOMPARE(entriesOf(f.dir.path()), QStringList{QStringLiteral("Noctivo.settings")});
}

void TestSettingsFile::saveBlack()
{
    ProgramFixture f;
    f.form->setColor(0);
    f.form->SaveSettings();
    QCOMPARE(readFile(SettingsFile), QByteArray("clBlack\r\n15\r\n3\r\n1\r\n"));

    f.form->setColor(kDefaultColour);
    f.form->LoadSettings();
    QCOMPARE(f.form->Color(), 0);
    QCOMPARE(f.form->LabelFontColor(), kWhite);
}

void TestSettingsFile::saveRewritesAsFourLines_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QByteArray>("written");

    QTest::newRow("3 lines") << QByteArray("$00FF0000\r\n20\r\n10\r\n") << QByteArray("clBlue\r\n20\r\n10\r\n1\r\n");
    QTest::newRow("6 lines") << QByteArray("$00FF0000\r\n20\r\n10\r\n4\r\nclBogus\r\n99\r\n")
                             << QByteArray("clBlue\r\n20\r\n10\r\n4\r\n");
    QTest::newRow("LF, no final break") << QByteArray("  16711680\n20\n10\n4")
                                        << QByteArray("clBlue\r\n20\r\n10\r\n4\r\n");
    QTest::newRow("out of range") << QByteArray("0\r\n90\r\n31\r\n6\r\n") << QByteArray("clBlack\r\n60\r\n30\r\n5\r\n");
}

void TestSettingsFile::saveRewritesAsFourLines()
{
    QFETCH(QByteArray, content);
    ProgramFixture f;
    QVERIFY(writeFile(SettingsFile, content));
    f.form->LoadSettings();

    f.form->SaveSettings();

    QTEST(readFile(SettingsFile), "written");
    QCOMPARE(entriesOf(f.dir.path()), QStringList{QStringLiteral("Noctivo.settings")});
}

void TestSettingsFile::roundTrip_data()
{
    QTest::addColumn<int32_t>("colour");
    QTest::addColumn<QByteArray>("firstLine");

    for (const colors::Ident &ident : colors::idents())
        QTest::newRow(ident.name) << ident.value << QByteArray(ident.name);
    QTest::newRow("default") << kDefaultColour << QByteArray("$00404000");
    QTest::newRow("ordinary") << int32_t(0x00123456) << QByteArray("$00123456");
    QTest::newRow("largest") << int32_t(INT_MAX) << QByteArray("$7FFFFFFF");
    QTest::newRow("unknown system colour") << int32_t(0x80000063) << QByteArray("$80000063");
    QTest::newRow("unknown role") << int32_t(-200) << QByteArray("$FFFFFF38");
}

// Whatever the dialog can hold comes back from the file unchanged.
void TestSettingsFile::roundTrip()
{
    QFETCH(int32_t, colour);
    ProgramFixture f;
    f.form->setColor(colour);
    Cycle.RepeatPerMin = 42;
    Cycle.TimeoutMin = 17;
    Cycle.AddMin = 3;
    f.form->SaveSettings();
    QTEST(readFile(SettingsFile).split('\r').value(0), "firstLine");

    f.form->setColor(colour == kDefaultColour ? 0 : kDefaultColour);
    Cycle = {};
    f.form->LoadSettings();

    QCOMPARE(f.form->Color(), colour);
    QCOMPARE(Cycle.RepeatPerMin, 42);
    QCOMPARE(Cycle.TimeoutMin, 17);
    QCOMPARE(Cycle.AddMin, 3);
}

enum class Blocker {
    PathIsDirectory,
    FolderMissing,
    ReadOnlyFile,
    ReadOnlyFolder,
    ReadOnlyFolderAndFile,
    ReadOnlyFolderWritableFile,
    PathIsFifo,
    LinkToDevice,
    LinkInSharedFolder,
};

void TestSettingsFile::saveFailures_data()
{
    QTest::addColumn<Blocker>("blocker");
    QTest::addColumn<bool>("fails");

    QTest::newRow("path is a directory") << Blocker::PathIsDirectory << true;
    QTest::newRow("folder missing") << Blocker::FolderMissing << true;
    QTest::newRow("read-only file") << Blocker::ReadOnlyFile << true;
    QTest::newRow("read-only folder, no file") << Blocker::ReadOnlyFolder << true;
    QTest::newRow("read-only folder and file") << Blocker::ReadOnlyFolderAndFile << true;
    // Rewriting the file in place could tear it: a save is whole or none.
    QTest::newRow("read-only folder, writable file") << Blocker::ReadOnlyFolderWritableFile << true;
    // Nothing but a regular file is written, and never through a link that
    // others could have planted.
    QTest::newRow("FIFO in the file's place") << Blocker::PathIsFifo << true;
    QTest::newRow("link to /dev/null") << Blocker::LinkToDevice << true;
    QTest::newRow("link in a folder others may write") << Blocker::LinkInSharedFolder << true;
}

// A save that cannot be made reports it and leaves what was there; one that
// can be made leaves the file and nothing else.
void TestSettingsFile::saveFailures()
{
    QFETCH(Blocker, blocker);
    QFETCH(bool, fails);
    // For root the folder is made immutable, which forbids rewriting its
    // files in place as well.

    ProgramFixture f;
    const QString folder = f.dir.path();
    const bool lockFile = blocker == Blocker::ReadOnlyFile || blocker == Blocker::ReadOnlyFolderAndFile;
    const bool lockFolder = blocker == Blocker::ReadOnlyFolder || blocker == Blocker::ReadOnlyFolderAndFile
                            || blocker == Blocker::ReadOnlyFolderWritableFile;
    if ((lockFile || lockFolder) && !canSetReadOnly(folder))
        QSKIP("running as root on a file system without the immutable attribute");
    QStringList locked;
    auto unlock = qScopeGuard([&] {
        for (const QString &path : std::as_const(locked))
            setReadOnly(path, false);
    });
    // Longer than what the save writes, so that a rewrite in place that does
    // not truncate shows.
    const QByteArray old = "$00FF0000\r\n20\r\n10\r\n4\r\nclBogus\r\n99\r\n";
    const bool hasFile = blocker == Blocker::ReadOnlyFile || blocker == Blocker::ReadOnlyFolderAndFile
                         || blocker == Blocker::ReadOnlyFolderWritableFile;
    if (hasFile)
        QVERIFY(writeFile(SettingsFile, old));
    if (lockFile) {
        QVERIFY(setReadOnly(SettingsFile, true));
        locked << SettingsFile;
    }
    if (blocker == Blocker::PathIsDirectory) {
        QVERIFY(QDir().mkdir(SettingsFile));
        QVERIFY(writeFile(SettingsFile + QStringLiteral("/inside"), old));
    }
    if (blocker == Blocker::FolderMissing)
        SettingsFile = folder + QStringLiteral("/gone/Noctivo.settings");
    if (blocker == Blocker::PathIsFifo)
        QCOMPARE(::mkfifo(QFile::encodeName(SettingsFile).constData(), 0600), 0);
    if (blocker == Blocker::LinkToDevice)
        QVERIFY(QFile::link(QStringLiteral("/dev/null"), SettingsFile));
    const QString victim = f.dir.filePath(QStringLiteral("victim"));
    if (blocker == Blocker::LinkInSharedFolder) {
        // The victim's own file, linked from a folder anyone may write to.
        QVERIFY(writeFile(victim, old));
        const QString shared = folder + QStringLiteral("/shared");
        QVERIFY(QDir().mkdir(shared));
        QCOMPARE(::chmod(QFile::encodeName(shared).constData(), 0777), 0);
        SettingsFile = shared + QStringLiteral("/Noctivo.settings");
        QVERIFY(QFile::link(victim, SettingsFile));
    }
    if (lockFolder) {
        QVERIFY(setReadOnly(folder, true));
        locked.prepend(folder);
    }
    const QStringList before = entriesOf(folder);

    const QString error = errorOf([&] { f.form->SaveSettings(); });

    if (!fails) {
        QCOMPARE(error, QString());
        QCOMPARE(readFile(SettingsFile), kDefaultFile);
        QCOMPARE(entriesOf(folder), QStringList{QStringLiteral("Noctivo.settings")});
        return;
    }
    QCOMPARE(error, QStringLiteral("Unable to create file ") + quoted(SettingsFile));
    QCOMPARE(entriesOf(folder), before);
    if (hasFile)
        QCOMPARE(readFile(SettingsFile), old);
    if (blocker == Blocker::PathIsDirectory) {
        QVERIFY(QFileInfo(SettingsFile).isDir());
        QCOMPARE(readFile(SettingsFile + QStringLiteral("/inside")), old);
    }
    if (blocker == Blocker::FolderMissing)
        QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/gone")));
    if (blocker == Blocker::LinkInSharedFolder) {
        QCOMPARE(readFile(victim), old);
        QVERIFY(QFileInfo(SettingsFile).isSymLink());
    }
    // The values stay in memory for the next save.
    QCOMPARE(f.form->Color(), kDefaultColour);
    QCOMPARE(Cycle.RepeatPerMin, 15);
}

// What a save would refuse to replace, a load takes as no file: nothing of
// it applies and nothing of it shows in an error report. `planted` is where
// Noctivo.settings stands: "shared" a folder anyone may write to, "own" a
// folder of the user's alone; `entry` what stands there.
void TestSettingsFile::loadRefusesPlanted_data()
{
    QTest::addColumn<QString>("planted");
    QTest::addColumn<QString>("entry"); // file, link (to a file), each "of another" or the user's
    QTest::addColumn<bool>("loaded");
    QTest::newRow("another's file in a shared folder") << "shared"
                                                       << "another's file" << false;
    QTest::newRow("own file in a shared folder") << "shared"
                                                 << "file" << true;
    QTest::newRow("own link in a shared folder") << "shared"
                                                 << "link" << false;
    QTest::newRow("own link in an own folder") << "own"
                                               << "link" << true;
    QTest::newRow("another's link in an own folder") << "own"
                                                     << "another's link" << false;
    QTest::newRow("own link to another's file") << "own"
                                                << "link to another's file" << false;
}

void TestSettingsFile::loadRefusesPlanted()
{
    QFETCH(QString, planted);
    QFETCH(QString, entry);
    QFETCH(bool, loaded);
    if (entry.contains(QLatin1String("another's")) && !runningAsRoot())
        QSKIP("needs root to make a file another user's");
    ProgramFixture f;
    const QString folder = f.dir.filePath(planted);
    QVERIFY(QDir().mkdir(folder));
    QCOMPARE(::chmod(QFile::encodeName(folder).constData(), planted == "shared" ? 0777 : 0755), 0);
    SettingsFile = folder + QStringLiteral("/Noctivo.settings");
    // A one-minute period, as someone else would plant it; a first line that
    // is no colour, as the first line of a ~/.bashrc a link would show.
    const QByteArray content = entry.startsWith(QLatin1String("link")) || entry == "another's link"
                                   ? QByteArray("# ~/.bashrc: executed by bash\r\n")
                                   : QByteArray("clWhite\r\n1\r\n1\r\n1\r\n");
    const QString target = f.dir.filePath(QStringLiteral("target"));
    const QString file = entry.contains(QLatin1String("link")) ? target : SettingsFile;
    QVERIFY(writeFile(file, content));
    if (entry.contains(QLatin1String("link")))
        QVERIFY(QFile::link(target, SettingsFile));
    const auto giveAway = [](const QString &path) {
        return ::lchown(QFile::encodeName(path).constData(), 65534, 65534) == 0;
    };
    if (entry == "another's file")
        QVERIFY(giveAway(SettingsFile));
    if (entry == "another's link")
        QVERIFY(giveAway(SettingsFile));
    if (entry == "link to another's file")
        QVERIFY(giveAway(target));

    const QString error = errorOf([&] { f.form->LoadSettings(); });

    if (loaded) {
        QVERIFY(!Cycle.FirstStart);
        QCOMPARE(error.isEmpty(), !entry.contains(QLatin1String("link")));
        return;
    }
    QCOMPARE(error, QString());
    QVERIFY(Cycle.FirstStart);
    QCOMPARE(Cycle.RepeatPerMin, 15);
    QCOMPARE(f.form->Color(), kDefaultColour);
}

// The mode of the file a save replaces carries over only when the file was
// the user's: a mode that another user chose would otherwise come with a
// file that then is the user's, and that user could write what the next
// load takes. Another user's file where others may write is not replaced at
// all (the load takes it for none either).
void TestSettingsFile::saveOverAnothersFile_data()
{
    QTest::addColumn<bool>("sharedFolder");
    QTest::addColumn<bool>("anothers");
    QTest::addColumn<int>("mode"); // the old file's
    QTest::addColumn<bool>("saved");
    QTest::addColumn<int>("modeAfter"); // umask 022
    QTest::newRow("own 0600 file") << false << false << 0600 << true << 0600;
    QTest::newRow("own 0666 file") << false << false << 0666 << true << 0666;
    QTest::newRow("own 0640 file in a shared folder") << true << false << 0640 << true << 0640;
    QTest::newRow("another's 0666 file") << false << true << 0666 << true << 0644;
    QTest::newRow("another's 0600 file") << false << true << 0600 << true << 0644;
    QTest::newRow("another's 0666 file in a shared folder") << true << true << 0666 << false << 0666;
}

void TestSettingsFile::saveOverAnothersFile()
{
    QFETCH(bool, sharedFolder);
    QFETCH(bool, anothers);
    QFETCH(int, mode);
    QFETCH(bool, saved);
    if (anothers && !runningAsRoot())
        QSKIP("needs root to make a file another user's");
    const mode_t umaskBefore = ::umask(022);
    const auto restoreUmask = qScopeGuard([umaskBefore] { ::umask(umaskBefore); });
    ProgramFixture f;
    const QString folder = f.dir.filePath(QStringLiteral("settings"));
    QVERIFY(QDir().mkdir(folder));
    // No sticky bit: anyone may replace anyone's files there.
    QCOMPARE(::chmod(QFile::encodeName(folder).constData(), sharedFolder ? 0777 : 0755), 0);
    SettingsFile = folder + QStringLiteral("/Noctivo.settings");
    const QByteArray planted = "clWhite\r\n1\r\n1\r\n1\r\n";
    const QString backup = folder + QStringLiteral("/Noctivo.settings.backup");
    QVERIFY(writeFile(SettingsFile, planted));
    QVERIFY(writeFile(backup, "mine\n"));
    const QByteArray file = QFile::encodeName(SettingsFile);
    QCOMPARE(::chmod(file.constData(), mode_t(mode)), 0);
    if (anothers)
        QCOMPARE(::chown(file.constData(), 65534, 65534), 0);

    const QString error = errorOf([&] { f.form->SaveSettings(); });

    struct stat st {};
    QCOMPARE(::stat(file.constData(), &st), 0);
    QTEST(int(st.st_mode & 07777), "modeAfter");
    if (saved) {
        QCOMPARE(error, QString());
        QCOMPARE(readFile(SettingsFile), kDefaultFile);
        QCOMPARE(st.st_uid, ::geteuid());
    } else {
        QCOMPARE(error, QStringLiteral("Unable to create file ") + quoted(SettingsFile));
        QCOMPARE(readFile(SettingsFile), planted);
        QCOMPARE(st.st_uid, uid_t(65534));
    }
    QCOMPARE(readFile(backup), QByteArray("mine\n"));
    QCOMPARE(entriesOf(folder),
             (QStringList{QStringLiteral("Noctivo.settings"), QStringLiteral("Noctivo.settings.backup")}));
}

// A link the user made in a folder of their own leads the save to its
// target, which is replaced whole; the link stays.
void TestSettingsFile::saveFollowsOwnLink()
{
    ProgramFixture f;
    const QString target = f.dir.filePath(QStringLiteral("elsewhere/mine.settings"));
    QVERIFY(QDir().mkdir(f.dir.filePath(QStringLiteral("elsewhere"))));
    QVERIFY(writeFile(target, "clWhite\r\n"));
    QVERIFY(QFile::link(QStringLiteral("elsewhere/mine.settings"), SettingsFile));

    QCOMPARE(errorOf([&] { f.form->SaveSettings(); }), QString());

    QVERIFY(QFileInfo(SettingsFile).isSymLink());
    QCOMPARE(readFile(target), kDefaultFile);
}

// A save killed between writing and renaming leaves its new file behind; the
// next save removes such files, and nothing else, and so does the start,
// also where no save follows. The new file's name is of a form no user gives
// a file: the user's own backups and copies beside the file stay.
void TestSettingsFile::leftoversRemoved_data()
{
    QTest::addColumn<bool>("saving");
    QTest::newRow("by a save") << true;
    QTest::newRow("at the start") << false;
}

void TestSettingsFile::leftoversRemoved()
{
    QFETCH(bool, saving);
    ProgramFixture f;
    const QString left = QStringLiteral(".Noctivo.settings.noctivo-save.");
    const QStringList leftovers{left + QStringLiteral("aB3xYz9QwE2r"), left + QStringLiteral("000000000000")};
    QStringList kept{
        QStringLiteral("Noctivo.settings.backup"),  QStringLiteral("Noctivo.settings.orig-1"),
        QStringLiteral("Noctivo.settings.aB3xYz"),  QStringLiteral("Noctivo.settings.bak"),
        QStringLiteral(".Noctivo.settings.aB3xYz"), left + QStringLiteral("aB3xYz9QwE2"),
        left + QStringLiteral("aB3xYz9QwE2r3"),     left + QStringLiteral("aB3xYz9Qw-2r"),
        left + QStringLiteral("aB3xYz9Qw\u00e92r"), QStringLiteral(".other.settings.noctivo-save.aB3xYz9QwE2r")};
    for (const QString &name : leftovers + kept)
        QVERIFY(writeFile(f.dir.filePath(name), "x"));
    // Of the right form, but another user's.
    if (runningAsRoot()) {
        const QString theirs = left + QStringLiteral("theirs000000");
        QVERIFY(writeFile(f.dir.filePath(theirs), "x"));
        QCOMPARE(::chown(QFile::encodeName(f.dir.filePath(theirs)).constData(), 65534, 65534), 0);
        kept << theirs;
    }

    QCOMPARE(errorOf([&] { saving ? f.form->SaveSettings() : f.form->LoadSettings(); }), QString());

    QStringList expected = kept;
    if (saving)
        expected << QStringLiteral("Noctivo.settings");
    expected.sort();
    QCOMPARE(entriesOf(f.dir.path()), expected);
    QCOMPARE(readFile(f.dir.filePath(QStringLiteral("Noctivo.settings.backup"))), QByteArray("x"));
}

void TestSettingsFile::loadHugeFile_data()
{
    QTest::addColumn<qint64>("lineFeeds"); // a file of that many line feeds, else...
    QTest::addColumn<qint64>("sparse"); // ...a sparse file of that many NUL bytes
    QTest::addColumn<QString>("reported");
    QTest::newRow("64 MiB of line feeds")
        << qint64(64) * 1024 * 1024 << qint64(0) << QStringLiteral("\"\" is an invalid integer");
    QTest::newRow("2 GiB sparse file") << qint64(0) << qint64(2) * 1024 * 1024 * 1024
                                       << QLatin1Char('"') + QString(QStringLiteral("\\0")).repeated(255)
                                              + QStringLiteral("\" is an invalid integer");
}

// A huge file gives the error about its first line and keeps nothing of the
// rest: what stays in memory is a line or two of at most 256 bytes.
void TestSettingsFile::loadHugeFile()
{
    QFETCH(qint64, lineFeeds);
    QFETCH(qint64, sparse);
    ProgramFixture f;
    {
        QFile file(SettingsFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        if (lineFeeds)
            QCOMPARE(file.write(QByteArray(lineFeeds, '\n')), lineFeeds);
        else if (!file.resize(sparse))
            QSKIP("this file system holds no file that large");
    }

    QTEST(errorOf([&] { f.form->LoadSettings(); }), "reported");

    QVERIFY(SettingsList.size() <= 4);
    for (const QByteArray &line : std::as_const(SettingsList))
        QVERIFY(line.size() <= 256);
}

// ---- The error report ----

void TestSettingsFile::showReportsLoadError_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QStringList>("reported");

    QTest::newRow("good file") << QByteArray("clWhite\r\n20\r\n10\r\n4\r\n") << QStringList();
    QTest::newRow("bad colour") << QByteArray("clBlu\r\n20\r\n10\r\n4\r\n")
                                << QStringList{QStringLiteral("\"clBlu\" is an invalid integer.")};
    QTest::newRow("bad minutes") << QByteArray("clWhite\r\n20\r\nten\r\n4\r\n")
                                 << QStringList{QStringLiteral("\"ten\" is an invalid integer.")};
    QTest::newRow("1 line") << QByteArray("clWhite\r\n")
                            << QStringList{QStringLiteral("List index (1) out of bounds.")};
    // Any quoted line is cut to the 255 characters that take part in reading
    // it, whichever line it is; the cut keeps the line's start, not its end.
    const QByteArray digits = QByteArray("12") + QByteArray(10 * 1024 * 1024, '7') + "x";
    const QString first255 =
        QLatin1Char('"') + QLatin1String(digits.left(255)) + QStringLiteral("\" is an invalid integer.");
    QTest::newRow("10 MB line 1") << digits + "\r\n20\r\n10\r\n4\r\n" << QStringList{first255};
    QTest::newRow("10 MB line 2") << "clWhite\r\n" + digits + "\r\n10\r\n4\r\n" << QStringList{first255};
    QTest::newRow("10 MB line 4") << "clWhite\r\n20\r\n10\r\n" + digits + "\r\n" << QStringList{first255};
    // What cannot be seen is shown escaped, and cannot turn the box around.
    QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF"
                                                   "clBlack\r\n20\r\n10\r\n4\r\n")
                                     << QStringList{QStringLiteral("\"\\uFEFFclBlack\" is an invalid integer.")};
    QTest::newRow("right-to-left override") << QByteArray("\xE2\x80\xAE"
                                                          "15\r\n20\r\n10\r\n4\r\n")
                                            << QStringList{QStringLiteral("\"\\u202E15\" is an invalid integer.")};
    QTest::newRow("NUL") << QByteArrayLiteral("clWhite\r\n2\0"
                                              "0\r\n10\r\n")
                         << QStringList{QStringLiteral("\"2\\00\" is an invalid integer.")};
    // Bytes that are no UTF-8 show as they are, the last one too.
    QTest::newRow("8-bit bytes") << QByteArray("clWhite\r\n15\xE4\r\n10\r\n")
                                 << QStringList{QStringLiteral("\"15\\xE4\" is an invalid integer.")};
    QTest::newRow("one 8-bit byte") << QByteArray("\xE9\r\n20\r\n10\r\n")
                                    << QStringList{QStringLiteral("\"\\xE9\" is an invalid integer.")};
}

// The first show reports a load error once and still makes the overlay
// click-through and starts the clock; a later show does nothing again.
void TestSettingsFile::showReportsLoadError()
{
    QFETCH(QByteArray, content);
    ProgramFixture f;
    QVERIFY(writeFile(SettingsFile, content));

    f.form->Show();

    QTEST(f.reports, "reported");
    QCOMPARE(f.form->Tag, 1);
    QCOMPARE(f.fake->overlayStyleCount, 1);
    QVERIFY(f.form->TimerForm.Enabled());
    QVERIFY(f.form->Visible());

    f.form->Hide();
    QVERIFY(writeFile(SettingsFile, "clBlack\r\n"));
    f.form->Show();
    QTEST(f.reports, "reported");
    QCOMPARE(f.fake->overlayStyleCount, 1);
    QVERIFY(f.form->Color() != 0);
}

// ---- Interrupted saves ----

// A helper process saves two alternating contents in a loop and is killed
// with SIGKILL at a random moment, fifty times. While it runs, every read
// sees one whole content, and after the kill the file holds one of them.
// The user's backup beside it stays through all of it, and the next whole
// save leaves the two and nothing else.
void TestSettingsFile::killedSaveLeavesWholeFile()
{
    const QByteArray first = kDefaultFile;
    const QByteArray second = "clWhite\r\n60\r\n30\r\n5\r\n";
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("Noctivo.settings"));
    const QString backup = dir.filePath(QStringLiteral("Noctivo.settings.backup"));
    QVERIFY(writeFile(backup, second));
    const quint32 seed = QRandomGenerator::global()->generate();
    QRandomGenerator random(seed);
    const QByteArray context = "seed " + QByteArray::number(seed) + ", round ";
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    bool sawFirst = false, sawSecond = false;

    for (int round = 0; round < 50; ++round) {
        const QByteArray where = context + QByteArray::number(round);
        QProcess saver;
        saver.setProcessEnvironment(env);
        saver.start(QStringLiteral(NOCTIVO_SETTINGS_SAVER), {path});
        // Generous: this waits for the first save, it does not time it.
        QVERIFY2(saver.waitForReadyRead(60000), where + ": no first save; " + saver.readAllStandardError());

        // On a busy machine the saver may get no processor during the
        // random reads, so until it has been seen saving the second content
        // the reads go on (a generous bound: it waits, it does not time).
        const int reads = random.bounded(400);
        QDeadlineTimer progress(60000);
        for (int i = 0; i < reads || (!sawSecond && !progress.hasExpired()); ++i) {
            const QByteArray seen = readFile(path);
            sawFirst |= seen == first;
            sawSecond |= seen == second;
            if (seen != first && seen != second)
                QFAIL(where + ": a reader saw \"" + seen.toPercentEncoding() + '"');
        }
        QVERIFY2(saver.state() == QProcess::Running, where + ": the saver stopped; " + saver.readAllStandardError());
        saver.kill();
        QVERIFY(saver.waitForFinished(60000));

        const QByteArray left = readFile(path);
        if (left != first && left != second)
            QFAIL(where + ": the kill left \"" + left.toPercentEncoding() + '"');
    }
    // Otherwise the saver did not really save while it was killed.
    QVERIFY(sawFirst);
    QVERIFY(sawSecond);

    QProcess saver;
    saver.setProcessEnvironment(env);
    saver.start(QStringLiteral(NOCTIVO_SETTINGS_SAVER), {QStringLiteral("--once"), path});
    QVERIFY(saver.waitForFinished(60000));
    QCOMPARE(saver.exitCode(), 0);
    QCOMPARE(readFile(backup), second);
    QCOMPARE(entriesOf(dir.path()),
             (QStringList{QStringLiteral("Noctivo.settings"), QStringLiteral("Noctivo.settings.backup")}));
}

QTEST_MAIN(TestSettingsFile)
#include "tst_settings_file.moc"
