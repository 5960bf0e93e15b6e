// SPDX-License-Identifier: MIT
// The taskbar's stand-in window: its style, the activation that some
// managers give it all the same, and its minimising and restoring.
#include "x11_platform.h"

#include <QWidget>
#include <QWindow>
#include <xcb/shape.h>
#include <xcb/xcb.h>

void X11Platform::setStandInStyle(QWidget *window)
{
    if (!m_connection)
        return;
    m_standIn = xcb_window_t(window->winId());
    m_standInWidget = window;
    // The title on the task button changes every few seconds, and the window
    // manager answers each change with visible-name properties of its own:
    // listening to the window's properties would wake us several times for
    // each. Being minimised and restored shows as the window's unmap and map
    // as well (see nativeEventFilter).
    ignoreProperties(m_standIn);
    // Nothing invisible that a manager's focus command (i3's mode_toggle)
    // could give the keyboard to.
    refuseFocus(m_standIn);
    // An empty shape: without a compositor even a fully transparent window
    // would show its background. Set before the first map, so that the
    // window manager shapes its frame the same way from the start.
    xcb_shape_rectangles(m_connection, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, XCB_CLIP_ORDERING_UNSORTED, m_standIn,
                         0, 0, 0, nullptr);

    // A panel asks for a task's activation with a message to the root window,
    // which reaches every client that listens for the root's substructure.
    // The stand-in refuses the focus, so this request is the only trace of a
    // click on its task button. The message comes on Qt's own connection, in
    // order with the window manager's answer to it.
    watchRoot();
    flush();
}

// Some managers give the focus even to a window that refuses it (i3 to its
// floating windows on `focus mode_toggle`, the input hint notwithstanding,
// before the stand-in reaches its scratchpad or to the overlay at work):
// where the stand-in or the overlay becomes the active window, the window
// that was active before gets the focus back, so that typing never goes to
// a window that shows nothing.
void X11Platform::followActiveWindow()
{
    const WindowId active = foregroundWindow();
    const bool ours = active != 0
                      && (active == m_standIn
                          || (m_overlay && m_overlay->windowHandle() && active == m_overlay->windowHandle()->winId()));
    if (!ours) {
        if (active != 0)
            m_lastForeignActive = active;
        return;
    }
    if (m_lastForeignActive != 0)
        bringWindowToTop(m_lastForeignActive);
}

// The window manager unmaps a window that it minimises and maps it again
// when it restores it. Without the window's property events Qt does not see
// the change of state: tell it, and the state change reaches the window as
// it would otherwise.
void X11Platform::followStandInMapping(const void *message)
{
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    const uint8_t type = event->response_type & 0x7f;
    if ((type != XCB_MAP_NOTIFY && type != XCB_UNMAP_NOTIFY) || !m_standInWidget)
        return;
    // The same layout for both: the window reported on, then the window.
    const auto *notify = reinterpret_cast<const xcb_map_notify_event_t *>(event);
    if (notify->event != m_standIn || notify->window != m_standIn)
        return;
    // Once i3 has it in its scratchpad, the unmap is i3's hiding, not a
    // minimising: i3 has no task button that could restore it.
    if (type == XCB_MAP_NOTIFY && moveStandInToScratchpad())
        m_standInInScratchpad = true;
    if (m_standInInScratchpad)
        return;
    const bool minimized = type == XCB_UNMAP_NOTIFY;
    QMetaObject::invokeMethod(
        m_standInWidget,
        [window = m_standInWidget, minimized] {
            if (!window || bool(window->windowState() & Qt::WindowMinimized) == minimized)
                return;
            window->setWindowState(minimized ? window->windowState() | Qt::WindowMinimized
                                             : window->windowState() & ~Qt::WindowMinimized);
        },
        Qt::QueuedConnection);
}
