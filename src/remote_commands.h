// SPDX-License-Identifier: MIT
#pragma once

#include "exit_status.h"

#include <QString>
#include <QStringList>
#include <array>

class QAction;
class TeyesForm;
class TUniqueInstance;

// The command line: a start without arguments runs the program; with one,
// it steers the copy that runs on this desktop, over the single-instance
// guard's channel, as that copy's tray menu does. Where the desktop shows no
// tray, this (and the launcher's actions, which run it) is how the user
// reaches the menu's commands.
namespace RemoteCommands {

// A tray menu item that the command line chooses in the running copy.
struct Command {
    const char *option; // "--change-state"
    const char *verb; // what travels over the channel: "change-state"
    QAction *TeyesForm::*item;
    const char *caption; // the item's caption, for the user
};
extern const std::array<Command, 6> Commands;

struct Invocation {
    enum Kind { Start, Help, Version, Usage, Run, Status } kind = Start;
    const Command *command = nullptr; // for Run
    bool start = false; // for Run: start Noctivo first when no copy runs
    bool follow = false; // for Status
    bool json = false; // for Status: waybar's form
    QString problem; // for Usage
};

// The arguments after the program's name.
Invocation parse(const QStringList &arguments);
QString usageText();
QString versionText();
// Prints what the invocation asks for (help, version, usage); its exit status.
int printInvocation(const Invocation &call);

// The sending end: hands the command or the status question to the copy
// that runs on this desktop, prints its answer, and returns the exit status.
// It needs no display: the channel is a socket in the private folder.
int send(const Invocation &call);
// As send for a command, but silent and ExitNoCopy when no copy answers
// the connection, so that the caller may start one.
int sendIfRunning(const Invocation &call);
// The status line in waybar's JSON form (text, tooltip, class,
// percentage); an empty line stays empty.
QString jsonStatus(const QString &line);
// Why a start ends when another user's copy holds this X display; the
// commands of this user say that they find no copy of theirs.
QString otherUsersCopyText(const QString &user);
// A start without arguments that found a running copy tells it so, and
// waits for nothing.
void announceStart();

// The running copy's end.
struct Answer {
    int status = ExitDone;
    QString text; // why, when the status is not ExitDone
};
// Runs the menu item's own handler (once the event loop is back) while the
// item is enabled, as a click on it would.
Answer carryOut(TeyesForm *form, const QString &verb);
// "work [42 %]", "rest [63 %]": the period that the title speaks of and
// its percentage (TeyesForm::ShownProgress).
QString statusLine(const TeyesForm *form);
// Opens the tray menu where the user can see it, for a start without
// arguments while no tray icon shows.
void openMenu(TeyesForm *form);
// Answers the channel's messages from now on, for as long as the form lives.
void serve(TUniqueInstance *guard, TeyesForm *form);
// Carries out a command that a launcher's action gave to a start which found
// no copy running, once the event loop runs; says on stderr why not.
void carryOutAtStart(TeyesForm *form, const Command *command);

} // namespace RemoteCommands
