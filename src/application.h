#pragma once

#include <QIcon>
#include <QString>
#include <exception>
#include <functional>
#include <stdexcept>

// Errors that the program raises itself carry the exact text the user sees.
class EError : public std::runtime_error {
public:
    explicit EError(const QString &message)
        : std::runtime_error(message.toLocal8Bit().toStdString()), m_message(message)
    {}
    const QString &message() const { return m_message; }

private:
    QString m_message;
};

// The application object: its title, its icon, the minimise and restore
// notifications, and the one place where errors raised by event handlers end.
namespace Application {

// Creates the window that stands for the application in the taskbar and the
// window switcher, and loads the application icon. Call once, after the
// QApplication exists and the title is set.
void Initialize();

QString Title();
void SetTitle(const QString &title);
// Called after each change of the title, in the order they were added.
void AddOnTitleChangeHandler(std::function<void()> handler);
QIcon Icon();
// One of the program's pictures ("tray", "wheel" ...), at every size it ships in.
QIcon Picture(const char *name);

// Handlers run in the order they were added.
void AddOnMinimizeHandler(std::function<void()> handler);
void AddOnRestoreHandler(std::function<void()> handler);
void NotifyMinimize();
void NotifyRestore();

// The standard error report: a message box captioned with the title, showing
// the message (invisible characters escaped, a full stop added when it lacks
// one), OK to carry on, Cancel to end the program.
void ShowException(const QString &message);

// The text with every character that would not show as itself escaped:
// controls ("\0", "\t", "\x7F"), format and direction marks ("\uFEFF",
// "\u202E"), separators other than the blank, unassigned and private code
// points. A quoted file line or path then reads as what it holds, and cannot
// hide or turn the text around it.
QString EscapeInvisible(const QString &text);

// Tests capture the reports instead of showing boxes.
using Reporter = std::function<void(const QString &message)>;
void SetReporter(Reporter reporter);

// Ends the program with exit code 0: every event loop that runs ends, and
// when the main loop has not started yet, it does not start (QuitRequested).
void Quit();
bool QuitRequested();

// Tears the application's own window down; call before the QApplication goes.
void Finalize();

// Clears the handlers, the title and a quit request, for tests that build the
// program anew.
void Reset();

// Every handler that the event loop calls runs through this boundary, so
// nothing is ever thrown through Qt's event loop.
template <class F>
void Guarded(F &&f) noexcept
{
    try {
        f();
    } catch (const EError &e) {
        ShowException(e.message());
    } catch (const std::exception &e) {
        ShowException(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        ShowException(QStringLiteral("Unknown error"));
    }
}

} // namespace Application
