// SPDX-License-Identifier: MIT
#include "wayland_platform.h"

#include "own_windows.h"

#include "platform/platform_choice.h"

#include "errors.h"
#include "instance_registry.h"
#include "single-pixel-buffer-v1-client-protocol.h"
#include "viewporter-client-protocol.h"
#include "wlr-layer-shell-unstable-v1-client-protocol.h"

#include <QCoreApplication>
#include <QRegion>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QSocketNotifier>
#include <QtMath>
#include <QWidget>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <utility>
#include <wayland-client.h>

namespace {

WaylandPlatform *self(void *data)
{
    return static_cast<WaylandPlatform *>(data);
}

const wl_registry_listener registryListener = {
    .global = [](void *data, wl_registry *registry, uint32_t name, const char *interface,
                 uint32_t version) { self(data)->addGlobal(registry, name, interface, version); },
    .global_remove = [](void *data, wl_registry *, uint32_t name) { self(data)->removeGlobal(name); },
};

WaylandPlatform::Output *outputOf(void *data)
{
    return static_cast<WaylandPlatform::Output *>(data);
}

const wl_output_listener outputListener = {
    .geometry =
        [](void *data, wl_output *, int32_t x, int32_t y, int32_t, int32_t, int32_t, const char *, const char *,
           int32_t transform) {
            outputOf(data)->x = x;
            outputOf(data)->y = y;
            // 90, 270 and their flipped forms are the odd ones.
            outputOf(data)->turned = (transform & 1) != 0;
        },
    .mode =
        [](void *data, wl_output *, uint32_t flags, int32_t width, int32_t height, int32_t) {
            if (flags & WL_OUTPUT_MODE_CURRENT)
                outputOf(data)->mode = QSize(width, height);
        },
    .done = [](void *data, wl_output *) { outputOf(data)->owner->outputDone(outputOf(data)); },
    .scale = [](void *data, wl_output *, int32_t factor) { outputOf(data)->scale = std::max(1, int(factor)); },
    .name = [](void *data, wl_output *, const char *name) { outputOf(data)->connector = name; },
    .description = [](void *, wl_output *, const char *) {},
};

const zwlr_layer_surface_v1_listener layerSurfaceListener = {
    .configure = [](void *data, zwlr_layer_surface_v1 *, uint32_t serial, uint32_t width,
                    uint32_t height) { self(data)->configured(serial, width, height); },
    .closed = [](void *data, zwlr_layer_surface_v1 *) { self(data)->closed(); },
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

void damageAll(wl_surface *surface)
{
    if (wl_surface_get_version(surface) >= WL_SURFACE_DAMAGE_BUFFER_SINCE_VERSION)
        wl_surface_damage_buffer(surface, 0, 0, INT32_MAX, INT32_MAX);
    else
        wl_surface_damage(surface, 0, 0, INT32_MAX, INT32_MAX);
}

} // namespace

namespace wayland_veil {

// Each channel, alpha included, times alpha / 255, rounded as the raster
// engine rounds when it paints a premultiplied colour at an alpha: the form
// paints in source mode, so its picture at any alpha is this scaling of its
// picture at full strength.
void atStrength(const QImage &opaque, int alpha, uchar *out)
{
    const auto *from = reinterpret_cast<const QRgb *>(opaque.constBits());
    auto *to = reinterpret_cast<QRgb *>(out);
    const size_t count = size_t(opaque.width()) * size_t(opaque.height());
    const uint a = uint(alpha);
    for (size_t i = 0; i < count; ++i) {
        const QRgb p = from[i];
        uint t = (p & 0xff00ff) * a;
        t = ((t + ((t >> 8) & 0xff00ff) + 0x800080) >> 8) & 0xff00ff;
        uint u = ((p >> 8) & 0xff00ff) * a;
        u = (u + ((u >> 8) & 0xff00ff) + 0x800080) & 0xff00ff00;
        to[i] = t | u;
    }
}

std::array<QRect, 4> stripsAround(QSize size, const QRect &label)
{
    const QRect whole(QPoint(), size);
    const QRect l = label & whole;
    if (l.isEmpty())
        return {whole, QRect(), QRect(), QRect()};
    return {QRect(0, 0, whole.width(), l.top()),
            QRect(0, l.bottom() + 1, whole.width(), whole.height() - l.bottom() - 1),
            QRect(0, l.top(), l.left(), l.height()),
            QRect(l.right() + 1, l.top(), whole.width() - l.right() - 1, l.height())};
}

std::vector<QRect> partsAround(QSize size, const QRect &label, const std::vector<QRect> &windows)
{
    std::vector<QRect> parts;
    if (windows.empty()) {
        for (const QRect &strip : stripsAround(size, label)) {
            if (!strip.isEmpty())
                parts.push_back(strip);
        }
        return parts;
    }
    QRegion veil(QRect(QPoint(), size));
    veil -= label;
    for (const QRect &window : windows)
        veil -= window;
    parts.assign(veil.begin(), veil.end());
    return parts;
}

void clearWithin(uchar *pixels, QSize pixelSize, const QRect &area, double scale, const std::vector<QRect> &windows)
{
    auto *to = reinterpret_cast<QRgb *>(pixels);
    for (const QRect &window : windows) {
        const QRect cut = window & area;
        if (cut.isEmpty())
            continue;
        // Every device pixel that the window touches.
        const int left = std::max(0, qFloor((cut.left() - area.left()) * scale));
        const int top = std::max(0, qFloor((cut.top() - area.top()) * scale));
        const int right = std::min(pixelSize.width(), qCeil((cut.right() + 1 - area.left()) * scale));
        const int bottom = std::min(pixelSize.height(), qCeil((cut.bottom() + 1 - area.top()) * scale));
        for (int y = top; y < bottom; ++y)
            std::fill(to + size_t(y) * size_t(pixelSize.width()) + left,
                      to + size_t(y) * size_t(pixelSize.width()) + right, QRgb(0));
    }
}

QImage pictureWithin(const QImage &picture, const QRect &area, const QRect &part, double scale)
{
    if (part == area)
        return picture;
    const QPoint from((part.topLeft() - area.topLeft()) * scale);
    const QSize size(qCeil(part.width() * scale), qCeil(part.height() * scale));
    return picture.copy(QRect(from, size));
}

double scaleOf(QSize mode, bool turned, int logicalWidth)
{
    if (mode.isEmpty() || logicalWidth <= 0)
        return 1.0;
    const int pixels = turned ? mode.height() : mode.width();
    // Compositors scale in steps of 1/120, and the logical width is rounded.
    return std::max(1.0, qRound(120.0 * pixels / logicalWidth) / 120.0);
}

} // namespace wayland_veil

WaylandPlatform::WaylandPlatform()
{
    m_display = wl_display_connect(nullptr);
    if (!m_display)
        return;
    m_registry = wl_display_get_registry(m_display);
    wl_registry_add_listener(m_registry, &registryListener, this);
    wl_display_roundtrip(m_display); // the globals
    wl_display_roundtrip(m_display); // the outputs' names, places, modes and scales
    m_notifier = new QSocketNotifier(wl_display_get_fd(m_display), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] { Guarded([this] { dispatch(); }); });
    m_steps.setSingleShot(true);
    m_steps.setInterval(500);
    connect(&m_steps, &QTimer::timeout, this, [this] {
        Guarded([this] {
            if (!m_failed)
                m_notifier->setEnabled(true);
        });
    });
    m_giveWay.setInterval(1000);
    connect(&m_giveWay, &QTimer::timeout, this, [this] { Guarded([this] { giveWay(); }); });
    // Qt may learn of a screen after our own connection did: its primary
    // screen decides where the veil goes.
    connect(qGuiApp, &QGuiApplication::primaryScreenChanged, this, [this] { scheduleRecreate(); });
    connect(qGuiApp, &QGuiApplication::screenAdded, this, [this] { scheduleRecreate(); });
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
    if (m_singlePixel)
        wp_single_pixel_buffer_manager_v1_destroy(m_singlePixel);
    if (m_viewporter)
        wp_viewporter_destroy(m_viewporter);
    if (m_subcompositor)
        wl_subcompositor_destroy(m_subcompositor);
    if (m_shm)
        wl_shm_destroy(m_shm);
    if (m_compositor)
        wl_compositor_destroy(m_compositor);
    wl_registry_destroy(m_registry);
    flush();
    wl_display_disconnect(m_display);
}

