#!/usr/bin/env bash
# Builds the program and the demo game, then plays the demo for five seconds
# of game time (300 frames) with the keys of its checked-in input trace: in a
# window when a display is there, headless when not. The last frame goes to
# out/demo.png and the battery save to out/demo.sav; the program prints its
# exit report. Each run finds the save of the one before, so the play count
# on the picture goes up by one.
# With --menu it opens the menu window instead, with the demo chosen as the
# cartridge.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build -G Ninja > /dev/null
cmake --build build --target tova rom_demo
if [ "${1:-}" = "--menu" ]; then
  exec build/bin/tova --use-rom build/roms/demo.gba
fi
mkdir -p out
mode=()
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  echo "run.sh: a display is there (${DISPLAY:-$WAYLAND_DISPLAY}): playing the demo in a window" >&2
  mode=(--window)
else
  echo "run.sh: no display: playing the demo headless" >&2
fi
# The expected digest comes from the demo's own game.toml; the miss reports
# go beside the picture rather than into the source tree.
OXBOW_INPUT_REPLAY=tests/roms/demo/keys.trace \
OXBOW_MISS_FRAG=out/rovezo_master_misses_TDMO.toml.frag OXBOW_COVERAGE_JSON=out/rovezo_coverage_TDMO.json \
  build/bin/tova --config tests/roms/demo/game.toml --rom build/roms/demo.gba \
  --frames 300 --save out/demo.sav --dump-png out/demo.png "${mode[@]}"
