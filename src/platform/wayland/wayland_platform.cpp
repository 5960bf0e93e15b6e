#include "wayland_platform.h"

#include "wlr-layer-shell-unstable-v1-client-protocol.h"

#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QSocketNotifier>
#include <QtMath>
#include <QWidget>
#include <algorithm>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

namespace {

WaylandPlatform *self(void *data)
{
    return static_cast<WaylandPlatform *>(data);
}

const wl_registry_listener registryListener = {
    [](void *data, wl_registry *registry, uint32_t name, const char *interface, uint32_t version) {
        self(data)->addGlobal(registry, name, interface, version);
    },
    [](void *data, wl_registry *, uint32_t name) { self(data)->removeGlobal(name); },
};

WaylandPlatform::Output *outputOf(void *data)
{
    return static_cast<WaylandPlatform::Output *>(data);
}

const wl_output_listener outputListener = {
    [](void *data, wl_output *, int32_t x, int32_t y, int32_t, int32_t, int32_t, const char *, const char *,
       int32_t) {
        outputOf(data)->x = x;
        outputOf(data)->y = y;
    },
    [](void *, wl_output *, uint32_t, int32_t, int32_t, int32_t) {},
    [](void *, wl_output *) {},
    [](void *data, wl_output *, int32_t factor) { outputOf(data)->scale = std::max(1, int(factor)); },
    [](void *data, wl_output *, const char *name) { outputOf(data)->connector = name; },
    [](void *, wl_output *, const char *) {},
};

const zwlr_layer_surface_v1_listener layerSurfaceListener = {
    [](void *data, zwlr_layer_surface_v1 *, uint32_t serial, uint32_t width, uint32_t height) {
        self(data)->configured(serial, width, height);
    },
    [](void *data, zwlr_layer_surface_v1 *) { self(data)->closed(); },
};

const wl_buffer_listener bufferListener = {
    [](void *data, wl_buffer *) {
        auto *buffer = static_cast<WaylandPlatform::Buffer *>(data);
        buffer->owner->bufferReleased(buffer);
    },
};

void release(wl_output *output)
{
    if (wl_output_get_version(output) >= WL_OUTPUT_RELEASE_SINCE_VERSION)
        wl_output_release(output);
    else
        wl_output_destroy(output);
}

uint32_t layerFor(bool onTop)
{
    // Above every window during a rest; at work below the user's windows,
    // where nothing can hide under it.
    return onTop ? ZWLR_LAYER_SHELL_V1_LAYER_OVERLAY : ZWLR_LAYER_SHELL_V1_LAYER_BOTTOM;
}

} // namespace

WaylandPlatform::WaylandPlatform()
{
    m_display = wl_display_connect(nullptr);
    if (!m_display)
        return;
    m_registry = wl_display_get_registry(m_display);
    wl_registry_add_listener(m_registry, &registryListener, this);
    wl_display_roundtrip(m_display); // the globals
    wl_display_roundtrip(m_display); // the outputs' names, places and scales
    m_notifier = new QSocketNotifier(wl_display_get_fd(m_display), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] { dispatch(); });
}

WaylandPlatform::~WaylandPlatform()
{
    if (!m_display)
        return;
    delete m_notifier;
    destroySurface();
    for (const auto &output : m_outputs)
        release(output->output);
    if (m_layerShell) {
        if (m_layerShellVersion >= ZWLR_LAYER_SHELL_V1_DESTROY_SINCE_VERSION)
            zwlr_layer_shell_v1_destroy(m_layerShell);
        else
            wl_proxy_destroy(reinterpret_cast<wl_proxy *>(m_layerShell));
    }
    if (m_shm)
        wl_shm_destroy(m_shm);
    if (m_compositor)
        wl_compositor_destroy(m_compositor);
    wl_registry_destroy(m_registry);
    wl_display_flush(m_display);
    wl_display_disconnect(m_display);
}

void WaylandPlatform::addGlobal(wl_registry *registry, uint32_t name, const char *interface, uint32_t version)
{
    if (std::strcmp(interface, wl_compositor_interface.name) == 0) {
        // Version 3 for the buffer scale.
        m_compositor = static_cast<wl_compositor *>(
            wl_registry_bind(registry, name, &wl_compositor_interface, std::min(version, 4u)));
    } else if (std::strcmp(interface, wl_shm_interface.name) == 0) {
        m_shm = static_cast<wl_shm *>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
    } else if (std::strcmp(interface, zwlr_layer_shell_v1_interface.name) == 0) {
        m_layerShellVersion = std::min(version, uint32_t(zwlr_layer_shell_v1_interface.version));
        m_layerShell = static_cast<zwlr_layer_shell_v1 *>(
            wl_registry_bind(registry, name, &zwlr_layer_shell_v1_interface, m_layerShellVersion));
    } else if (std::strcmp(interface, wl_output_interface.name) == 0) {
        auto output = std::make_unique<Output>();
        output->name = name;
        // Version 4 tells the connector's name, which Qt reports as the screen's.
        output->output = static_cast<wl_output *>(
            wl_registry_bind(registry, name, &wl_output_interface, std::min(version, 4u)));
        wl_output_add_listener(output->output, &outputListener, output.get());
        m_outputs.push_back(std::move(output));
    }
}

