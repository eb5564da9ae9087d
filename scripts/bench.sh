#!/usr/bin/env bash
# Host instructions per emulated frame under callgrind, and frames per second
# uncapped, for the CPU benchmark cartridge translated and interpreted and for
# the demo cartridge, and the untranslated copies (the CPU benchmark and an
# engine-shaped game) through the interpreter bridge alone and on the
# default path, run-time overlays loaded from a cache that earlier runs
# filled. The instruction figure is the growth of callgrind's total
# between a short and a long run, so start-up and shut-down cancel out; the
# halted column is the share of that growth spent in halted time.
#
# The cold rows are a first run from an empty cache: the growth from frame
# 600 to frame 1,200, each run with an empty cache of its own, the game
# thread and the compile worker counted (the compilers are processes of
# their own, outside). Valgrind runs one thread at a time; with its
# default scheduling the worker can hardly run beside the game thread, so
# how many builds land (and the figure) swung from run to run:
# --fair-sched=yes gives them turns.
#
# The picture processor's figure is callgrind's count inside
# GbaPpu::render_scanline per line of the scene benchmarks, times 160 lines.
#
#   scripts/bench.sh [build-dir]        (default: build)
#   BENCH_SHORT=20 BENCH_LONG=80 BENCH_FPS_FRAMES=600 scripts/bench.sh
set -euo pipefail
cd "$(dirname "$0")/.."
[[ -d ${1:-build} ]] || { echo "bench: no build directory ${1:-build}" >&2; exit 1; }
build=$(cd "${1:-build}" && pwd)
short=${BENCH_SHORT:-20}
long=${BENCH_LONG:-80}
fps_frames=${BENCH_FPS_FRAMES:-600}
tova="$build/bin/tova"
roms="$build/roms"
ppu_bench=${PPU_BENCH:-$build/bench/gba_ppu/tova_gba_ppu_bench}
for f in "$tova" "$roms/bench_cpu.gba" "$roms/bench_cpu_untranslated.gba" "$roms/engine_like_overlay.gba" \
  "$roms/demo.gba" "$roms/game_shaped.gba" "$roms/game_shaped_untranslated.gba" "$ppu_bench"; do
  [[ -f $f ]] || { echo "bench: missing $f (build tova, rom_bench_cpu, rom_bench_cpu_untranslated, rom_engine_like_overlay, rom_demo, rom_game_shaped, rom_game_shaped_untranslated and tova_gba_ppu_bench)" >&2; exit 1; }
