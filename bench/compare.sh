#!/usr/bin/env bash
# Compares this tree's engine with the engine of commit REV, side by side in one run:
#   bench/compare.sh REV [--seconds S] [--repeat K] [--cpu N] [--no-residual] [--no-speed]
# Builds REV's engine library in its own tree, builds the same drivers (bench/Workloads*,
# bench/Residual.cpp) against both libraries, then
#  - prints the residual of every factory preset (chord and sequence, 48 and 96 kHz) of this
#    engine against REV's, and fails above -90 dB;
#  - runs the tracked workloads alternately, old then new, pinned to one core with taskset,
#    K times, and prints the best real-time factor of each and the ratio new/old, and the
#    reset block cost (costliest block around a CC 120 against an ordinary block) and the wake
#    block cost (costliest block of a chord after a long silence against an ordinary block),
#    and the seconds from one short note's start to the sleep, for a few presets.
#  ZOLVA_JOBS caps the parallel build jobs (default: every core).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

rev="${1:?usage: bench/compare.sh REV [--seconds S] [--repeat K] [--cpu N] [--no-residual] [--no-speed]}"
shift
seconds=4 repeat=5 cpu=$(( $(nproc) - 1 )) residual=1 speed=1
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds="$2"; shift 2 ;;
    --repeat) repeat="$2"; shift 2 ;;
    --cpu) cpu="$2"; shift 2 ;;
    --no-residual) residual=0; shift ;;
    --no-speed) speed=0; shift ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done

sha="$(git rev-parse --short "$rev")"
work="${ZOLVA_COMPARE_DIR:-$root/build-compare}"
build_dir="${ZOLVA_BUILD_DIR:-build}"
jobs="${ZOLVA_JOBS:-$(nproc 2>/dev/null || echo 2)}"
mkdir -p "$work"

# The old engine, built by its own commit's build files.
old_src="$work/src-$sha"
if [ ! -d "$old_src" ]; then
  mkdir -p "$old_src"
  git archive "$rev" | tar -x -C "$old_src"
fi
cmake -S "$old_src" -B "$work/build-$sha" -DCMAKE_BUILD_TYPE=Release -DZOLVA_BUILD_TESTS=OFF -DZOLVA_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$work/build-$sha" -j "$jobs" --target zolva_dsp >/dev/null

# This tree's engine.
[ -f "$build_dir/CMakeCache.txt" ] || cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build_dir" -j "$jobs" --target zolva_dsp >/dev/null

drivers() { # name lib source
  cmake -S bench/compare -B "$work/drivers-$1" -DCMAKE_BUILD_TYPE=Release \
    "-DZOLVA_DSP_LIB=$2" "-DZOLVA_DSP_SOURCE=$3" >/dev/null
  cmake --build "$work/drivers-$1" -j "$jobs" >/dev/null
}
drivers old "$work/build-$sha/libzolva_dsp.a" "$old_src/source"
drivers new "$root/$build_dir/libzolva_dsp.a" "$root/source"
old="$work/drivers-old" new="$work/drivers-new"

status=0
if [ "$residual" = 1 ]; then
  echo "== residual against $sha (every factory preset, chord and sequence)"
  for rate in 48000 96000; do
    "$old/zolva_residual" --emit "$rate" | "$new/zolva_residual" --compare "$rate" | tail -n 6 || status=1
  done
fi

if [ "$speed" = 1 ]; then
  echo "== speed against $sha: best of $repeat, ${seconds} s of audio each, pinned to CPU $cpu"
  out_old="$work/speed-old.txt" out_new="$work/speed-new.txt"
  : >"$out_old"; : >"$out_new"
  for _ in $(seq "$repeat"); do
    taskset -c "$cpu" "$old/zolva_workloads" "$seconds" >>"$out_old"
    taskset -c "$cpu" "$new/zolva_workloads" "$seconds" >>"$out_new"
  done
  awk -F'|' '
    FNR == 1 { file++ }
    /^rt / { if ($2 > best[file, $1]) best[file, $1] = $2; if (!($1 in seen)) { seen[$1] = 1; keys[++nk] = $1 } }
    /^(reset|wake) / { split($2, v, " ");
                for (i = 1; i <= 3; i++) if (!((file, $1, i) in rs) || v[i] < rs[file, $1, i]) rs[file, $1, i] = v[i];
                if (!($1 in rseen)) { rseen[$1] = 1; resets[++nr] = $1 } }
    /^asleep / { split($1, p, " "); slept[file, p[2]] = $2; if (!(p[2] in aseen)) { aseen[p[2]] = 1; presets[++na] = p[2] } }
    END {
      printf "%-28s %10s %10s %8s\n", "workload (x real time)", "old", "new", "ratio"
      for (k = 1; k <= nk; k++) { key = keys[k]; label = substr(key, 4)
        printf "%-28s %10.2f %10.2f %7.2fx\n", label, best[1, key], best[2, key], best[2, key] / best[1, key] }
      printf "\n%-28s %10s %10s %10s %8s\n", "reset or wake (64 samples)", "ordinary", "first", "worst", "ratio"
      for (k = 1; k <= nr; k++) { key = resets[k]
        for (f = 1; f <= 2; f++)
          printf "%-28s %8.1fus %8.1fus %8.1fus %7.2fx\n", (f == 1 ? "old " : "new ") key " Hz",
                 rs[f, key, 1], rs[f, key, 2], rs[f, key, 3], rs[f, key, 2] / rs[f, key, 1] }
      if (na > 0) printf "\n%-28s %10s %10s\n", "asleep after one 0.3 s note", "old", "new"
      for (k = 1; k <= na; k++) { key = presets[k]
        printf "%-28s %9.2fs %9.2fs\n", "preset " key, slept[1, key], slept[2, key] }
    }' "$out_old" "$out_new"
fi
exit "$status"
