#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The beeps stay on time all day: five whole cycles of 1 minute's work and 1
# of rest, recorded from the sound server's null sink throughout. At every
# return to work three separate sounds, about 100 ms apart, the first
# return's too (the program's first sound); the first comes when the
# fade-out ends (4.5 s after the rest's "[0 %]" tick) and no later at the
# fifth return than at the first: a lateness carried from one return
# to the next grows by a fifth of a second each cycle. The sound path is the
# same on every desktop; it runs on one X11 and one Wayland desktop. About
# 12.5 minutes.
# label: long
# timeout: 900
. "$(dirname "$0")/lib.sh"
only_on x11 sway "the sound server's path, the same on every desktop"

cycles=5
settings '$00404000' 1 1 1
now_ms() { echo $(($(now_us) / 1000)); }

sound_record_start
# The recording's first sample on the clock of the ticks: the sound server
# delivers the first samples a while after the recording starts (2 s here).
recorded_some() { (($(stat -c %s "$E2E_TMP/sound.raw") > 0)); }
assert_eventually 10 "the recording runs" recorded_some
recording=$(($(now_ms) - $(stat -c %s "$E2E_TMP/sound.raw") / 16)) # 8000 samples of 2 bytes a second
app_start
assert_eventually 10 "the program is up" app_ready
# The moment of each rest's "[0 %]" tick, ms into the recording: the
# fade-out starts with it and lasts 4.5 s. (The first tick of work shows
# "[0 %]" too; only a rest shows "[100 %]".)
ticks=()
for ((c = 1; c <= cycles; c++)); do
  assert_eventually 170 "rest $c begins" progress_text_is "[100 %]"
  assert_eventually 100 "rest $c ends" progress_text_is "[0 %]"
  ticks+=($(($(now_ms) - recording)))
done
assert_eventually 20 "work after the last rest" progress_text_is "[1 %]"
read -r count onsets < <(sound_count)
read -ra onsets <<<"$onsets"
note "rest ends' [0 %] ticks, ms into the recording: ${ticks[*]}"
note "$count sounds; onsets: ${onsets[*]}"
assert_eq $((3 * cycles)) "$count" "separate sounds in $cycles returns to work"

# Each return's sounds: those within 8 s of its tick.
first=()
for ((c = 0; c < cycles; c++)); do
  mine=()
  for t in "${onsets[@]}"; do
    ((t >= ticks[c] && t < ticks[c] + 8000)) && mine+=("$t")
  done
  soft assert_eq 3 "${#mine[@]}" "sounds at return $((c + 1)) (${mine[*]})"
  ((${#mine[@]} > 0)) || fail "no sound at return $((c + 1))"
  first+=($((mine[0] - ticks[c])))
  gaps=()
  for ((i = 1; i < ${#mine[@]}; i++)); do gaps+=($((mine[i] - mine[i - 1]))); done
  note "return $((c + 1)): the first beep $((mine[0] - ticks[c])) ms after the tick; beeps apart by ${gaps[*]} ms"
  for g in "${gaps[@]}"; do
    soft assert_true "return $((c + 1)): beeps ${gaps[*]} ms apart, asked 100 ms apart" test "$g" -lt 150
  done
done
# The tick is seen up to a poll late, which makes the delay seem shorter;
# the recording's start is known to a few tens of ms.
for ((c = 0; c < cycles; c++)); do
  ((first[c] <= 4500 + 150 + 100)) || fail "return $((c + 1)): the first beep ${first[c]} ms after the tick (${first[*]})"
done
# Whether the delay grows: a lateness carried from one return to the next
# adds about 185 ms a cycle, some 740 ms by the fifth return. A tick is seen
# late by up to a poll, on a busy machine by a few hundred ms (a tick seen
# late makes its delay seem shorter, and a cycle's length reckoned from the
# ticks longer or shorter), so the last return's delay is set against the
# first's alone, with room for the first tick's lateness.
growth=$((first[cycles - 1] - first[0]))
((growth <= 400)) ||
  fail "the first beep came $growth ms later after its tick at return $cycles than at return 1 (delays ${first[*]})"
note "the first beeps' delays ${first[*]} ms; the onsets a cycle apart: $(for ((c = 1; c < cycles; c++)); do printf '%s ' $((ticks[c] + first[c] - ticks[c - 1] - first[c - 1])); done)"
app_stop TERM
