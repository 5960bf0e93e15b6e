// SPDX-License-Identifier: MIT
#include "application.h"

#include "exit_status.h"
#include "platform/platform.h"
#include "platform/platform_choice.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QEvent>
#include <QResource>
#include <QPixmap>
#include <QMessageBox>
#include <QWidget>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace {

// On this desktop, as on others, a program stands in the taskbar through a
// window. This one shows nothing, takes no clicks and no focus. Its task
// button works as an application's does: a click minimises the application
// when it is shown and restores it when it is minimised, and closing the
// button ends the program as Quit does.
class AppWindow : public QWidget {
public:
    AppWindow()
    {
        setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowTransparentForInput
                       | Qt::WindowDoesNotAcceptFocus);
        setAttribute(Qt::WA_ShowWithoutActivating);
        setFixedSize(1, 1);
        setWindowOpacity(0.0);
        // Never active, so the panel asks to activate it at every click; when
        // it is minimised the window manager restores it on that request.
        connect(&platform(), &Platform::standInActivationRequested, this, [this] {
            if (!(m_reportedState & Qt::WindowMinimized))
                showMinimized();
        });
        connect(&platform(), &Platform::standInCloseRequested, this, &Application::Quit);
    }

protected:
    void changeEvent(QEvent *event) override
    {
        if (event->type() == QEvent::WindowStateChange) {
            // The window manager reports every state; the handlers hear
            // only the changes between minimised and not.
            const bool minimized = windowState() & Qt::WindowMinimized;
            const bool wasMinimized = m_reportedState & Qt::WindowMinimized;
            m_reportedState = windowState();
            if (minimized != wasMinimized)
                minimized ? Application::NotifyMinimize() : Application::NotifyRestore();
        }
        QWidget::changeEvent(event);
    }

    void closeEvent(QCloseEvent *event) override
    {
        // The window stays for the little time the program has left.
        event->ignore();
        Application::Quit();
    }

private:
    // The window's state as the window manager last reported it.
    Qt::WindowStates m_reportedState = Qt::WindowNoState;
};

struct State {
    QString title;
    QIcon icon;
    std::unique_ptr<AppWindow> window;
    bool windowShown = false;
    std::vector<std::function<void()>> onMinimize, onRestore;
    Application::Reporter reporter;
    bool quitRequested = false;
};

State &state()
{
    static State s;
    return s;
}

void showMessageBox(const QString &message)
{
    QMessageBox box(QMessageBox::Critical, Application::Title(), message, QMessageBox::Ok | QMessageBox::Cancel);
    // The message quotes lines of the settings file: "<b>" there is text.
    box.setTextFormat(Qt::PlainText);
    // Modal to no window, as the dialogs are: the tray icon's menu still
    // opens while the report shows (at start, before the first tick).
    box.setWindowModality(Qt::WindowModal);
    if (box.exec() == QMessageBox::Cancel)
        Application::Quit();
}

} // namespace

namespace Application {

void Initialize()
{
    State &s = state();
    s.icon = Picture("noctivo");
    QApplication::setWindowIcon(s.icon);
    if (!s.window && currentDesktop() != Desktop::Offscreen && platform().hasTaskbarEntry()) {
        s.window = std::make_unique<AppWindow>();
        s.window->setWindowTitle(s.title);
    }
}

void ShowStandIn()
{
    State &s = state();
    if (!s.window || std::exchange(s.windowShown, true))
        return;
    // Its native window is made here, styled before the first map.
    platform().setStandInStyle(s.window.get());
    s.window->show();
}

QString Title()
{
    return state().title;
}

void SetTitle(const QString &title)
{
    State &s = state();
    if (title == s.title)
        return;
    s.title = title;
    if (s.window)
        s.window->setWindowTitle(title);
}

QIcon Picture(const char *name)
{
    // The build ships each picture at the sizes it is shown in, as
    // NAME_SIZE.rgba, its pixels as they are (resources/render_icons.cpp);
    // those files are the one list of them. The application icon and the
    // tray icon's picture come before the tray icon's request to dock:
    // decoding PNGs, with the image plugins that Qt asks first, was a
    // noticeable part of the start. The folder is listed whole, as a
    // pattern would be matched through a regular expression.
    const QString prefix = QLatin1String(name) + QLatin1Char('_');
    const QLatin1String suffix(".rgba");
    QIcon icon;
    for (const QString &file : QDir(QStringLiteral(":/icons")).entryList(QDir::Files)) {
        if (!file.startsWith(prefix) || !file.endsWith(suffix))
            continue;
        bool isSize = false; // "wheel_add_64.rgba" is no size of "wheel"
        const int size = file.sliced(prefix.size()).chopped(suffix.size()).toInt(&isSize);
        const QByteArray pixels = QResource(QStringLiteral(":/icons/") + file).uncompressedData();
        if (!isSize || size <= 0 || pixels.size() != qsizetype(size) * size * 4)
            continue;
        QImage image(size, size, QImage::Format_RGBA8888_Premultiplied);
        for (int y = 0; y < size; ++y)
            std::memcpy(image.scanLine(y), pixels.constData() + qsizetype(y) * size * 4, size_t(size) * 4);
        icon.addPixmap(QPixmap::fromImage(std::move(image)));
    }
    return icon;
}

QIcon Icon()
{
    return state().icon;
}

void AddOnMinimizeHandler(std::function<void()> handler)
{
    state().onMinimize.push_back(std::move(handler));
}

void AddOnRestoreHandler(std::function<void()> handler)
{
    state().onRestore.push_back(std::move(handler));
}

void NotifyMinimize()
{
    for (const auto &handler : state().onMinimize)
        Guarded(handler);
}

void NotifyRestore()
{
    for (const auto &handler : state().onRestore)
        Guarded(handler);
}

void ShowException(const QString &message)
{
    QString text = EscapeInvisible(message);
    if (!text.endsWith(QLatin1Char('.')))
        text += QLatin1Char('.');
    if (state().reporter)
        state().reporter(text);
    else
        showMessageBox(text);
}

void SetReporter(Reporter reporter)
{
    state().reporter = std::move(reporter);
}

void Quit()
{
    state().quitRequested = true;
    QCoreApplication::exit(ExitDone);
}

bool QuitRequested()
{
    return state().quitRequested;
}

void Finalize()
{
    state().window.reset();
    state().windowShown = false;
}

void Reset()
{
    State &s = state();
    s.onMinimize.clear();
    s.onRestore.clear();
    s.title.clear();
    s.quitRequested = false;
}

} // namespace Application
