// SPDX-License-Identifier: MIT
#pragma once

#include "platform/platform.h"

#include <QColor>
#include <QImage>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QTimer>
#include <array>
#include <memory>
#include <vector>

class OwnWindows;
class QSocketNotifier;
struct wl_buffer;
struct wl_compositor;
struct wl_display;
struct wl_output;
struct wl_registry;
struct wl_shm;
struct wl_subcompositor;
struct wl_subsurface;
struct wl_surface;
struct wp_single_pixel_buffer_manager_v1;
struct wp_viewport;
struct wp_viewporter;
struct zwlr_layer_shell_v1;
struct zwlr_layer_surface_v1;

namespace wayland_veil {
// The veil's four strips (top, bottom, left, right) around the label's
// rectangle, clipped to a surface of `size`: together with the label they
// cover the surface, and nothing twice. Empty rectangles show nothing.
std::array<QRect, 4> stripsAround(QSize size, const QRect &label);
// The veil's parts where our own windows (`windows`, in surface coordinates)
// are to stay uncovered: the surface less the label's rectangle and the
// windows, as rectangles that cover it and nothing twice; the four strips
// where there is no window.
std::vector<QRect> partsAround(QSize size, const QRect &label, const std::vector<QRect> &windows);
// Makes the label's picture of `area` at `scale` (`pixels`, premultiplied,
// `pixelSize`) transparent where `windows` cover it.
void clearWithin(uchar *pixels, QSize pixelSize, const QRect &area, double scale, const std::vector<QRect> &windows);
// Device pixels per surface unit of an output whose current mode is `mode`
// (rotated by a quarter turn when `turned`) and whose logical width is
// `logicalWidth`; 1 where either is unknown.
double scaleOf(QSize mode, bool turned, int logicalWidth);
// The part `part` of a picture of `area` at `scale`.
QImage pictureWithin(const QImage &picture, const QRect &area, const QRect &part, double scale);
// The label's premultiplied picture at full strength, `opaque`, at the veil's
// `alpha` into `out` (as many pixels): what the form paints at that alpha.
void atStrength(const QImage &opaque, int alpha, uchar *out);
} // namespace wayland_veil

// A Wayland compositor with the layer-shell protocol. The overlay is a layer
// surface on a connection of our own, never a window. Its picture costs the
// same at any screen size: the veil is one pixel of its colour (a small tile
// where the compositor cannot make single pixels) stretched by the
// compositor over four strips around the label, and only the label's
// rectangle is drawn by us, in a small surface of its own. With the veil at
// 0 no surface and no buffer exists.
class WaylandPlatform : public Platform {
    Q_OBJECT
public:
    // Connects and binds what the overlay needs; usable() tells whether the
    // compositor had all of it.
    WaylandPlatform();
    ~WaylandPlatform() override;
    bool usable() const { return m_display && missingGlobals().isEmpty(); }
    // The interfaces of the globals that the overlay needs and the compositor
    // did not offer ("wl_shm, wp_viewporter"); empty without a connection.
    QString missingGlobals() const;

    std::unique_ptr<InstanceRegistry::Claim> claimInstance(const QString &name, QString *error) override;
    void setOverlayStyle(QWidget *window) override;
    void showVeil(QWidget *window, const Veil &veil) override;
    VeilPainting veilPainting() override { return VeilPainting::None; }
    qreal veilScale(const QWidget *window) override;
    QRect primaryMonitor() override;
    QRect primaryWorkArea() override { return primaryMonitor(); }
    WindowId foregroundWindow() override { return 0; }
    void bringWindowToTop(WindowId) override {}
    bool hasTaskbarEntry() override { return false; }

    struct Output {
        wl_output *output = nullptr;
        uint32_t name = 0; // the registry's
        QByteArray connector; // "HDMI-A-1", from version 4
        int x = 0, y = 0;
        int scale = 1;
        QSize mode; // the current mode, in the output's own pixels
        bool turned = false; // rotated by 90 or 270 degrees
        bool known = false; // its first `done` came
        WaylandPlatform *owner = nullptr;
    };
    struct Buffer {
        wl_buffer *buffer = nullptr;
        uchar *data = nullptr;
        size_t bytes = 0;
        QSize size;
        bool busy = false;
        bool singleUse = false; // destroyed once the compositor is done with it
        WaylandPlatform *owner = nullptr;
    };

