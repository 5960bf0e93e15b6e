#pragma once

#include <QByteArray>
#include <functional>
#include <optional>

// What decides which of Qt's platform plugins the program runs on. The
// probes are asked only when the answer depends on them.
struct SessionFacts {
    QByteArray qpaPlatform;    // QT_QPA_PLATFORM, as the user set it
    QByteArray waylandDisplay; // WAYLAND_DISPLAY
    QByteArray sessionType;    // XDG_SESSION_TYPE
    QByteArray x11Display;     // DISPLAY
    std::function<bool()> hasLayerShell; // the Wayland compositor offers zwlr_layer_shell_v1
    std::function<bool()> xReachable;    // an X server answers at DISPLAY
};

// The plugin to ask Qt for: empty when the user's own choice stands,
// std::nullopt when no display of either kind can be reached.
std::optional<QByteArray> chooseQtPlatform(const SessionFacts &facts);

// The facts of this process: its environment and the real probes.
SessionFacts currentSession();
