// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QTimer>
#include <cstdint>
#include <optional>
#include <vector>

class QWidget;
struct xcb_connection_t;

namespace x11_own_windows {
// What is left of the overlay at `overlay` (in the X screen's pixels) once
// `windows` (in the same pixels, their frames included) are cut out of it:
// rectangles from the overlay's corner. None where no window reaches into it,
// and the overlay keeps its plain shape.
std::optional<std::vector<QRect>> veilShape(const QRect &overlay, const std::vector<QRect> &windows);
} // namespace x11_own_windows

// During a rest the veil leaves this process's own shown windows uncovered
// (the menus, About, Settings, the error box): their frames are cut out of
// the overlay's bounding shape, anew whenever one of them is shown, moved,
// resized or hidden. Stacking alone cannot be trusted for that: KWin's
// compositor paints every unmanaged window, as the top-most overlay is,
// above every managed one, whatever the X server's stacking says.
class X11OwnWindows : public QObject {
public:
    X11OwnWindows(xcb_connection_t *connection, uint32_t root);

    // From now on for `overlay`, our window `standIn` aside, which shows
    // nothing; with null the overlay gets its plain shape back.
    void follow(QWidget *overlay, uint32_t standIn = 0);
    // Each event on Qt's connection (an xcb_generic_event_t).
    void event(const void *message);

private:
    void cut();
    void setShape(uint32_t overlay, const std::optional<std::vector<QRect>> &shape);
    bool isOurs(uint32_t window) const;

    xcb_connection_t *m_connection;
    uint32_t m_root;
    uint32_t m_frameExtents = 0; // the atom _NET_FRAME_EXTENTS
    uint32_t m_wmState = 0;
    QPointer<QWidget> m_overlay;
    uint32_t m_standIn = 0;
    QTimer m_soon; // one cut for the events of one turn of the event loop
    uint32_t m_shaped = 0; // the X window whose shape we set last
    std::optional<std::vector<QRect>> m_shape;
    // The windows cut out: Qt may have forgotten one (a dialog deleted
    // once closed) by the time its unmap comes.
    std::vector<uint32_t> m_cut;
};
