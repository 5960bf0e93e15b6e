// SPDX-License-Identifier: MIT
// The veil in the overlay's pixels: the X server fills the window with the
// veil's colour at its strength where a compositor really composites (the
// probe in windowsAreComposited), and the label's picture is sent to it.
#include "x11_platform.h"

#include <QImage>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <bit>
#include <cmath>
#include <utility>
#include <xcb/composite.h>
#include <xcb/xcb.h>

namespace {

// Stops the property events of `window` coming to us; `own` is what the
// server said of the window's attributes.
void dropPropertyEvents(xcb_connection_t *connection, xcb_window_t window, const xcb_get_window_attributes_reply_t &own)
{
    if (!(own.your_event_mask & XCB_EVENT_MASK_PROPERTY_CHANGE))
        return;
    const uint32_t mask = own.your_event_mask & ~uint32_t(XCB_EVENT_MASK_PROPERTY_CHANGE);
    xcb_change_window_attributes(connection, window, XCB_CW_EVENT_MASK, &mask);
}

} // namespace

uint32_t veilPixel(const QColor &color, int strength, uint32_t redMask, uint32_t greenMask, uint32_t blueMask,
                   uint8_t depth)
{
    const uint32_t alphaMask = (depth >= 32 ? 0xffffffffu : (1u << depth) - 1) & ~(redMask | greenMask | blueMask);
    // Where the visual has no alpha the colour shows opaque.
    const int alpha = alphaMask ? std::clamp(strength, 0, 255) : 255;
    const auto channel = [](int value, uint32_t mask) {
        if (mask == 0)
            return 0u;
        const int shift = std::countr_zero(mask);
        const uint32_t top = mask >> shift;
        return uint32_t((uint32_t(value) * top + 127) / 255) << shift;
    };
    const auto scaled = [alpha](int value) { return (value * alpha + 127) / 255; };
    return channel(scaled(color.red()), redMask) | channel(scaled(color.green()), greenMask)
           | channel(scaled(color.blue()), blueMask) | channel(alpha, alphaMask);
}

QImage labelAtStrength(const QImage &label, int strength)
{
    if (strength >= 255 || label.isNull())
        return label;
    QImage faded = label.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const auto alpha = uint32_t(std::clamp(strength, 0, 255));
    for (int y = 0; y < faded.height(); ++y) {
        auto *pixel = reinterpret_cast<uint32_t *>(faded.scanLine(y));
        for (int x = 0; x < faded.width(); ++x) {
            uint32_t out = 0;
            for (int shift = 0; shift < 32; shift += 8)
                out |= (((pixel[x] >> shift & 0xff) * alpha + 127) / 255) << shift;
            pixel[x] = out;
        }
    }
    return faded;
}

// Without a compositor nothing applies the pixels' alpha and the veil
// shows at full strength whenever it is mapped: the form then paints it as
// any widget (veilPainting), which also brings it whole to the screen at
// each map. The compositor may come and go while we run.
void X11Platform::followPainting(QWidget *window)
{
    const bool fills = fillsOverlay(window);
    if (fills == m_filled || window != m_overlay)
        return;
    m_filled = fills;
    if (fills) {
        fillBackground(window);
        drawOverlay(window, window->rect());
    } else {
        window->update();
    }
    flush();
}

// Qt listens to its windows' properties; it has no use for those of these
// two, whose every change would come back to us as an event.
void X11Platform::ignoreProperties(uint32_t window)
{
    xcb_get_window_attributes_reply_t *own =
        xcb_get_window_attributes_reply(m_connection, xcb_get_window_attributes(m_connection, window), nullptr);
    if (own)
        dropPropertyEvents(m_connection, window, *own);
    free(own);
}

bool X11Platform::fillsOverlay(const QWidget *window)
{
    return window && window == m_overlay && veilPainting() == VeilPainting::None && window->windowHandle()
           && window->windowHandle()->handle();
}

// The veil's colour at its strength as the window's background pixel, in the
// window's visual.
void X11Platform::fillBackground(QWidget *window)
{
    if (!fillsOverlay(window))
        return;
    // The X window on the screen: Qt may have replaced the widget's first one.
    // Its visual is asked once, not at each step of a fade.
    const auto id = xcb_window_t(window->windowHandle()->winId());
    if (id != m_backgroundWindow) {
        xcb_get_window_attributes_reply_t *attributes =
            xcb_get_window_attributes_reply(m_connection, xcb_get_window_attributes(m_connection, id), nullptr);
        if (!attributes)
            return;
        const xcb_visualid_t visual = attributes->visual;
        // The window manager's changes of its states are of no use to Qt here.
        dropPropertyEvents(m_connection, id, *attributes);
        free(attributes);
        m_backgroundVisual = {};
        for (auto depth =
                 xcb_screen_allowed_depths_iterator(xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data);
             depth.rem; xcb_depth_next(&depth)) {
            for (auto type = xcb_depth_visuals_iterator(depth.data); type.rem; xcb_visualtype_next(&type)) {
                if (type.data->visual_id == visual)
                    m_backgroundVisual = {type.data->red_mask, type.data->green_mask, type.data->blue_mask,
                                          depth.data->depth};
            }
        }
        m_backgroundWindow = id;
    }
    const VisualMasks &v = m_backgroundVisual;
    if (v.depth == 0)
        return;
    const uint32_t pixel = veilPixel(m_veil.color, m_veil.strength, v.red, v.green, v.blue, v.depth);
    xcb_change_window_attributes(m_connection, id, XCB_CW_BACK_PIXEL, &pixel);
}

