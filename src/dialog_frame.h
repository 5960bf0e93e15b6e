// SPDX-License-Identifier: MIT
#pragma once

class QDialog;
class QRect;
class QWidget;

// What the program's dialogs (Settings, About) have in common: their frame,
// their placement and how they are run.

// Gives a dialog its fixed client size and a frame with a close box only.
void setFixedDialogFrame(QDialog *dialog, int clientWidth, int clientHeight);

// Places a top-level window so that its frame is centred on `area`. Until the
// window manager has framed the window once, the client area is centred.
void centreOn(QWidget *window, const QRect &area);

// Runs the dialog modal to no window, so that the tray menu still answers
// while it shows: 1 for OK, 2 for anything else (the close box rejects).
int runDialog(QDialog *dialog);
