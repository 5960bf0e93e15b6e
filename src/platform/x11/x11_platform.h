// SPDX-License-Identifier: MIT
#pragma once

#include "platform/platform.h"

#include <QAbstractNativeEventFilter>
#include <QElapsedTimer>
#include <QHash>
#include <QPointer>
#include <cstdint>
#include <initializer_list>
#include <vector>

struct xcb_connection_t;

// The desktop under an X11 window manager, through Qt's own xcb connection
// to `display` (DISPLAY, as the session gave it). With a compositor the X
// server fills the veil with its colour, the compositor applies its strength
// from the window's opacity, and only the label's picture is sent; without
// one Qt paints the veil at full strength and it is mapped only while it
// shows.
class X11Platform : public Platform, public QAbstractNativeEventFilter {
    Q_OBJECT
public:
    explicit X11Platform(const QByteArray &display);
    ~X11Platform() override;

    void setOverlayStyle(QWidget *window) override;
    void setStandInStyle(QWidget *window) override;
    void showVeil(QWidget *window, const Veil &veil) override;
    VeilPainting veilPainting() override;
    QRect primaryWorkArea() override;
    WindowId foregroundWindow() override;
    void bringWindowToTop(WindowId window) override;
    std::unique_ptr<InstanceClaim> claimInstance(const QString &name, QString *error) override;
    QString foreignHolder(const QString &name) override;

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

protected:
    void setStayOnTop(QWidget *window, bool onTop) override;
    bool compositorRunning() override;
    // The X bell, where the sound server cannot play.
    void fallbackBeep() override;
    // At each picture of the overlay and after each map; nothing here.
    virtual void renewInputRegion(QWidget *window);
    // Whether the top-most overlay leaves the window manager (see
    // setUnmanaged) to lie above a focused fullscreen window.
    virtual bool unmanagedOnTop() const { return true; }

    uint32_t atom(const char *name);
    // Several names' atoms asked for at once, in one round trip to the
    // server; in the order of the names, XCB_NONE where the server gave none.
    std::vector<uint32_t> atoms(std::initializer_list<const char *> names);
    xcb_connection_t *m_connection = nullptr;

private:
    void applyAfterMap(QWidget *window);
    void setSkipStates(QWidget *window);
    void refuseFocus(uint32_t window);
    void flush();
    // A 32-bit client message about `window`, sent to the root window.
    void sendToRoot(uint32_t window, uint32_t type, std::initializer_list<uint32_t> data, uint32_t eventMask);
    bool filterRootEvent(const void *message); // an xcb_generic_event_t
    void followStandInMapping(const void *message); // an xcb_generic_event_t
    void ignoreProperties(uint32_t window);
    bool fillsOverlay(const QWidget *window);
    void fillBackground(QWidget *window);
    void followPainting(QWidget *window);
    void drawOverlay(QWidget *window, const QRect &area);
    bool isWindowManagerRequest(uint32_t type);
    void watchRoot();
    void setUnmanaged(QWidget *window, bool unmanaged);
    void stayUnmanaged();
    void followOverlayMapping(const void *message); // an xcb_generic_event_t
    void waitForWithdrawal(uint32_t window);
    void keepAbove();
    bool isRootChildChange(const void *message) const; // an xcb_generic_event_t

    QByteArray m_display;
    uint32_t m_root = 0;
    uint32_t m_cmSelection = 0;
    uint32_t m_traySelection = 0;
    uint8_t m_xfixesFirstEvent = 0;
    bool m_compositor = false;
    QPointer<QWidget> m_overlay;
    uint32_t m_standIn = 0;
    QPointer<QWidget> m_standInWidget;
    uint32_t m_activeWindowAtom = 0;
    uint32_t m_closeWindowAtom = 0;
    bool m_filled = false; // the X server fills the overlay (see followPainting)
    uint32_t m_gc = 0; // for drawing into the overlay's X window m_gcWindow
    uint32_t m_gcWindow = 0;
    uint8_t m_overlayDepth = 0;
    bool m_watchingRoot = false; // structure events of the root's children come to us
    uint32_t m_unmanaged = 0; // the overlay's X window while it is top-most
    QElapsedTimer m_restacks; // see keepAbove
    int m_restackCount = 0;
    QHash<uint32_t, bool> m_requestTypes; // client message types, by isWindowManagerRequest
};
