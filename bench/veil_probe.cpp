// SPDX-License-Identifier: MIT
// Reads one pixel of the X screen about a hundred times a second and prints
// the veil's alpha there whenever it changes: "SECONDS.MICROS ALPHA" lines,
// the time being the middle of the read. bench/run.sh times the fades with
// it from what the screen shows, whichever way the program blends.
//
//   veil_probe X Y BACKGROUND VEIL     colours as rrggbb
//
// The alpha (0..255) comes from the channel where the background and the
// veil's colour differ most. Runs until it is ended by a signal.
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

long long nowMicros()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

int channel(unsigned colour, int shift)
{
    return int((colour >> shift) & 0xff);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: veil_probe X Y BACKGROUND VEIL\n");
        return 2;
    }
    const int x = std::atoi(argv[1]);
    const int y = std::atoi(argv[2]);
    const unsigned background = unsigned(std::strtoul(argv[3], nullptr, 16));
    const unsigned veil = unsigned(std::strtoul(argv[4], nullptr, 16));
    int shift = 16;
    for (int s : {8, 0}) {
        if (std::abs(channel(background, s) - channel(veil, s))
            > std::abs(channel(background, shift) - channel(veil, shift)))
            shift = s;
    }
    const int b = channel(background, shift);
    const int span = b - channel(veil, shift);

    xcb_connection_t *c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        std::fprintf(stderr, "veil_probe: no X display\n");
        return 1;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    int last = -1;
    for (;;) {
        const long long t1 = nowMicros();
        xcb_get_image_reply_t *image = xcb_get_image_reply(
            c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, root, int16_t(x), int16_t(y), 1, 1, ~0u), nullptr);
        const long long t2 = nowMicros();
        if (!image)
            return xcb_connection_has_error(c) ? 1 : 0;
        if (xcb_get_image_data_length(image) >= 4) {
            // 24-bit depth in 32-bit pixels, least significant byte first: blue, green, red.
            const uint8_t *p = xcb_get_image_data(image);
            const unsigned pixel = unsigned(p[0]) | unsigned(p[1]) << 8 | unsigned(p[2]) << 16;
            int alpha = (255 * (b - channel(pixel, shift)) + span / 2) / span;
            alpha = alpha < 0 ? 0 : alpha > 255 ? 255 : alpha;
            if (alpha != last) {
                const long long t = t1 + (t2 - t1) / 2;
                std::printf("%lld.%06lld %d\n", t / 1000000, t % 1000000, alpha);
                std::fflush(stdout);
                last = alpha;
            }
        }
        std::free(image);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}
