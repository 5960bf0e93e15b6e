// SPDX-License-Identifier: MIT
#pragma once

#include "errors.h"

#include <QIcon>
#include <QString>
#include <functional>

// The application object: its title, its icon, the minimise and restore
// notifications, and the standard error report where errors raised by event
// handlers end.
namespace Application {

// Loads the application icon and creates the window that stands for the
// application in the taskbar and the window switcher, still hidden. Call
// once, after the QApplication exists and the title is set.
void Initialize();
// Shows that window, once. The main window comes first: creating it sends
// the tray icon's request to dock, and the panel, which answers both in
// turn, then answers the tray icon first.
void ShowStandIn();

QString Title();
void SetTitle(const QString &title);
QIcon Icon();
// One of the program's pictures ("tray", "wheel" ...), at every size it ships in.
QIcon Picture(const char *name);

// Handlers run in the order they were added.
void AddOnMinimizeHandler(std::function<void()> handler);
void AddOnRestoreHandler(std::function<void()> handler);
void NotifyMinimize();
void NotifyRestore();

// Tests capture the standard error reports (ShowException, errors.h) instead
// of showing boxes.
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

} // namespace Application
