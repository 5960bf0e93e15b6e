#!/usr/bin/env python3
"""Counts the separate sounds in a recording: raw signed 16-bit little-endian
mono samples (parec --raw --format=s16le --channels=1) at RATE per second.

    sounds.py FILE [RATE]     prints "COUNT START_MS..." (each sound's onset)

The recording is cut into 10 ms windows; a window is loud when its peak passes
a fiftieth of full scale. A sound starts at a loud window after at least
40 ms of quiet ones, so three beeps 100 ms apart count as three only when
each is heard apart from the next, as a listener would."""
import array
import sys

WINDOW_MS = 10
QUIET_MS = 40
THRESHOLD = 32768 // 50


def onsets(samples, rate):
    step = rate * WINDOW_MS // 1000
    found, quiet = [], QUIET_MS // WINDOW_MS
    for start in range(0, len(samples) - step + 1, step):
        loud = max(abs(s) for s in samples[start:start + step]) >= THRESHOLD
        if loud and quiet >= QUIET_MS // WINDOW_MS:
            found.append(start * 1000 // rate)
        quiet = 0 if loud else quiet + 1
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
