#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Turns bench/run.sh's raw numbers into the table and checks the targets.

    bench/report.py RAW

RAW holds "ROUND PROGRAM FIGURE VALUE" lines; round 0 is the warm-up or a
figure of the whole run. Samples are "TIME_US:CPU_NS:VOLUNTARY:INVOLUNTARY:
RSS_KB:PSS_KB:THREADS"; logs are named by their path. Figures are medians
over the rounds; a ratio is taken within each round, then its median.
The targets are reported, never turned into an exit status.
"""
import bisect
import re
import statistics
import sys
from collections import defaultdict

W = R = 60  # the clock run's work and rest ticks
FADE_IN_S, FADE_OUT_S = 22.6, 4.5
SMALL, LARGE = "1280x800", "3840x2160"


def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


def read_raw(path):
    raw = defaultdict(dict)  # (program, figure) -> {round: value}
    for line in open(path):
        parts = line.split(maxsplit=3)
        if len(parts) == 4:
            raw[parts[1], parts[2]][int(parts[0])] = parts[3].strip()
    return raw


def sample(text):
    t, ns, vol, _, rss, _, _ = (int(x) for x in text.split(":"))
    return {"t": t / 1e6, "cpu_ms": ns / 1e6, "wakeups": vol, "rss_mb": rss / 1024}


def stamped(path, skip_first=False):
    """(seconds, text) of each "SECONDS.MICROS TEXT" line of a log."""
    out = []
    try:
        lines = open(path).read().splitlines()[1 if skip_first else 0:]
    except OSError:
        return out
    for line in lines:
        stamp, _, text = line.partition(" ")
        if re.fullmatch(r"\d+\.\d+", stamp):
            out.append((float(stamp), text))
    return out


def percent(text):
    m = re.search(r"\[(\d+) %\]", text)
    return int(m.group(1)) if m else None


def rest_start(progress):
    return next((t for t, text in progress if percent(text) == 100), None)


def fade_cpu_ms(series_path, start):
    """The program's CPU from the first rest tick to the end of the fade-in."""
    series = [(int(a) / 1e6, int(b) / 1e6) for a, b in (l.split() for l in open(series_path) if len(l.split()) == 2)]
    times = [t for t, _ in series]

    def at(t):
        i = bisect.bisect_left(times, t)
        if i == 0 or i == len(series):
            return None
        (t1, c1), (t2, c2) = series[i - 1], series[i]
        return c1 + (c2 - c1) * (t - t1) / (t2 - t1)

    a, b = at(start - 0.1), at(start + FADE_IN_S + 0.2)
    return None if a is None or b is None else b - a


def clock(progress, veil):
    """Ticks from the progress, fades from the screen's alpha."""
    tick, rest, seen_work = {}, False, False
    for t, text in progress:
        v = percent(text)
        if v is None:
            continue
        if not rest and v == 100 and seen_work:
            rest, tick[W + 1] = True, t
        elif not rest:
            for k in range(W):
                if int(100 * k / W) == v:
                    tick[k + 1], seen_work = t, True
        elif W + R + 24 not in tick:  # the next work period follows
            for j in range(1, R + 1):
                if 100 - int(100 * j / R) == v:
                    tick[W + 24 + j] = t
    out = {"ticks_observed": len(tick)}
    if not tick:
        return out
    offset = statistics.median(t - n for n, t in tick.items())
    errors = [abs(t - n - offset) * 1000 for n, t in tick.items()]
    out["tick_jitter_max_ms"], out["tick_jitter_mean_ms"] = max(errors), statistics.mean(errors)
    first = min((n for n in tick if n <= W), default=None)
    if first is not None and W + 1 in tick:
        out["work_period_s"] = W + (tick[W + 1] - tick[first]) - (W + 1 - first)
    # The fades: the alpha's changes after the first rest tick.
    start, fin_end, fout_first, fout_end, last = tick.get(W + 1), None, None, None, None
    steps_in = steps_out = 0
    for t, text in veil:
        alpha = int(text)
        if start is None or t < start - 0.05 or alpha == last:
            continue
        last = alpha
        if fin_end is None:
            steps_in += alpha > 0
            fin_end = t if alpha >= 224 else None
        elif fout_end is None:
            fout_first = fout_first or (t if alpha < 224 else None)
            steps_out += fout_first is not None
            fout_end = t if alpha <= 0 else None
    out["fade_in_steps"], out["fade_out_steps"] = steps_in, steps_out
    if start is not None and fin_end is not None:
        out["fade_in_s"] = fin_end - start
    if fin_end is not None and fout_first is not None:
        out["veil_full_s"] = fout_first - fin_end
    if W + R + 24 in tick and fout_end is not None:
        out["fade_out_s"] = fout_end - tick[W + R + 24]
    return out