void WaylandPlatform::removeGlobal(uint32_t name)
{
    const auto it = std::find_if(m_outputs.begin(), m_outputs.end(),
                                 [name](const auto &output) { return output->name == name; });
    if (it == m_outputs.end())
        return;
    if ((*it)->output == m_surfaceOutput)
        destroySurface();
    release((*it)->output);
    m_outputs.erase(it);
    update();
}

WaylandPlatform::Output *WaylandPlatform::outputFor(wl_output *output)
{
    for (const auto &o : m_outputs) {
        if (o->output == output)
            return o.get();
    }
    return nullptr;
}

// The output of the screen that Qt calls primary: by connector name, else by
// position; without a match the compositor chooses.
wl_output *WaylandPlatform::primaryOutput()
{
    const QScreen *primary = QGuiApplication::primaryScreen();
    if (!primary)
        return nullptr;
    for (const auto &o : m_outputs) {
        if (!o->connector.isEmpty() && QString::fromUtf8(o->connector) == primary->name())
            return o->output;
    }
    for (const auto &o : m_outputs) {
        if (QPoint(o->x, o->y) == primary->geometry().topLeft())
            return o->output;
    }
    return nullptr;
}

int WaylandPlatform::outputScale()
{
    if (const Output *o = outputFor(m_surfaceOutput))
        return o->scale;
    const QScreen *primary = QGuiApplication::primaryScreen();
    return primary ? std::max(1, qCeil(primary->devicePixelRatio())) : 1;
}

void WaylandPlatform::setOverlayStyle(QWidget *window)
{
    // The form itself is never shown: it only paints into our buffers.
    m_overlay = window;
}

void WaylandPlatform::setStayOnTop(QWidget *, bool onTop)
{
    if (onTop == m_onTop)
        return;
    m_onTop = onTop;
    if (!m_layerSurface)
        return;
    if (m_layerShellVersion >= ZWLR_LAYER_SURFACE_V1_SET_LAYER_SINCE_VERSION) {
        zwlr_layer_surface_v1_set_layer(m_layerSurface, layerFor(onTop));
        wl_surface_commit(m_surface);
        flush();
    } else {
        destroySurface();
        update();
    }
}

void WaylandPlatform::setOpacity(QWidget *, int alpha)
{
    m_alpha = alpha;
    update();
}

void WaylandPlatform::setOverlayVisible(QWidget *, bool visible)
{
    m_visible = visible;
    update();
}

int WaylandPlatform::primaryScreenWidth()
{
    return m_size.isEmpty() ? Platform::primaryScreenWidth() : m_size.width();
}

// The compositor places the surface inside the panels' reserved space, so the
// configured size is the work area.
int WaylandPlatform::workAreaBottom()
{
    return m_size.isEmpty() ? Platform::workAreaBottom() : m_size.height();
}

// A surface exists only while there is something to show: at work nothing is
// held and nothing is drawn.
void WaylandPlatform::update()
{
    const bool wanted = m_overlay && m_visible && m_alpha > 0 && usable();
    if (!wanted) {
        destroySurface();
        return;
    }
    if (!m_surface)
        createSurface();
    else
        draw();
}

void WaylandPlatform::createSurface()
{
    m_surface = wl_compositor_create_surface(m_compositor);
    // An empty input region: every click goes to what lies beneath.
    wl_region *region = wl_compositor_create_region(m_compositor);
    wl_surface_set_input_region(m_surface, region);
    wl_region_destroy(region);
    m_surfaceOutput = primaryOutput();
    m_layerSurface = zwlr_layer_shell_v1_get_layer_surface(m_layerShell, m_surface, m_surfaceOutput,
                                                           layerFor(m_onTop), "noctivo");
    zwlr_layer_surface_v1_set_anchor(m_layerSurface,
                                     ZWLR_LAYER_SURFACE_V1_ANCHOR_TOP | ZWLR_LAYER_SURFACE_V1_ANCHOR_BOTTOM
                                         | ZWLR_LAYER_SURFACE_V1_ANCHOR_LEFT
                                         | ZWLR_LAYER_SURFACE_V1_ANCHOR_RIGHT);
    zwlr_layer_surface_v1_set_size(m_layerSurface, 0, 0);
    zwlr_layer_surface_v1_set_exclusive_zone(m_layerSurface, 0);
    zwlr_layer_surface_v1_set_keyboard_interactivity(m_layerSurface,
                                                     ZWLR_LAYER_SURFACE_V1_KEYBOARD_INTERACTIVITY_NONE);
    zwlr_layer_surface_v1_add_listener(m_layerSurface, &layerSurfaceListener, this);
    wl_surface_commit(m_surface);
    flush();
}