done
ppu_bench=$(realpath "$ppu_bench")
command -v valgrind > /dev/null || { echo "bench: valgrind is not installed" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The runs write their coverage and miss notes into the working directory and
# read them back, and find the save an earlier run wrote: each run gets a fresh
# folder, so the short and the long run start alike and only frames differ.
cd "$work"

# total_ir <env-assignment|-> <rom> <frames> [valgrind option]: callgrind's total, then the
# instructions of halted time: the halted device steps with what they call,
# less the lines drawn and the interrupt entries, which run whether or not
# the CPU was halted.
total_ir() {
  local envset=$1 rom=$2 frames=$3 vgopt=${4:-} run out sha
  run=$(mktemp -d -p "$work")
  out="$run/cg.out"
  sha=$(sha1sum "$rom" | cut -d' ' -f1)
  (cd "$run" && env ${envset:+"$envset"} valgrind --tool=callgrind ${vgopt:+"$vgopt"} --callgrind-out-file="$out" \
    "$tova" --rom "$rom" --rom-sha1 "$sha" --frames "$frames" --uncapped --save "$run/s.sav" \
    > /dev/null 2> "$run/cg.err") || { cat "$run/cg.err" >&2; exit 1; }
  local total halted
  total=$(awk '/^(summary|totals):/ { print $2; exit }' "$out")
  halted=$(callgrind_annotate --tree=calling --inclusive=yes "$out" 2> /dev/null | awk '
    function n(s) { gsub(",", "", s); return s + 0 }
    /^ *[0-9,]+ .*\*  .*device_tick\.cpp:oxbow::runtime_run_halted_steps\(/ { in_h = 1; h += n($1); next }
    /\*  / { in_h = 0 }
    in_h && />   .*(draw_line_at_hblank|runtime_irq)/ { h -= n($1) }
    END { print h + 0 }')
  echo "$total $halted"
  rm -rf "$run"
}

fps() {
  local envset=$1 rom=$2 sha
  sha=$(sha1sum "$rom" | cut -d' ' -f1)
  env ${envset:+"$envset"} "$tova" --rom "$rom" --rom-sha1 "$sha" --frames "$fps_frames" --uncapped \
    --save "$work/f.sav" 2> /dev/null | sed -n 's/.*guest_fps=\([0-9.]*\).*/\1/p' | head -n 1
}

row() {
  local name=$1 envset=$2 rom=$3 a b
  a=$(total_ir "$envset" "$rom" "$short")
  b=$(total_ir "$envset" "$rom" "$long")
  rm -f "$work"/*.sav
  awk -v n="$name" -v a="$a" -v b="$b" -v f="$(fps "$envset" "$rom")" -v d=$((long - short)) \
    'BEGIN { split(a, x, " "); split(b, y, " "); t = y[1] - x[1]
             printf "%-26s %10.3f M/frame %10s fps  halted %5.2f %%\n", n, t / d / 1e6, f, t ? 100 * (y[2] - x[2]) / t : 0 }'
}

# cold_row <name> <rom>: frames 600 -> 1,200 of a first run, overlays on,
# each run from an empty cache in its own folder.
cold_row() {
  local name=$1 rom=$2 a b
  a=$(total_ir "OXBOW_HEAL_CACHE=cold-cache" "$rom" 600 --fair-sched=yes)
  b=$(total_ir "OXBOW_HEAL_CACHE=cold-cache" "$rom" 1200 --fair-sched=yes)
  rm -f "$work"/*.sav
  awk -v n="$name" -v a="$a" -v b="$b" \
    'BEGIN { split(a, x, " "); split(b, y, " "); t = y[1] - x[1]
             printf "%-26s %10.3f M/frame (frames 600 -> 1200 of a first run)\n", n, t / 600 / 1e6 }'
}

# warm_cache <rom>: a cache folder filled by ordinary runs of 6,000 frames
# until one ends with nothing queued, no finder run and no more functions
# native than the run before (at most 20): every function a run misses is
# then built (g++ takes a few hundred milliseconds a function, so short runs
# would leave the queue of a big game behind); its path. A run can end with
# nothing queued while the builds it took in still leave others to miss.
warm_cache() {
  local rom=$1 dir sha n report native last=-1
  dir="$work/cache-$(basename "$rom" .gba)"
  sha=$(sha1sum "$rom" | cut -d' ' -f1)
  for n in $(seq 1 20); do
    report=$(OXBOW_HEAL_CACHE="$dir" "$tova" --rom "$rom" --rom-sha1 "$sha" --frames 6000 --uncapped \
      --save "$work/w.sav" 2> /dev/null | grep '^self_heal_coverage=' || true)
    native=$(sed -n 's/.* healed_native=\([0-9]*\).*/\1/p' <<< "$report")
    if [[ $report == *" inflight=0 "* && $report == *" finder_runs=0" && $native == "$last" ]]; then
      echo "$dir"
      return
    fi
    last=$native
  done
  # The row would measure builds still landing: say so beside it.
  echo "bench: $(basename "$rom") is not warm after 20 runs: $report" >&2
  echo "$dir"
}

echo "host instructions per frame (frames $short -> $long under callgrind), fps over $fps_frames frames uncapped"
row "bench_cpu translated" "" "$roms/bench_cpu.gba"
row "bench_cpu interpreted" "OXBOW_FORCE_INTERP=1" "$roms/bench_cpu.gba"
# No translated program and no overlays: the interpreter bridge alone.
row "bench_cpu bridge" "OXBOW_SELFHEAL_ROVEZOILE=0" "$roms/bench_cpu_untranslated.gba"
# The default path: overlays on, warm from the cache.
row "bench_cpu overlays" "OXBOW_HEAL_CACHE=$(warm_cache "$roms/bench_cpu_untranslated.gba")" \
  "$roms/bench_cpu_untranslated.gba"
cold_row "bench_cpu overlays cold" "$roms/bench_cpu_untranslated.gba"
row "engine-like bridge" "OXBOW_SELFHEAL_ROVEZOILE=0" "$roms/engine_like_overlay.gba"
cold_row "engine-like overlays cold" "$roms/engine_like_overlay.gba"
row "engine-like overlays" "OXBOW_HEAL_CACHE=$(warm_cache "$roms/engine_like_overlay.gba")" \
  "$roms/engine_like_overlay.gba"
row "demo translated" "" "$roms/demo.gba"
# Shaped like a game others write: many small functions, its frame loop in
# IWRAM, 96 sprites with an object window and window 0, VBlankIntrWait.
row "game-shaped translated" "" "$roms/game_shaped.gba"
row "game-shaped interpreted" "OXBOW_FORCE_INTERP=1" "$roms/game_shaped.gba"
row "game-shaped bridge" "OXBOW_SELFHEAL_ROVEZOILE=0" "$roms/game_shaped_untranslated.gba"
row "game-shaped overlays" "OXBOW_HEAL_CACHE=$(warm_cache "$roms/game_shaped_untranslated.gba")" \
  "$roms/game_shaped_untranslated.gba"

# ppu_row <benchmark name>: instructions inside render_scanline per frame.
ppu_row() {
  local name=$1 out="$work/ppu.out"
  valgrind --tool=callgrind --callgrind-out-file="$out" --toggle-collect='gba::GbaPpu::render_scanline*' \
    "$ppu_bench" --benchmark_filter="^$name\$" --benchmark_min_time=0.05 > /dev/null 2> "$work/ppu.err" ||
    { cat "$work/ppu.err" >&2; exit 1; }
  callgrind_annotate --tree=caller --inclusive=yes "$out" 2> /dev/null | awk -v n="$name" '
    /< .*render_scene/ { c = $0; sub(/.*\(/, "", c); sub(/x\).*/, "", c); gsub(",", "", c); calls += c }
    /\*  .*GbaPpu::render_scanline/ { gsub(",", "", $1); ir = $1 }
    END { printf "%-26s %10.3f M/frame (%d lines measured)\n", n, ir / calls * 160 / 1e6, calls }'
}
echo "picture processor, instructions inside render_scanline per 160-line frame"
for scene in BM_BusyTextScene BM_LightTextScene BM_BusyAffineScene BM_BusyTextSceneWindows BM_BusyTextSceneNoWindows; do
  ppu_row "$scene"
done