    // Callbacks of the protocol listeners.
    void addGlobal(wl_registry *registry, uint32_t name, const char *interface, uint32_t version);
    void removeGlobal(uint32_t name);
    void outputDone(Output *output);
    void configured(uint32_t serial, uint32_t width, uint32_t height);
    void closed();
    void bufferReleased(Buffer *buffer);

private:
    // A subsurface: the label's, or one of the veil's four strips around it.
    struct Part {
        wl_surface *surface = nullptr;
        wl_subsurface *subsurface = nullptr;
        wp_viewport *viewport = nullptr;
    };
    using Buffers = std::vector<std::unique_ptr<Buffer>>;

    void update();
    void setLayer(bool onTop);
    void followSteps();
    void giveWay();
    void scheduleRecreate();
    void recreate();
    void createSurface();
    void destroySurface();
    void draw();
    void followOwnWindows();
    Part newPart();
    bool placeStrip(Part &strip, const QRect &area, Buffer *pixel);
    Buffer *pixelBuffer(QRgb premultiplied);
    std::unique_ptr<Buffer> singlePixel(QRgb premultiplied);
    Buffer *freeBuffer(Buffers &buffers, QSize size, size_t most);
    Buffer *shmBuffer(QSize size);
    void destroyBuffer(Buffer *buffer);
    void dropBuffers(Buffers &buffers);
    void dispatch();
    void readPending();
    void flush();
    void fail();
    Output *outputFor(wl_output *output);
    wl_output *primaryOutput();
    double outputScale();

    wl_display *m_display = nullptr;
    wl_registry *m_registry = nullptr;
    wl_compositor *m_compositor = nullptr;
    wl_subcompositor *m_subcompositor = nullptr;
    wl_shm *m_shm = nullptr;
    wp_viewporter *m_viewporter = nullptr;
    wp_single_pixel_buffer_manager_v1 *m_singlePixel = nullptr;
    zwlr_layer_shell_v1 *m_layerShell = nullptr;
    uint32_t m_layerShellVersion = 0;
    std::vector<std::unique_ptr<Output>> m_outputs;
    QSocketNotifier *m_notifier = nullptr;
    QTimer m_steps; // runs while a fade's steps come
    // Where the compositor has no session lock of its own (sway 1.7), a lock
    // screen is a layer surface like ours; see giveWay.
    bool m_sessionLock = false;
    QTimer m_giveWay;
    bool m_failed = false;
    bool m_recreateScheduled = false;
    // A surface that the compositor closed before it ever showed it waits for
    // an output to come, rather than being asked for again and again.
    bool m_waitForOutput = false;

    QPointer<QWidget> m_overlay; // styled: its veil may show
    // During a rest, where the compositor tells: our own windows, which the
    // veil leaves uncovered, in surface coordinates.
    std::unique_ptr<OwnWindows> m_ownWindows;
    bool m_followingOwnWindows = false;
    std::vector<QRect> m_windows;

    wl_surface *m_surface = nullptr; // transparent, under the parts
    wp_viewport *m_viewport = nullptr;
    zwlr_layer_surface_v1 *m_layerSurface = nullptr;
    wl_output *m_surfaceOutput = nullptr;
    std::unique_ptr<Buffer> m_clear; // the layer surface's own, fully transparent
    std::vector<Part> m_strips;
    Part m_label;
    bool m_configured = false;
    bool m_drawPending = false; // every buffer was with the compositor
    QSize m_size; // from the last configure, in surface coordinates
    Buffers m_pixels; // 1x1
    Buffers m_labelBuffers;
    // The veil's label picture, cut to the surface where it reaches beyond;
    // a step of a fade only scales it.
    QImage m_labelPicture;
    qint64 m_labelPictureKey = 0;
    QRect m_labelPictureArea;
};
