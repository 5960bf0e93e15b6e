// SPDX-License-Identifier: MIT
#pragma once

#include "platform/wayland/wayland_probe.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class Platform;

// What decides which of Qt's platform plugins the program runs on. The
// probes are asked only when the answer depends on them.
struct SessionFacts {
    QByteArray qpaPlatform; // QT_QPA_PLATFORM, as the user set it
    QByteArray waylandDisplay; // WAYLAND_DISPLAY
    QByteArray sessionType; // XDG_SESSION_TYPE
    QByteArray x11Display; // DISPLAY
    QByteArray runtimeDir; // XDG_RUNTIME_DIR, where a relative WAYLAND_DISPLAY lies
    std::function<wayland_probe::Compositor()> compositor; // whether it answers and offers zwlr_layer_shell_v1
    std::function<bool()> xReachable; // an X server answers at DISPLAY
};

// The plugin to ask Qt for: empty when the user's own choice stands,
// std::nullopt when no display can carry the veil, *problem then saying
// what is missing in a line for the user.
std::optional<QByteArray> chooseQtPlatform(const SessionFacts &facts, QString *problem = nullptr);

// Everything the program asks about which desktop it runs on is answered
// here, from the environment and from the plugin Qt runs, and nowhere else.

// The facts of this process: its environment, read here only, and the real
// probes.
SessionFacts currentSession();

// The user's session is a Wayland one, whether or not this process talks
// to the compositor directly (GNOME's Mutter gets us through XWayland).
bool inWaylandSession(const SessionFacts &facts);

// The Qt plugin that this process runs on.
enum class Desktop { X11, Wayland, Offscreen, Other };
Desktop currentDesktop();
// The compositor's socket as the client library finds it: WAYLAND_DISPLAY,
// or "wayland-0" where that is unset.
QByteArray waylandSocket(const SessionFacts &facts);
// What was lost when the display or the compositor went away, in a line
// for the user: "lost the X server :0".
QString lostDisplay();

// The backend that shows the veil and answers for the desktop, chosen once
// at start-up: Qt's own windows, X11, GNOME's Mutter through XWayland (an X
// client in a Wayland session), or layer-shell.
enum class Backend { Qt, X11, XWayland, LayerShell };
Backend chooseBackend(Desktop desktop, const SessionFacts &facts);
// That backend, made; a compositor without all that layer-shell needs gets
// Qt's ordinary windows.
std::unique_ptr<Platform> createPlatform(Desktop desktop, const SessionFacts &facts);

// This desktop in a file name, so that copies on different desktops of the
// same user keep apart: the resolved compositor socket under Wayland, the
// X display otherwise.
QString desktopKey();
// ":0.0", "unix:0" and ":0" are the same desktop.
QString desktopToken(const QByteArray &display);

// Whether the display that the environment names has gone: its socket
// refuses connections or is not there (a server that crashed or was ended).
// Only the socket is tried, never the display's protocol, so a display that
// hangs costs nothing; one over the network is never taken for gone.
bool displayGone();