def figures(raw):
    """{(column, figure): {round: value}} of everything in the table."""
    fig = defaultdict(dict)
    # A missing figure is looked up as empty, which adds it to raw.
    for (prog, figure), by_round in list(raw.items()):
        for r, v in by_round.items():
            if r == 0 and figure != "stripped_kb":
                continue
            if figure == "startup_us":
                fig[prog, "startup_ms"][r] = int(v) / 1000
            elif figure == "sample_10s":
                fig[prog, "rss_10s_mb"][r] = sample(v)["rss_mb"]
                fig[prog, "cpu_10s_ms"][r] = sample(v)["cpu_ms"]
                end = raw[prog, "sample_idle_end"].get(r)
                if end:
                    a, b = sample(v), sample(end)
                    fig[prog, "idle_cpu_ms_min"][r] = (b["cpu_ms"] - a["cpu_ms"]) * 60 / (b["t"] - a["t"])
                    fig[prog, "idle_wakeups_s"][r] = (b["wakeups"] - a["wakeups"]) / (b["t"] - a["t"])
            elif figure == "sample_fade_start":
                end = raw[prog, "sample_fade_end"].get(r)
                if end:
                    fig[prog, "fade_in_cpu_ms"][r] = sample(end)["cpu_ms"] - sample(v)["cpu_ms"]
            elif figure in ("sample_work", "sample_rest"):
                fig[prog, "rss_" + figure[7:] + "_mb"][r] = sample(v)["rss_mb"]
            elif figure == "cpu_series":
                start = rest_start(stamped(raw[prog, "progress_log"][r]))
                if start is not None:
                    fig[prog, "fade_in_cpu_ms"][r] = fade_cpu_ms(v, start)
            elif figure == "veil_log":
                progress = stamped(raw[prog, "progress_log"][r], skip_first=True)
                for k, x in clock(progress, stamped(v, skip_first=True)).items():
                    fig[prog, k][r] = x
            elif figure == "stripped_kb":
                fig[prog, figure][r] = int(v)
    return fig


