// SPDX-License-Identifier: MIT
// The settings loader, fed arbitrary bytes as the file through the real main
// window. A load either applies every value, each within its range, or stops
// at the first bad line with one of the defined error texts, keeping what the
// lines before it set and nothing after.

#include "Unit1.h"
#include "application.h"
#include "colors.h"
#include "fuzz_check.h"
#include "settings_text.h"
#include "split_lines.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>

namespace {

struct Program {
    QTemporaryDir dir;
    std::unique_ptr<TeyesForm> form;
    QStringList reports;
};

Program *program = nullptr;

constexpr int32_t DefaultColour = 4210688;
const CycleState Start = [] {
    CycleState s;
    s.RepeatPerMin = 7;
    s.TimeoutMin = 2;
    s.AddMin = 3;
    return s;
}();

struct Range {
    int32_t low, high;
};
constexpr Range Ranges[] = {{1, 60}, {1, 30}, {1, 5}};

// What the error boundary shows: the text through the 8-bit error object,
// with a full stop unless it has one.
QString reportOf(const QString &message)
{
    QString text = QString::fromLocal8Bit(message.toLocal8Bit());
    if (!text.endsWith(QLatin1Char('.')))
        text += QLatin1Char('.');
    return text;
}

// The error object hands its text on as a C string, so a line holding a NUL
// byte is reported up to that byte.
bool isReportOf(const QString &report, const QString &message)
{
    const qsizetype nul = message.indexOf(QChar(0));
    return report == reportOf(message) || (nul >= 0 && report == reportOf(message.left(nul)));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Never destroyed: the process ends without tearing Qt down, so what Qt
    // keeps in its caches stays reachable and is no leak.
    new QApplication(*argc, *argv);
    program = new Program;
    std::atexit([] { program->dir.remove(); });
    Application::SetReporter([](const QString &message) { program->reports << message; });
    Application::SetTitle(AppName);
    Application::Initialize();
    program->form = std::make_unique<TeyesForm>();
    SettingsFile = program->dir.filePath(QStringLiteral("Noctivo.settings"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    TeyesForm &form = *program->form;
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    {
        QFile file(SettingsFile);
        FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size());
    }
    Cycle = Start;
    form.setColor(DefaultColour);
    form.AddMinItem->setText(QStringLiteral("unchanged"));
    program->reports.clear();

    Guarded([&] { form.LoadSettings(); });

    // Always within the dialog's ranges, whatever the file held.
    FUZZ_CHECK(Cycle.RepeatPerMin >= 1 && Cycle.RepeatPerMin <= 60);
    FUZZ_CHECK(Cycle.TimeoutMin >= 1 && Cycle.TimeoutMin <= 30);
    FUZZ_CHECK(Cycle.AddMin >= 1 && Cycle.AddMin <= 5);
    FUZZ_CHECK(form.LabelFontColor() == colors::labelColorFor(form.Color(), QApplication::palette()));
    FUZZ_CHECK(program->reports.size() <= 1);

    const QList<QByteArray> lines = splitLines(bytes);
    if (lines.isEmpty()) {
        FUZZ_CHECK(Cycle.FirstStart && program->reports.isEmpty() && form.Color() == DefaultColour);
        FUZZ_CHECK(Cycle.RepeatPerMin == Start.RepeatPerMin && Cycle.TimeoutMin == Start.TimeoutMin);
        return 0;
    }
    FUZZ_CHECK(!Cycle.FirstStart);

    // Walk the lines as the rules read them; the first bad one ends the load.
    const int32_t *const fields[] = {&Cycle.RepeatPerMin, &Cycle.TimeoutMin, &Cycle.AddMin};
    const int32_t startValues[] = {Start.RepeatPerMin, Start.TimeoutMin, Start.AddMin};
    QString error;
    int applied = 0; // values of lines 2 to 4 that the load set
    const std::optional<int32_t> colour = [&]() -> std::optional<int32_t> {
        try {
            return colors::stringToColor(lines[0]);
        } catch (const EError &e) {
            error = e.message();
            return std::nullopt;
        }
    }();
    FUZZ_CHECK(form.Color() == colour.value_or(DefaultColour));
    if (colour) {
        const int wanted = lines.size() > 3 ? 3 : 2;
        for (; applied < wanted; ++applied) {
            if (applied + 1 >= lines.size()) {
                error = QStringLiteral("List index (%1) out of bounds").arg(applied + 1);
                break;
            }
            const QByteArray &line = lines[applied + 1];
            const std::optional<int32_t> value = settings_text::tryStrToInt(line);
            if (!value) {
                error = QLatin1Char('"') + settings_text::ShownBytes(line.left(255))
                        + QLatin1String("\" is an invalid integer");
                break;
            }
            const Range range = Ranges[applied];
            FUZZ_CHECK(*fields[applied] == std::clamp(*value, range.low, range.high));
        }
    }
    for (int i = applied; i < 3; ++i)
        FUZZ_CHECK(*fields[i] == startValues[i]);

    if (error.isEmpty()) {
        FUZZ_CHECK(program->reports.isEmpty());
        FUZZ_CHECK(form.AddMinItem->text() == AddMinCaption(Cycle.AddMin));
    } else {
        FUZZ_CHECK(program->reports.size() == 1 && isReportOf(program->reports.first(), error));
        FUZZ_CHECK(form.AddMinItem->text() == QLatin1String("unchanged"));
    }
    return 0;
}
