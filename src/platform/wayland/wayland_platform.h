#pragma once

#include "platform/platform.h"

#include <QPointer>
#include <QSize>
#include <memory>
#include <vector>

class QSocketNotifier;
struct wl_buffer;
struct wl_compositor;
struct wl_display;
struct wl_output;
struct wl_registry;
struct wl_shm;
struct wl_surface;
struct zwlr_layer_shell_v1;
struct zwlr_layer_surface_v1;

// A Wayland compositor with the layer-shell protocol. The overlay is a layer
// surface on a connection of our own, never a window: the form is rendered
// into a shared-memory buffer, and with the veil at 0 no buffer exists.
class WaylandPlatform : public Platform {
    Q_OBJECT
public:
    // Connects and binds what the overlay needs; usable() tells whether the
    // compositor had all of it.
    WaylandPlatform();
    ~WaylandPlatform() override;
    bool usable() const { return m_layerShell && m_compositor && m_shm; }

    void setOverlayStyle(QWidget *window) override;
    void setStayOnTop(QWidget *window, bool onTop) override;
    void setOpacity(QWidget *window, int alpha) override;
    void setOverlayVisible(QWidget *window, bool visible) override;
    int primaryScreenWidth() override;
    int workAreaBottom() override;
    WindowId foregroundWindow() override { return 0; }
    void bringWindowToTop(WindowId) override {}
    bool hasTaskbarEntry() override { return false; }

    struct Output {
        wl_output *output = nullptr;
        uint32_t name = 0; // the registry's
        QByteArray connector; // "HDMI-A-1", from version 4
        int x = 0, y = 0;
        int scale = 1;
    };
    struct Buffer {
        wl_buffer *buffer = nullptr;
        uchar *data = nullptr;
        size_t bytes = 0;
        QSize size;
        bool busy = false;
        WaylandPlatform *owner = nullptr;
    };

    // Callbacks of the protocol listeners.
    void addGlobal(wl_registry *registry, uint32_t name, const char *interface, uint32_t version);
    void removeGlobal(uint32_t name);
    void configured(uint32_t serial, uint32_t width, uint32_t height);
    void closed();
    void bufferReleased(Buffer *buffer);
    Output *outputFor(wl_output *output);

private:
    void update();
    void createSurface();
    void destroySurface();
    void draw();
    Buffer *freeBuffer(QSize size);
    void dropBuffers();
    void dispatch();
    void flush();
    wl_output *primaryOutput();
    int outputScale();

    wl_display *m_display = nullptr;
    wl_registry *m_registry = nullptr;
    wl_compositor *m_compositor = nullptr;
    wl_shm *m_shm = nullptr;
    zwlr_layer_shell_v1 *m_layerShell = nullptr;
    uint32_t m_layerShellVersion = 0;
    std::vector<std::unique_ptr<Output>> m_outputs;
    QSocketNotifier *m_notifier = nullptr;

    QPointer<QWidget> m_overlay;
    bool m_visible = false;
    bool m_onTop = false;
    int m_alpha = 0;

    wl_surface *m_surface = nullptr;
    zwlr_layer_surface_v1 *m_layerSurface = nullptr;
    wl_output *m_surfaceOutput = nullptr;
    bool m_configured = false;
    bool m_drawPending = false; // both buffers were with the compositor
    QSize m_size; // from the last configure, in surface coordinates
    int m_scale = 1;
    std::vector<std::unique_ptr<Buffer>> m_buffers;
};
