// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <exception>
#include <stdexcept>

// What every layer needs to raise an error and to end one: the error type,
// the escaping of quoted text, and the boundary around handlers. Nothing here
// knows of the layers above.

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

// The text with every character that would not show as itself escaped:
// controls ("\0", "\t", "\x7F"), format and direction marks ("\uFEFF",
// "\u202E"), separators other than the blank, unassigned and private code
// points. A quoted file line or path then reads as what it holds, and cannot
// hide or turn the text around it.
QString EscapeInvisible(const QString &text);

namespace Application {
// The standard error report, which the application object gives
// (application.cpp): a message box captioned with the title, showing the
// message (invisible characters escaped, a full stop added when it lacks
// one), OK to carry on, Cancel to end the program.
void ShowException(const QString &message);
} // namespace Application

// Every handler that the event loop calls runs through this boundary, so
// nothing is ever thrown through Qt's event loop.
template <class F>
void Guarded(F &&f) noexcept
{
    try {
        f();
    } catch (const EError &e) {
        Application::ShowException(e.message());
    } catch (const std::exception &e) {
        Application::ShowException(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        Application::ShowException(QStringLiteral("Unknown error"));
    }
}