QString WaylandPlatform::missingGlobals() const
{
    if (!m_display)
        return {};
    QStringList missing;
    const auto need = [&missing](const void *global, const wl_interface &interface) {
        if (!global)
            missing << QLatin1String(interface.name);
    };
    need(m_layerShell, zwlr_layer_shell_v1_interface);
    need(m_compositor, wl_compositor_interface);
    need(m_subcompositor, wl_subcompositor_interface);
    need(m_shm, wl_shm_interface);
    need(m_viewporter, wp_viewporter_interface);
    return missing.join(QLatin1String(", "));
}

void WaylandPlatform::addGlobal(wl_registry *registry, uint32_t name, const char *interface, uint32_t version)
{
    const auto bind = [&](const wl_interface &wanted, uint32_t most) {
        return wl_registry_bind(registry, name, &wanted, std::min(version, most));
    };
    if (std::strcmp(interface, wl_compositor_interface.name) == 0) {
        // Version 4 for damage in buffer coordinates.
        m_compositor = static_cast<wl_compositor *>(bind(wl_compositor_interface, 4));
    } else if (std::strcmp(interface, wl_subcompositor_interface.name) == 0) {
        m_subcompositor = static_cast<wl_subcompositor *>(bind(wl_subcompositor_interface, 1));
    } else if (std::strcmp(interface, wl_shm_interface.name) == 0) {
        m_shm = static_cast<wl_shm *>(bind(wl_shm_interface, 1));
    } else if (std::strcmp(interface, wp_viewporter_interface.name) == 0) {
        m_viewporter = static_cast<wp_viewporter *>(bind(wp_viewporter_interface, 1));
    } else if (std::strcmp(interface, wp_single_pixel_buffer_manager_v1_interface.name) == 0) {
        m_singlePixel =
            static_cast<wp_single_pixel_buffer_manager_v1 *>(bind(wp_single_pixel_buffer_manager_v1_interface, 1));
    } else if (std::strcmp(interface, zwlr_layer_shell_v1_interface.name) == 0) {
        m_layerShellVersion = std::min(version, uint32_t(zwlr_layer_shell_v1_interface.version));
        m_layerShell = static_cast<zwlr_layer_shell_v1 *>(bind(zwlr_layer_shell_v1_interface, m_layerShellVersion));
    } else if (std::strcmp(interface, "ext_session_lock_manager_v1") == 0) {
        m_sessionLock = true;
    } else if (std::strcmp(interface, wl_output_interface.name) == 0) {
        auto output = std::make_unique<Output>();
        output->owner = this;
        output->name = name;
        // Version 4 tells the connector's name, which Qt reports as the screen's.
        output->output = static_cast<wl_output *>(bind(wl_output_interface, 4));
        wl_output_add_listener(output->output, &outputListener, output.get());
        m_outputs.push_back(std::move(output));
    }
}

