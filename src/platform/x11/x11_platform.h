// SPDX-License-Identifier: MIT
#pragma once

#include "platform/platform.h"

#include <QAbstractNativeEventFilter>
#include <QColor>
#include <QImage>
#include <QElapsedTimer>
#include <QHash>
#include <QPointer>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <vector>

struct xcb_connection_t;
class X11OwnWindows;

// The pixel of `color` at `strength` (0..255) in a visual with these masks:
// premultiplied, the strength in the bits of `depth` that no colour takes
// (none in a 24-bit visual, whose pixels are opaque).
uint32_t veilPixel(const QColor &color, int strength, uint32_t redMask, uint32_t greenMask, uint32_t blueMask,
                   uint8_t depth);
// The label's picture (opaque, premultiplied) at `strength`.
QImage labelAtStrength(const QImage &label, int strength);

// A dock's reservation at an edge of the X screen, as _NET_WM_STRUT_PARTIAL
// gives it: the thickness from each edge and the span along it; from
// _NET_WM_STRUT, the whole edge.
struct Strut {
    uint32_t left = 0, right = 0, top = 0, bottom = 0;
    uint32_t leftStartY = 0, leftEndY = 0, rightStartY = 0, rightEndY = 0;
    uint32_t topStartX = 0, topEndX = 0, bottomStartX = 0, bottomEndX = 0;
};
// What the docks leave free of `monitor` on an X screen of `screen`'s size,
// in the server's pixels: each strut that reaches into the monitor takes its
// edge off it.
QRect workAreaFromStruts(const QSize &screen, const QRect &monitor, const std::vector<Strut> &struts);

// The desktop under an X11 window manager, through Qt's own xcb connection
// to `display` (DISPLAY, as the session gave it). The overlay is a window of
// a 32-bit visual. Where a compositor really composites, the X server fills
// it with the veil's colour at its strength (premultiplied, in the window's
// background pixel) and only the label's picture is sent; without one Qt
// paints the veil at full strength and it is mapped only while it shows.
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
    std::unique_ptr<InstanceRegistry::Claim> claimInstance(const QString &name, QString *error) override;
    QString foreignHolder(const QString &name) override;
    QString otherUsersCopy(const QString &name) override;

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

protected:
    void setStayOnTop(QWidget *window, bool onTop) override;
    bool compositorRunning() override;
    bool invisibleOverlayIsHarmless() override;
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
    // The window that holds the selection of a registration name; none
    // when it is free or there is no X connection.
    uint32_t nameHolder(const QString &name);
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
    void placeNatively(QWidget *window);
    void followOverlayMapping(const void *message); // an xcb_generic_event_t
    void waitForWithdrawal(uint32_t window);
    void showAgainAfterRelease(uint32_t window);
    void keepAbove();
    bool isRootChildChange(const void *message) const; // an xcb_generic_event_t
    bool windowsAreComposited();
    void followCompositing();
    std::vector<uint32_t> ownFrames();
    std::vector<Strut> dockStruts();
    void followActiveWindow();
    bool moveStandInToScratchpad(); // where i3 runs, see x11_i3.cpp
    QByteArray i3SocketPath();

    QByteArray m_display;
    uint32_t m_root = 0;
    uint32_t m_cmSelection = 0;
    uint32_t m_traySelection = 0;
    uint8_t m_xfixesFirstEvent = 0;
    bool m_compositor = false; // _NET_WM_CM_S0 has an owner
    bool m_composites = false; // and it composites the screen's windows (see windowsAreComposited)
    uint32_t m_probe = 0; // a 1x1 window off the screen, see windowsAreComposited
    QPointer<QWidget> m_overlay;
    uint32_t m_standIn = 0;
    QPointer<QWidget> m_standInWidget;
    bool m_standInInScratchpad = false; // i3 keeps it hidden there
    std::optional<bool> m_underI3; // asked at the first need
    uint32_t m_activeWindowAtom = 0;
    WindowId m_lastForeignActive = 0; // the last active window of another program
    uint32_t m_closeWindowAtom = 0;
    bool m_filled = false; // the X server fills the overlay (see followPainting)
    struct VisualMasks {
        uint32_t red = 0, green = 0, blue = 0;
        uint8_t depth = 0;
    };
    uint32_t m_backgroundWindow = 0; // the overlay's X window whose visual is m_backgroundVisual
    VisualMasks m_backgroundVisual;
    uint32_t m_gc = 0; // for drawing into the overlay's X window m_gcWindow
    uint32_t m_gcWindow = 0;
    uint8_t m_overlayDepth = 0;
    bool m_watchingRoot = false; // structure events of the root's children come to us
    uint32_t m_unmanaged = 0; // the overlay's X window while it is top-most
    QElapsedTimer m_restacks; // see keepAbove
    int m_restackCount = 0;
    QHash<uint32_t, bool> m_requestTypes; // client message types, by isWindowManagerRequest
    std::unique_ptr<X11OwnWindows> m_ownWindows; // cut out of the veil during a rest
};
