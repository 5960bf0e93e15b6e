#pragma once

#include "platform/platform.h"

#include <QAbstractNativeEventFilter>
#include <QElapsedTimer>
#include <QHash>
#include <QPointer>
#include <cstdint>
#include <initializer_list>

struct xcb_connection_t;

// The desktop under an X11 window manager, through Qt's own xcb connection.
class X11Platform : public Platform, public QAbstractNativeEventFilter {
    Q_OBJECT
public:
    X11Platform();
    ~X11Platform() override;

    void setOverlayStyle(QWidget *window) override;
    void setStandInStyle(QWidget *window) override;
    void setStayOnTop(QWidget *window, bool onTop) override;
    void setOpacity(QWidget *window, int alpha) override;
    bool veilAlphaInPixels() override;
    void overlayChanged(QWidget *window, const QRect &area) override;
    QRect primaryWorkArea() override;
    WindowId foregroundWindow() override;
    void bringWindowToTop(WindowId window) override;
    bool compositorRunning() override;
    bool invisibleOverlayIsHarmless() override;
    std::unique_ptr<InstanceClaim> claimInstance(const QString &name, QString *error) override;
    QString foreignHolder(const QString &name) override;
    bool hasTaskbarEntry() override;
    bool trayIsStatusNotifierOnly() override;

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

protected:
    // The X bell, where the sound server cannot play.
    void fallbackBeep() override;

private:
    uint32_t atom(const char *name);
    void applyAfterMap(QWidget *window);
    void renewInputRegion(QWidget *window);
    void setSkipStates(QWidget *window);
    void refuseFocus(uint32_t window);
    void flush();
    // A 32-bit client message about `window`, sent to the root window.
    void sendToRoot(uint32_t window, const char *type, std::initializer_list<uint32_t> data, uint32_t eventMask);
    bool filterRootEvent(const void *message); // an xcb_generic_event_t
    void followStandInMapping(const void *message); // an xcb_generic_event_t
    void ignoreProperties(uint32_t window);
    bool fillsOverlay(const QWidget *window) const;
    void fillBackground(QWidget *window);
    void useServerFill(QWidget *window);
    void drawOverlay(QWidget *window, const QRect &area);
    bool isWindowManagerRequest(uint32_t type);
    void watchRoot();
    void setUnmanaged(QWidget *window, bool unmanaged);
    void stayUnmanaged();
    void followOverlayMapping(const void *message); // an xcb_generic_event_t
    void waitForWithdrawal(uint32_t window);
    void keepAbove();
    bool isRootChildChange(const void *message) const; // an xcb_generic_event_t

    xcb_connection_t *m_connection = nullptr;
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
    int m_veilAlpha = 0; // the overlay's strength, where the compositor applies it
    uint32_t m_gc = 0; // for drawing into the overlay's X window m_gcWindow
    uint32_t m_gcWindow = 0;
    uint8_t m_overlayDepth = 0;
    bool m_watchingRoot = false; // structure events of the root's children come to us
    uint32_t m_opaqueRegionAtom = 0;
    uint32_t m_regionRenewals = 0; // see renewInputRegion
    uint32_t m_unmanaged = 0; // the overlay's X window while it is top-most
    QElapsedTimer m_restacks; // see keepAbove
    int m_restackCount = 0;
    QHash<uint32_t, bool> m_requestTypes; // client message types, by isWindowManagerRequest
};