void WaylandPlatform::removeGlobal(uint32_t name)
{
    const auto it =
        std::find_if(m_outputs.begin(), m_outputs.end(), [name](const auto &output) { return output->name == name; });
    if (it == m_outputs.end())
        return;
    const bool under = (*it)->output == m_surfaceOutput;
    if (under)
        destroySurface();
    release((*it)->output);
    m_outputs.erase(it);
    if (under)
        scheduleRecreate();
}

void WaylandPlatform::outputDone(Output *output)
{
    const bool added = !output->known;
    output->known = true;
    // An output that comes while the program runs (a screen plugged in, or
    // the veil's own output back) may be the primary one.
    if (added && m_notifier) {
        m_waitForOutput = false;
        scheduleRecreate();
    } else if (output->output == m_surfaceOutput && m_configured) {
        draw(); // its scale may have changed
    }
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

// Device pixels per surface unit. At a fractional scale the output's integer
// scale is rounded up (2 for 1.5): the label is drawn at the true scale, the
// current mode's pixels over Qt's logical size of the screen, so that the
// compositor never has to shrink it.
double WaylandPlatform::outputScale()
{
    const Output *o = outputFor(m_surfaceOutput);
    if (!o && m_outputs.size() == 1)
        o = m_outputs.front().get();
    if (!o) {
        const QScreen *primary = QGuiApplication::primaryScreen();
        return primary ? std::max(1.0, primary->devicePixelRatio()) : 1.0;
    }
    const QString connector = QString::fromUtf8(o->connector);
    for (const QScreen *screen : QGuiApplication::screens()) {
        const int logical = screen->geometry().width();
        if (connector.isEmpty() || screen->name() != connector || o->mode.isEmpty() || logical <= 0)
            continue;
        return wayland_veil::scaleOf(o->mode, o->turned, logical);
    }
    return o->scale;
}

void WaylandPlatform::setOverlayStyle(QWidget *window)
{
    // The form itself is never shown: its veil is shown here.
    m_overlay = window;
}

qreal WaylandPlatform::veilScale(const QWidget *)
{
    return outputScale();
}

// A new label or colour is drawn at once; the label is drawn whole, as it is
// small, and its surface follows the text's size.
void WaylandPlatform::showVeil(QWidget *, const Veil &veil)
{
    const Veil before = std::exchange(m_veil, veil);
    if (veil.onTop != before.onTop)
        setLayer(veil.onTop);
    if (veil.strength != before.strength)
        followSteps();
    // At work there is nothing to hold and nothing to draw.
    if (m_surface || (before.shown && before.strength > 0) || (veil.shown && veil.strength > 0))
        update();
}

// The overlay layer during a rest; at work the bottom one.
void WaylandPlatform::setLayer(bool onTop)
{
    if (!m_layerSurface)
        return;
    if (m_layerShellVersion >= ZWLR_LAYER_SURFACE_V1_SET_LAYER_SINCE_VERSION) {
        zwlr_layer_surface_v1_set_layer(m_layerSurface, layerFor(onTop));
        wl_surface_commit(m_surface);
        flush();
    } else {
        destroySurface();
    }
}

// A fade's steps come every 100 or 200 ms. The compositor answers each with
// the release of the step before's buffers; read at the next step instead
// of when they come, they cost no wake-up of their own. Once the steps stop
// for longer, the connection is watched as ever. A draw left pending for
// want of a free buffer is this step's draw now, at the new strength: made
// on a release read here, it would show the step before's.
void WaylandPlatform::followSteps()
{
    m_drawPending = false;
    if (m_notifier && !m_failed) {
        readPending();
        m_notifier->setEnabled(false);
        m_steps.start();
    }
}

// The compositor places the surface on its output, inside the panels'
// reserved space: the configured size is the work area, and the surface's
// own coordinates start at its corner.
QRect WaylandPlatform::primaryMonitor()
{
    if (!m_size.isEmpty())
        return QRect(QPoint(), m_size);
    const QRect available = Platform::primaryWorkArea();
    return QRect(QPoint(), available.size());
}

// A surface exists only while there is something to show: at work nothing is
// held and nothing is drawn.
void WaylandPlatform::update()
{
    const bool wanted = m_overlay && m_veil.shown && m_veil.strength > 0 && usable() && !m_failed;
    if (!wanted) {
        destroySurface();
        return;
    }
    if (!m_surface) {
        if (!m_waitForOutput)
            createSurface();
    } else {
        draw();
    }
    followOwnWindows();
    const bool giving = m_surface && m_veil.onTop && !m_sessionLock
                        && m_layerShellVersion >= ZWLR_LAYER_SURFACE_V1_SET_LAYER_SINCE_VERSION;
    if (giving != m_giveWay.isActive())
        giving ? m_giveWay.start() : m_giveWay.stop();
}

// During a rest the veil lies above every window, ours too: the menu that a
// second start opens, the dialogs. Where the compositor tells where our
// windows lie, the veil leaves them uncovered, so that what the user opened
// can be read; everything else stays veiled as before.
void WaylandPlatform::followOwnWindows()
{
    const bool wanted = m_surface && m_veil.onTop;
    if (wanted == m_followingOwnWindows)
        return;
    m_followingOwnWindows = wanted;
    m_windows.clear();
    m_ownWindows.reset();
    if (!wanted)
        return;
    const Output *output = outputFor(m_surfaceOutput);
    m_ownWindows = OwnWindows::follow(output ? QString::fromUtf8(output->connector) : QString());
    if (m_ownWindows) {
        connect(m_ownWindows.get(), &OwnWindows::placed, this, [this](const std::vector<QRect> &windows) {
            if (windows == m_windows)
                return;
            m_windows = windows;
            draw();
        });
    }
}

// sway 1.7 stacks the surfaces of a layer oldest on top, and its lock
// screen (swaylock) is a surface of the overlay layer: one started during a
// rest would lie under the veil, its password prompt hidden. Each second the
// veil leaves the layer and comes back into it, which makes it the layer's
// newest surface, under everything that came after it; both changes reach
// the compositor in one write, so no picture shows the veil elsewhere.
void WaylandPlatform::giveWay()
{
    if (!m_layerSurface || !m_veil.onTop) {
        m_giveWay.stop();
        return;
    }
    zwlr_layer_surface_v1_set_layer(m_layerSurface, ZWLR_LAYER_SHELL_V1_LAYER_TOP);
    wl_surface_commit(m_surface);
    zwlr_layer_surface_v1_set_layer(m_layerSurface, ZWLR_LAYER_SHELL_V1_LAYER_OVERLAY);
    wl_surface_commit(m_surface);
    flush();
}

// Outputs come and go inside the listeners; the veil is made anew from the
// event loop, once all of the compositor's news is in.
void WaylandPlatform::scheduleRecreate()
{
    if (m_recreateScheduled || m_failed)
        return;
    m_recreateScheduled = true;
    QMetaObject::invokeMethod(
        this, [this] { Guarded([this] { recreate(); }); }, Qt::QueuedConnection);
}

void WaylandPlatform::recreate()
{
    m_recreateScheduled = false;
    if (m_surface && m_surfaceOutput == primaryOutput())
        return;
    destroySurface();
    update();
}

void WaylandPlatform::createSurface()
{
    // An empty input region on every surface: each click goes to what lies
    // beneath.
    m_surface = wl_compositor_create_surface(m_compositor);
    wl_region *nowhere = wl_compositor_create_region(m_compositor);
    wl_surface_set_input_region(m_surface, nowhere);
    wl_region_destroy(nowhere);
    m_viewport = wp_viewporter_get_viewport(m_viewporter, m_surface);
    // No part overlaps another; the veil's strips are made as they are needed.
    m_label = newPart();

    m_surfaceOutput = primaryOutput();
    m_layerSurface = zwlr_layer_shell_v1_get_layer_surface(m_layerShell, m_surface, m_surfaceOutput,
                                                           layerFor(m_veil.onTop), "noctivo");
    zwlr_layer_surface_v1_set_anchor(m_layerSurface,
                                     ZWLR_LAYER_SURFACE_V1_ANCHOR_TOP | ZWLR_LAYER_SURFACE_V1_ANCHOR_BOTTOM
                                         | ZWLR_LAYER_SURFACE_V1_ANCHOR_LEFT | ZWLR_LAYER_SURFACE_V1_ANCHOR_RIGHT);
    zwlr_layer_surface_v1_set_size(m_layerSurface, 0, 0);
    zwlr_layer_surface_v1_set_exclusive_zone(m_layerSurface, 0);
    zwlr_layer_surface_v1_set_keyboard_interactivity(m_layerSurface, ZWLR_LAYER_SURFACE_V1_KEYBOARD_INTERACTIVITY_NONE);
    zwlr_layer_surface_v1_add_listener(m_layerSurface, &layerSurfaceListener, this);
    wl_surface_commit(m_surface);
    flush();
}

// A subsurface of the layer surface that takes no clicks.
WaylandPlatform::Part WaylandPlatform::newPart()
{
    Part part;
    part.surface = wl_compositor_create_surface(m_compositor);
    wl_region *nowhere = wl_compositor_create_region(m_compositor);
    wl_surface_set_input_region(part.surface, nowhere);
    wl_region_destroy(nowhere);
    part.subsurface = wl_subcompositor_get_subsurface(m_subcompositor, part.surface, m_surface);
    part.viewport = wp_viewporter_get_viewport(m_viewporter, part.surface);
    return part;
}

void WaylandPlatform::destroySurface()
{
    m_followingOwnWindows = false;
    m_ownWindows.reset();
    m_windows.clear();
    m_strips.push_back(m_label);
    m_label = Part();
    for (Part &part : m_strips) {
        if (part.viewport)
            wp_viewport_destroy(part.viewport);
        if (part.subsurface)
            wl_subsurface_destroy(part.subsurface);
        if (part.surface)
            wl_surface_destroy(part.surface);
    }
    m_strips.clear();
    if (m_viewport)
        wp_viewport_destroy(m_viewport);
    if (m_layerSurface)
        zwlr_layer_surface_v1_destroy(m_layerSurface);
    if (m_surface)
        wl_surface_destroy(m_surface);
    m_viewport = nullptr;
    m_layerSurface = nullptr;
    m_surface = nullptr;
    m_surfaceOutput = nullptr;
    m_configured = false;
    m_drawPending = false;
    if (m_clear)
        destroyBuffer(m_clear.get());
    m_clear.reset();
    dropBuffers(m_pixels);
    dropBuffers(m_labelBuffers);
    m_labelPicture = QImage();
    flush();
}

void WaylandPlatform::configured(uint32_t serial, uint32_t width, uint32_t height)
{
    zwlr_layer_surface_v1_ack_configure(m_layerSurface, serial);
    const QSize size{int(width), int(height)};
    if (size.isEmpty())
        return;
    if (size != m_size) {
        m_size = size;
        if (m_overlay)
            m_overlay->setGeometry(0, 0, size.width(), size.height());
    }
    // The layer surface itself shows nothing: one transparent pixel that
    // gives it the configured size and carries the parts.
    wp_viewport_set_destination(m_viewport, size.width(), size.height());
    if (!m_configured) {
        // Not one of the veil's pixels: it stays on the surface for good.
        m_clear = m_singlePixel ? singlePixel(0) : std::unique_ptr<Buffer>(shmBuffer(QSize(1, 1)));
        if (!m_clear)
            return;
        m_clear->singleUse = false;
        wl_surface_attach(m_surface, m_clear->buffer, 0, 0);
        damageAll(m_surface);
    }
    m_configured = true;
    m_waitForOutput = false;
    draw();
}

void WaylandPlatform::closed()
{
    // The output went away or the compositor dropped the surface: the veil
    // comes back on the primary output while the rest lasts. One closed
    // before it ever showed waits for an output, so that a compositor with
    // none does not get asked again and again.
    const bool shown = m_configured;
    destroySurface();
    if (!shown)
        m_waitForOutput = true;
    scheduleRecreate();
}

// The veil: the colour at its strength as one premultiplied pixel, stretched
// over four strips around the label's rectangle. The label's rectangle is
// the form's picture of it at the veil's strength, exactly as the form paints
// itself, so that no pixel is covered twice.
void WaylandPlatform::draw()
{
    if (m_failed || !m_configured || !m_overlay || m_size.isEmpty())
        return;
    const double scale = outputScale();
    if (!m_veil.label.isNull() && m_veil.scale != scale) {
        emit veilScaleChanged();
        if (m_veil.scale == scale)
            return; // drawn anew at this scale
    }
    const QRect whole(QPoint(), m_size);
    const QRect labelArea = m_veil.label.isNull() ? QRect() : m_veil.labelArea & whole;
    if (!labelArea.isEmpty()
        && (m_labelPicture.isNull() || m_labelPictureKey != m_veil.label.cacheKey()
            || m_labelPictureArea != labelArea)) {
        m_labelPicture = wayland_veil::pictureWithin(m_veil.label, m_veil.labelArea, labelArea, m_veil.scale);
        m_labelPictureKey = m_veil.label.cacheKey();
        m_labelPictureArea = labelArea;
    }

    Buffer *labelBuffer = nullptr;
    if (!labelArea.isEmpty()) {
        // Three: at a fade's next step sway still holds the last two.
        labelBuffer = freeBuffer(m_labelBuffers, m_labelPicture.size(), 3);
        m_drawPending = !labelBuffer;
        if (!labelBuffer)
            return;
    }
    QColor colour = m_veil.color;
    colour.setAlpha(m_veil.strength);
    Buffer *pixel = pixelBuffer(qPremultiply(colour.rgba()));
    m_drawPending = !pixel;
    if (!pixel)
        return;

    if (labelBuffer) {
        wayland_veil::atStrength(m_labelPicture, m_veil.strength, labelBuffer->data);
        wayland_veil::clearWithin(labelBuffer->data, m_labelPicture.size(), labelArea, m_veil.scale, m_windows);
        wl_subsurface_set_position(m_label.subsurface, labelArea.x(), labelArea.y());
        wl_surface_attach(m_label.surface, labelBuffer->buffer, 0, 0);
        wp_viewport_set_destination(m_label.viewport, labelArea.width(), labelArea.height());
        damageAll(m_label.surface);
        labelBuffer->busy = true;
    } else {
        wl_surface_attach(m_label.surface, nullptr, 0, 0);
    }
    wl_surface_commit(m_label.surface);

    const std::vector<QRect> strips = wayland_veil::partsAround(m_size, labelArea, m_windows);
    while (m_strips.size() < strips.size())
        m_strips.push_back(newPart());
    bool used = false;
    for (size_t i = 0; i < m_strips.size(); ++i)
        used = placeStrip(m_strips[i], i < strips.size() ? strips[i] : QRect(), pixel) || used;
    if (used)
        pixel->busy = true;
    else if (pixel->singleUse)
        bufferReleased(pixel);

    // The parts are synchronised subsurfaces: all of it shows at once.
    wl_surface_commit(m_surface);
    flush();
}

bool WaylandPlatform::placeStrip(Part &strip, const QRect &area, Buffer *pixel)
{
    if (area.isEmpty()) {
        wl_surface_attach(strip.surface, nullptr, 0, 0);
        wl_surface_commit(strip.surface);
        return false;
    }
    wl_subsurface_set_position(strip.subsurface, area.x(), area.y());
    wl_surface_attach(strip.surface, pixel->buffer, 0, 0);
    wp_viewport_set_destination(strip.viewport, area.width(), area.height());
    damageAll(strip.surface);
    wl_surface_commit(strip.surface);
    return true;
}

// Our connection's file descriptor is watched by Qt's event loop.
void WaylandPlatform::dispatch()
{
    if (m_failed)
        return;
    if (wl_display_prepare_read(m_display) == 0 && wl_display_read_events(m_display) < 0) {
        fail();
        return;
    }
    if (wl_display_dispatch_pending(m_display) < 0) {
        fail();
        return;
    }
    flush();
}

// The desktop is the compositor's socket and, where the session has one,
// its XWayland display, which a start without WAYLAND_DISPLAY reaches.
std::unique_ptr<InstanceRegistry::Claim> WaylandPlatform::claimInstance(const QString &name, QString *error)
{
    QStringList desktops{desktopKey()};
    if (const QByteArray display = currentSession().x11Display; !display.isEmpty())
        desktops << InstanceRegistry::xwaylandKey(display);
    return InstanceRegistry::claimLocks(name, desktops, error);
}

// What the compositor has sent by now, without waiting for more.
void WaylandPlatform::readPending()
{
    pollfd fd{wl_display_get_fd(m_display), POLLIN, 0};
    if (poll(&fd, 1, 0) > 0)
        dispatch();
}

void WaylandPlatform::flush()
{
    if (!m_display || m_failed)
        return;
    if (wl_display_flush(m_display) < 0 && errno != EAGAIN)
        fail();
}

// Without its connection the veil can never show again, and a program that
// only seems to run would keep the user from resting: it ends, so that a
// session manager may start it anew.
void WaylandPlatform::fail()
{
    if (m_failed)
        return;
    m_failed = true;
    if (m_notifier)
        m_notifier->setEnabled(false);
    const int error = wl_display_get_error(m_display);
    QByteArray what;
    if (error == EPROTO) {
        const wl_interface *interface = nullptr;
        uint32_t id = 0;
        const uint32_t code = wl_display_get_protocol_error(m_display, &interface, &id);
        what = "protocol error " + QByteArray::number(code) + " on "
               + (interface ? QByteArray(interface->name) : QByteArrayLiteral("an unknown object")) + '@'
               + QByteArray::number(id);
    } else {
        what = std::strerror(error ? error : errno);
    }
    // At once: Qt's own connection to the compositor may be failing too, and
    // Qt would end the program with a status of its own.
    const QByteArray compositor = waylandSocket(currentSession());
    endForLostDisplay(QStringLiteral("lost the Wayland compositor %1: the overlay's connection failed: %2")
                          .arg(QString::fromLocal8Bit(compositor), QString::fromLocal8Bit(what)));
}
