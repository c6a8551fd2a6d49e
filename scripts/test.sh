#!/usr/bin/env bash
# Builds everything and runs every test: unit, processor, reliability and the built VST3 through
# a host, then the plug-in validators on the VST3 (scripts/validate.sh); then the unit,
# processor, concurrency and fuzz tests again under AddressSanitizer with
# UndefinedBehaviorSanitizer, and the concurrency test under ThreadSanitizer.
# ZOLVA_SANITIZERS=0 skips the two sanitizer trees (a quick local run).
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh

# The all-targets tests name the instruction sets they ran and the compiled ones this CPU
# cannot run; ctest keeps passing tests' output in its log only, so show those lines here.
report_instruction_sets() {
  grep -h "^instruction sets checked" "$1/Testing/Temporary/LastTest.log" 2>/dev/null | sort -u || true
}

build_dir="${ZOLVA_BUILD_DIR:-build}"
jobs="$(nproc 2>/dev/null || echo 2)"
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release
cmake --build "$build_dir" -j "$jobs"

# Editor checks need a display; give them a virtual one when there is none.
run=()
if [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null 2>&1; then
  run=(xvfb-run -a)
fi
"${run[@]}" ctest --test-dir "$build_dir" --output-on-failure
report_instruction_sets "$build_dir"

# The host-facing checks from outside: the VST3 validator and pluginval, where they are found.
./scripts/validate.sh "$build_dir"

if [ "${ZOLVA_SANITIZERS:-1}" = 0 ]; then
  exit 0
fi

# Both sanitizer trees build only the targets they run; -O2 keeps the DSP tests quick enough.
sanitized=(-DZOLVA_BUILD_BENCHMARKS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG")

# AddressSanitizer + UndefinedBehaviorSanitizer. With clang's libFuzzer the fuzz targets run
# for a few seconds each over the kept corpus; without it they replay the corpus under GCC.
asan_dir="${ZOLVA_ASAN_BUILD_DIR:-build-asan}"
asan_config=(-DZOLVA_SANITIZE=ON "-DCMAKE_CXX_FLAGS=-fno-sanitize-recover=undefined" "-DCMAKE_C_FLAGS=-fno-sanitize-recover=undefined")
fuzz_suffix=_replay
if command -v clang++-14 >/dev/null 2>&1 && [ -f "$(clang++-14 -print-runtime-dir)/libclang_rt.fuzzer-x86_64.a" ]; then
  asan_config+=(-DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 -DZOLVA_FUZZ=ON)
  fuzz_suffix=
else
  echo "clang-14 with libFuzzer not found: the fuzz targets replay their corpus under GCC instead."
  asan_config+=(-DZOLVA_FUZZ=OFF)
fi
cmake -S . -B "$asan_dir" "${sanitized[@]}" "${asan_config[@]}"
cmake --build "$asan_dir" -j "$jobs" --target zolva_unit_tests zolva_processor_tests zolva_concurrency_tests \
  "zolva_fuzz_state$fuzz_suffix" "zolva_fuzz_preset$fuzz_suffix" "zolva_fuzz_processor$fuzz_suffix"
ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}" \
UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}" \
  "${run[@]}" ctest --test-dir "$asan_dir" --output-on-failure -R '^(unit|processor|concurrency|fuzz-.*)$'
report_instruction_sets "$asan_dir"

# ThreadSanitizer: the audio thread against the message thread.
tsan_dir="${ZOLVA_TSAN_BUILD_DIR:-build-tsan}"
cmake -S . -B "$tsan_dir" "${sanitized[@]}" \
  "-DCMAKE_CXX_FLAGS=-fsanitize=thread" "-DCMAKE_C_FLAGS=-fsanitize=thread" "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread"
cmake --build "$tsan_dir" -j "$jobs" --target zolva_concurrency_tests
TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}" \
  "${run[@]}" ctest --test-dir "$tsan_dir" --output-on-failure -R '^concurrency$'