// The server fills `area` with the background; the label's picture at the
// veil's strength is sent as an image. While the veil is invisible the
// window is clear.
void X11Platform::drawOverlay(QWidget *window, const QRect &area)
{
    if (!fillsOverlay(window) || area.isEmpty())
        return;
    const auto id = xcb_window_t(window->windowHandle()->winId());
    if (id != m_gcWindow) {
        if (m_gc)
            xcb_free_gc(m_connection, m_gc);
        xcb_get_geometry_reply_t *geometry =
            xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, id), nullptr);
        m_overlayDepth = geometry ? geometry->depth : 0;
        free(geometry);
        m_gc = xcb_generate_id(m_connection);
        xcb_create_gc(m_connection, m_gc, id, 0, nullptr);
        m_gcWindow = id;
    }
    // The X window has the screen's pixels; the widget's coordinates are
    // Qt's, scaled by the screen's factor (QT_SCALE_FACTOR).
    const qreal scale = m_veil.scale;
    const auto native = [scale](const QRect &r) {
        const QPoint topLeft(int(std::floor(r.x() * scale)), int(std::floor(r.y() * scale)));
        return QRect(topLeft, QPoint(int(std::ceil((r.x() + r.width()) * scale)) - 1,
                                     int(std::ceil((r.y() + r.height()) * scale)) - 1));
    };
    const QRect cleared = native(area);
    xcb_clear_area(m_connection, 0, id, int16_t(cleared.x()), int16_t(cleared.y()), uint16_t(cleared.width()),
                   uint16_t(cleared.height()));
    if (m_veil.strength > 0 && area.intersects(m_veil.labelArea) && !m_veil.label.isNull()
        && (m_overlayDepth == 24 || m_overlayDepth == 32)) {
        // Premultiplied: the pixels of a 32-bit visual; a 24-bit one shows
        // them opaque.
        const QImage image = m_overlayDepth == 32 ? labelAtStrength(m_veil.label, m_veil.strength) : m_veil.label;
        const QPoint place = native(m_veil.labelArea).topLeft();
        // In bands that fit into one request.
        const int stride = int(image.bytesPerLine());
        const int maxBytes = int(std::min<uint32_t>(xcb_get_maximum_request_length(m_connection), 1u << 20) * 4) - 64;
        const int rows = std::max(1, maxBytes / stride);
        for (int y = 0; y < image.height(); y += rows) {
            const int band = std::min(rows, image.height() - y);
            xcb_put_image(m_connection, XCB_IMAGE_FORMAT_Z_PIXMAP, id, m_gc, uint16_t(image.width()), uint16_t(band),
                          int16_t(place.x()), int16_t(place.y() + y), 0, m_overlayDepth, uint32_t(band * stride),
                          image.constScanLine(y));
        }
    }
    flush();
}

// A new colour or strength fills the window anew, a new label clears its old
// and new rectangles and is sent again.
void X11Platform::showVeil(QWidget *window, const Veil &veil)
{
    // A compositor may stop compositing while it keeps its selection: asked
    // again as each rest's veil appears.
    if (window == m_overlay && m_compositor && veil.strength > 0 && m_veil.strength == 0)
        followCompositing();
    followPainting(window);
    if (!m_filled || window != m_overlay) {
        Platform::showVeil(window, veil);
        return;
    }
    const Veil before = std::exchange(m_veil, veil);
    if (veil.onTop != before.onTop)
        setStayOnTop(window, veil.onTop);
    if (veil.color != before.color || veil.strength != before.strength) {
        fillBackground(window);
        drawOverlay(window, window->rect());
        // At once: the last step of a fade-out is followed by the beeps.
        flush();
    } else if (veil.labelArea != before.labelArea || veil.label.cacheKey() != before.label.cacheKey()) {
        drawOverlay(window, before.labelArea | veil.labelArea);
    }
    mapVeil(window, veil);
}

// The X server and the compositor show the veil where there is one.
VeilPainting X11Platform::veilPainting()
{
    return m_connection && m_composites ? VeilPainting::None : VeilPainting::Opaque;
}

bool X11Platform::compositorRunning()
{
    return m_composites || !m_connection;
}

// Whether the owner of the compositing selection really composites: the
// server keeps a window's picture off the screen (redirects it) only for a
// compositor at work. A compositor may hold the selection and not composite
// (KWin suspended, or without OpenGL), and then an overlay of ARGB pixels
// would show black at work. Asked of a probe window off the screen, which
// the compositor redirects as any other while it is mapped.
bool X11Platform::windowsAreComposited()
{
    if (!m_connection || !m_compositor || m_probe == XCB_NONE)
        return false;
    xcb_map_window(m_connection, m_probe);
    const xcb_pixmap_t pixmap = xcb_generate_id(m_connection);
    xcb_generic_error_t *error =
        xcb_request_check(m_connection, xcb_composite_name_window_pixmap_checked(m_connection, m_probe, pixmap));
    const bool redirected = error == nullptr;
    free(error);
    if (redirected)
        xcb_free_pixmap(m_connection, pixmap);
    xcb_unmap_window(m_connection, m_probe);
    flush();
    return redirected;
}

// After the form's own work: the form paints itself anew, or stops, and
// shows its veil again.
void X11Platform::followCompositing()
{
    const bool composites = windowsAreComposited();
    if (composites == m_composites)
        return;
    m_composites = composites;
    QMetaObject::invokeMethod(
        this, [this] { emit compositorChanged(m_composites); }, Qt::QueuedConnection);
}