void WaylandPlatform::destroySurface()
{
    if (m_layerSurface)
        zwlr_layer_surface_v1_destroy(m_layerSurface);
    if (m_surface)
        wl_surface_destroy(m_surface);
    m_layerSurface = nullptr;
    m_surface = nullptr;
    m_surfaceOutput = nullptr;
    m_configured = false;
    m_drawPending = false;
    dropBuffers();
    flush();
}

void WaylandPlatform::configured(uint32_t serial, uint32_t width, uint32_t height)
{
    zwlr_layer_surface_v1_ack_configure(m_layerSurface, serial);
    m_configured = true;
    const QSize size{int(width), int(height)};
    if (!size.isEmpty() && size != m_size) {
        m_size = size;
        if (m_overlay)
            m_overlay->setGeometry(0, 0, size.width(), size.height());
    }
    draw();
}

void WaylandPlatform::closed()
{
    // The output went away or the compositor dropped the surface; the next
    // change of the veil makes a new one.
    destroySurface();
}

void WaylandPlatform::bufferReleased(Buffer *buffer)
{
    buffer->busy = false;
    if (m_drawPending)
        draw();
}

void WaylandPlatform::draw()
{
    if (!m_configured || !m_overlay || m_size.isEmpty())
        return;
    m_scale = outputScale();
    Buffer *buffer = freeBuffer(m_size * m_scale);
    m_drawPending = !buffer;
    if (!buffer)
        return;
    // Premultiplied ARGB in native byte order is what ARGB8888 means.
    QImage image(buffer->data, buffer->size.width(), buffer->size.height(), buffer->size.width() * 4,
                 QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(m_scale);
    image.fill(Qt::transparent);
    m_overlay->render(&image, QPoint(), QRegion(), QWidget::RenderFlags());

    if (wl_surface_get_version(m_surface) >= WL_SURFACE_SET_BUFFER_SCALE_SINCE_VERSION)
        wl_surface_set_buffer_scale(m_surface, m_scale);
    wl_surface_attach(m_surface, buffer->buffer, 0, 0);
    wl_surface_damage(m_surface, 0, 0, m_size.width(), m_size.height());
    wl_surface_commit(m_surface);
    buffer->busy = true;
    flush();
}

// Two buffers at most: one the compositor may still read, one to draw in.
WaylandPlatform::Buffer *WaylandPlatform::freeBuffer(QSize size)
{
    m_buffers.erase(std::remove_if(m_buffers.begin(), m_buffers.end(),
                                   [size](const auto &b) {
                                       if (b->size == size || b->busy)
                                           return false;
                                       wl_buffer_destroy(b->buffer);
                                       munmap(b->data, b->bytes);
                                       return true;
                                   }),
                    m_buffers.end());
    for (const auto &b : m_buffers) {
        if (!b->busy && b->size == size)
            return b.get();
    }
    if (m_buffers.size() >= 2)
        return nullptr;

    auto buffer = std::make_unique<Buffer>();
    buffer->owner = this;
    buffer->size = size;
    const int stride = size.width() * 4;
    buffer->bytes = size_t(stride) * size.height();
    const int fd = memfd_create("noctivo-overlay", MFD_CLOEXEC);
    if (fd < 0)
        return nullptr;
    if (ftruncate(fd, off_t(buffer->bytes)) != 0) {
        close(fd);
        return nullptr;
    }
    void *data = mmap(nullptr, buffer->bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (data == MAP_FAILED) {
        close(fd);
        return nullptr;
    }
    buffer->data = static_cast<uchar *>(data);
    wl_shm_pool *pool = wl_shm_create_pool(m_shm, fd, int32_t(buffer->bytes));
    buffer->buffer = wl_shm_pool_create_buffer(pool, 0, size.width(), size.height(), stride,
                                               WL_SHM_FORMAT_ARGB8888);
    wl_shm_pool_destroy(pool);
    close(fd);
    wl_buffer_add_listener(buffer->buffer, &bufferListener, buffer.get());
    m_buffers.push_back(std::move(buffer));
    return m_buffers.back().get();
}

void WaylandPlatform::dropBuffers()
{
    for (const auto &b : m_buffers) {
        wl_buffer_destroy(b->buffer);
        munmap(b->data, b->bytes);
    }
    m_buffers.clear();
}

// Our connection's file descriptor is watched by Qt's event loop.
void WaylandPlatform::dispatch()
{
    if (wl_display_prepare_read(m_display) == 0 && wl_display_read_events(m_display) < 0) {
        // The compositor is gone; Qt's own connection ends the program.
        m_notifier->setEnabled(false);
        return;
    }
    wl_display_dispatch_pending(m_display);
    flush();
}

void WaylandPlatform::flush()
{
    if (m_display)
        wl_display_flush(m_display);
}