def main(path):
    raw = read_raw(path)
    fig = figures(raw)
    rounds = sorted({r for by_round in raw.values() for r in by_round if r > 0})

    def med(col, f):
        return median(fig[col, f].values())

    def ratio(a, b):
        """Median of the per-round ratios of two (column, figure) pairs."""
        return median(fig[a][r] / fig[b][r] for r in fig[a] if fig[b].get(r) and fig[a][r] is not None)

    def show(v, fmt="{:.1f}"):
        return "-" if v is None else fmt.format(v)

    fade = "noctivo_{}_{}_s{}".format
    print(f"Noctivo benchmarks: median of {len(rounds)} round(s); raw numbers in {path}")
    print(f"Machine: {raw['all', 'machine'].get(0, '?')}; load average (1, 5, 15 min) at the start "
          f"{raw['all', 'load_at_start'].get(0, '?')}, after each round "
          + ", ".join(raw["all", "loadavg"].get(r, "?") for r in rounds)
          + f", at the end {raw['all', 'load_at_end'].get(0, '?')}\n")
    rows = [("figure", "Noctivo X11", "Noctivo sway", "floor X11", "floor sway", "how it is measured"),
            ("---",) * 6]

    def row(label, f, method, fmt="{:.1f}"):
        """Noctivo's figure with its ratio to the floor's, then the floor's."""
        cells = []
        for k in ("x11", "sway"):
            r = ratio((f"noctivo_{k}", f), (f"floor_{k}", f))
            cells.append(show(med(f"noctivo_{k}", f), fmt) + ("" if r is None else f" ({r:.2f}x)"))
        rows.append((label, *cells, *(show(med(f"floor_{k}", f), fmt) for k in ("x11", "sway")), method))

    row("start-up (ms)", "startup_ms", "exec to the tray icon mapped in the tray (X11: X events, bench/dock_probe) "
        "or to RegisterStatusNotifierItem (sway: dbus-monitor's stamp); a desktop started afresh for each start")
    row("RSS after 10 s (MB)", "rss_10s_mb", "/proc/PID/smaps_rollup; noctivo (at work) beside the floor")
    row("CPU in the first 10 s (ms)", "cpu_10s_ms", "schedstat of all threads")
    idle_s = raw["all", "idle_window_s"].get(0, "?")
    row("idle at work: CPU (ms/min)", "idle_cpu_ms_min", f"the {idle_s} s after those 10 s; a 15-minute work period")
    row("idle at work: wake-ups (/s)", "idle_wakeups_s", "voluntary context switches of all threads", "{:.2f}")
    method = ("one-minute periods, a desktop of its own each: CPU from the first rest tick (the title or "
              "tooltip shows 100 %) to 22.8 s later, from schedstat read ten times a second")
    def fade_cell(k, size, scale):
        """Noctivo's fade, with its ratio to the floor's fade (1280x800) of the same round."""
        col = (fade(k, size, scale), "fade_in_cpu_ms")
        r = ratio(col, (f"floor_{k}", "fade_in_cpu_ms"))
        return show(med(*col)) + ("" if r is None else f" ({r:.2f}x)")

    for size in (SMALL, LARGE):
        for scale in ("1", "1.5"):
            x11 = fade_cell("x11", size, scale) if scale == "1" else ""
            floors = ("", "")
            if (size, scale) == (SMALL, "1"):
                floors = tuple(show(med(f"floor_{k}", "fade_in_cpu_ms")) for k in ("x11", "sway"))
                method += ("; the floor: noctivo_floor --fade, its window's opacity in the same 113 steps "
                           "of 200 ms, over the same 22.8 s")
            rows.append((f"fade-in: CPU per fade, {size}, scale {scale} (ms)", x11,
                         fade_cell("sway", size, scale), *floors, method))
            method = ""
    for when, f, method in (("at work", "rss_work_mb", "the same runs, 10 s after the start"),
                            ("in a rest", "rss_rest_mb", "and 23 s into the rest")):
        rows.append((f"RSS {when}, {SMALL} / {LARGE} (MB)",
                     *(show(med(fade(k, SMALL, "1"), f)) + " / " + show(med(fade(k, LARGE, "1"), f)) for k in ("x11", "sway")),
                     "", "", method))
    clock_col = fade("x11", SMALL, "1")
    for label, f, method in (("clock: tick 1 to the first rest tick (s)", "work_period_s",
                              "the same X11 run: ticks from the title; against 60"),
                             ("clock: fade-in (s)", "fade_in_s", "to the veil's alpha 224/255 on the screen "
                              "(bench/veil_probe); against 22.6"),
                             ("clock: fade-out (s)", "fade_out_s", "from the tick showing 0 % to alpha 0; against 4.5"),
                             ("clock: ticks off the 1 s grid, max (ms)", "tick_jitter_max_ms", "the title's changes")):
        rows.append((label, show(med(clock_col, f), "{:.3f}" if f.endswith("_s") else "{:.1f}"), "", "", "", method))
    rows.append(("stripped executable (KB)", show(med("noctivo", "stripped_kb"), "{:.0f}"), "",
                 show(med("floor", "stripped_kb"), "{:.0f}"), "", "strip(1)"))
    for r in rows:
        print("| " + " | ".join(r) + " |")

    print("\nTargets")
    checks = []
    for k in ("x11", "sway"):
        checks.append((f"start-up {k}: ratio to the floor", ratio((f"noctivo_{k}", "startup_ms"), (f"floor_{k}", "startup_ms")), 1.2, "x"))
    for k, scales in (("x11", ("1",)), ("sway", ("1", "1.5"))):
        for scale in scales:
            small = (fade(k, SMALL, scale), "fade_in_cpu_ms")
            checks.append((f"fade-in CPU {k} scale {scale} at {SMALL} (ms)", med(*small), 30, ""))
            checks.append((f"fade-in CPU {k} scale {scale}, {LARGE} / {SMALL}", ratio((fade(k, LARGE, scale), small[1]), small), 1.5, "x"))
        for f in ("rss_work_mb", "rss_rest_mb"):
            checks.append((f"RSS {k} {'at work' if f == 'rss_work_mb' else 'in a rest'}, {LARGE} / {SMALL}",
                           ratio((fade(k, LARGE, "1"), f), (fade(k, SMALL, "1"), f)), 1.1, "x"))
    checks.append(("idle at work X11: wake-ups (/s)", med("noctivo_x11", "idle_wakeups_s"), 1.2, ""))
    checks.append(("idle at work X11: CPU (ms/min)", med("noctivo_x11", "idle_cpu_ms_min"), 25, ""))
    for label, value, limit, unit in checks:
        verdict = "----" if value is None else "PASS" if value <= limit else "FAIL"
        print(f"{verdict} {label}: {show(value, '{:.2f}')}{unit} (<= {limit}{unit})")


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: report.py RAW")
    main(sys.argv[1])
