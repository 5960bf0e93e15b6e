// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QObject>
#include <QRect>
#include <QString>
#include <memory>
#include <vector>

namespace own_windows {
// The frames of the visible windows of process `pid` in sway's tree (the
// JSON of its get_tree), from the corner of the area that the panels leave
// free on the output named `output`: where the veil's surface lies. None
// without that output.
std::vector<QRect> inSwayTree(const QByteArray &tree, qint64 pid, const QString &output);
// The rectangles of the JSON array [[x, y, width, height], ...].
std::vector<QRect> fromList(const QByteArray &list);
} // namespace own_windows

// Where the compositor shows this process's own windows (the menu, the
// dialogs), in the veil's surface coordinates, told anew at each change, so that
// the veil can leave them uncovered. A Wayland client learns that only where
// the compositor tells it: sway through its IPC socket, KWin through a
// script of ours that it runs for as long as we follow. Elsewhere nothing is
// told and the windows lie under the veil.
class OwnWindows : public QObject {
    Q_OBJECT
public:
    // Follows from now on, for a veil on the output named `output`; null
    // where the compositor tells nothing.
    static std::unique_ptr<OwnWindows> follow(const QString &output);
    ~OwnWindows() override = default;

signals:
    void placed(const std::vector<QRect> &windows);
};
