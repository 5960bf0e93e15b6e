// SPDX-License-Identifier: MIT
// The overlay's buffers: the veil's colour as one pixel, from the compositor
// or in a small shared-memory tile, and the label's pictures in shared
// memory, each kept until the compositor lets go of it.
#include "wayland_platform.h"

#include "single-pixel-buffer-v1-client-protocol.h"

#include <algorithm>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

namespace {

constexpr int PixelTile = 64;

const wl_buffer_listener bufferListener = {
    .release =
        [](void *data, wl_buffer *) {
            auto *buffer = static_cast<WaylandPlatform::Buffer *>(data);
            buffer->owner->bufferReleased(buffer);
        },
};

} // namespace

void WaylandPlatform::bufferReleased(Buffer *buffer)
{
    buffer->busy = false;
    const auto it =
        std::find_if(m_pixels.begin(), m_pixels.end(), [buffer](const auto &b) { return b.get() == buffer; });
    if (buffer->singleUse && it != m_pixels.end()) {
        destroyBuffer(buffer);
        m_pixels.erase(it);
    }
    if (m_drawPending)
        draw();
}

// The veil's colour: one premultiplied pixel made by the compositor where it
// can, else a small tile of it in shared memory, written again once the
// compositor has let go of it.
WaylandPlatform::Buffer *WaylandPlatform::pixelBuffer(QRgb premultiplied)
{
    if (m_singlePixel) {
        m_pixels.push_back(singlePixel(premultiplied));
        return m_pixels.back().get();
    }
    // Not a single pixel: stretched from one pixel, a strip that starts far
    // from the surface's corner misses its first device pixels in wlroots'
    // software renderer (its 16.16 fixed-point inverse transform). A tile of
    // 64 keeps that error below a tenth of a pixel for a label near the
    // top-left corner of a 4K screen, and costs 16 KiB whatever its size.
    Buffer *buffer = freeBuffer(m_pixels, QSize(PixelTile, PixelTile), 3);
    if (buffer) {
        // ARGB8888 in native byte order is what QRgb holds.
        auto *pixels = reinterpret_cast<QRgb *>(buffer->data);
        std::fill_n(pixels, PixelTile * PixelTile, premultiplied);
    }
    return buffer;
}

std::unique_ptr<WaylandPlatform::Buffer> WaylandPlatform::singlePixel(QRgb premultiplied)
{
    // Each channel from 0 to 0xffffffff.
    const auto channel = [](int value) { return uint32_t(value) * 0x01010101u; };
    auto buffer = std::make_unique<Buffer>();
    buffer->owner = this;
    buffer->size = QSize(1, 1);
    buffer->singleUse = true;
    buffer->buffer = wp_single_pixel_buffer_manager_v1_create_u32_rgba_buffer(
        m_singlePixel, channel(qRed(premultiplied)), channel(qGreen(premultiplied)), channel(qBlue(premultiplied)),
        channel(qAlpha(premultiplied)));
    wl_buffer_add_listener(buffer->buffer, &bufferListener, buffer.get());
    return buffer;
}

// A free buffer of that size, made when fewer than `most` exist: one the
// compositor may still read, one to draw in.
WaylandPlatform::Buffer *WaylandPlatform::freeBuffer(Buffers &buffers, QSize size, size_t most)
{
    buffers.erase(std::remove_if(buffers.begin(), buffers.end(),
                                 [this, size](const auto &b) {
                                     if (b->size == size || b->busy)
                                         return false;
                                     destroyBuffer(b.get());
                                     return true;
                                 }),
                  buffers.end());
    for (const auto &b : buffers) {
        if (!b->busy && b->size == size)
            return b.get();
    }
    if (buffers.size() >= most)
        return nullptr;
    Buffer *buffer = shmBuffer(size);
    if (buffer)
        buffers.emplace_back(buffer);
    return buffer;
}

WaylandPlatform::Buffer *WaylandPlatform::shmBuffer(QSize size)
{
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
    buffer->buffer = wl_shm_pool_create_buffer(pool, 0, size.width(), size.height(), stride, WL_SHM_FORMAT_ARGB8888);
    wl_shm_pool_destroy(pool);
    close(fd);
    wl_buffer_add_listener(buffer->buffer, &bufferListener, buffer.get());
    return buffer.release();
}

void WaylandPlatform::destroyBuffer(Buffer *buffer)
{
    wl_buffer_destroy(buffer->buffer);
    if (buffer->data)
        munmap(buffer->data, buffer->bytes);
}

void WaylandPlatform::dropBuffers(Buffers &buffers)
{
    for (const auto &b : buffers)
        destroyBuffer(b.get());
    buffers.clear();
}
