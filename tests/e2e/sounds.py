#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Counts the separate sounds in a recording: raw signed 16-bit little-endian
mono samples (parec --raw --format=s16le --channels=1) at RATE per second.

    sounds.py FILE [RATE]     prints "COUNT START_MS..." (each sound's onset)

The recording is cut into 5 ms windows and each is measured by its peak. A
sound starts where a window passes half the loudest one after at least 10 ms
below a quarter of it (12 dB down): a listener hears each such rise as a
strike of its own, also while the one before still rings under it (the
freedesktop bell, struck 100 ms apart, has fallen 13 to 20 dB when the next
strikes), while sounds that run into one another at full strength count as
one. Near-silence (a loudest window under a hundredth of full scale) holds
no sound at all."""
import array
import sys

WINDOW_MS = 5
QUIET_MS = 10
SILENCE = 32768 // 100


def onsets(samples, rate):
    step = rate * WINDOW_MS // 1000
    peaks = [max(map(abs, samples[i:i + step])) for i in range(0, len(samples) - step + 1, step)]
    loudest = max(peaks, default=0)
    if loudest < SILENCE:
        return []
    found, quiet, armed = [], 0, True
    for i, peak in enumerate(peaks):
        quiet = quiet + 1 if peak < loudest / 4 else 0
        armed = armed or quiet >= QUIET_MS // WINDOW_MS
        if armed and peak > loudest / 2:
            found.append(i * WINDOW_MS)
            armed = False
    return found


def main():
    rate = int(sys.argv[2]) if len(sys.argv) > 2 else 8000
    samples = array.array("h")
    with open(sys.argv[1], "rb") as f:
        data = f.read()
    samples.frombytes(data[: len(data) // 2 * 2])
    if sys.byteorder == "big":
        samples.byteswap()
    found = onsets(samples, rate)
    print(len(found), *found)


main()
