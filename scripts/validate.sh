#!/usr/bin/env bash
# Runs the plug-in validators on the built VST3 bundle: Steinberg's validator (standard and
# extensive suites) and pluginval at strictness 10 under a virtual display. Each is found through
# ZOLVA_VST3_VALIDATOR / ZOLVA_PLUGINVAL or in ../shared/tools/; one missing is named in one line
# and skipped, so a machine without them still passes. Any failed validation fails the run.
# Usage: scripts/validate.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir="${1:-${ZOLVA_BUILD_DIR:-build}}"
bundle="$build_dir/TolmZolva_artefacts/Release/VST3/Tolm Zolva 1.1.0.vst3"
shared_tools="$(cd .. && pwd)/shared/tools"
logs="$build_dir/validation"
mkdir -p "$logs"

if [ ! -d "$bundle" ]; then
  echo "validate: no VST3 bundle at $bundle" >&2
  exit 1
fi

find_tool() {
  local from_env="$1" name="$2"
  if [ -n "$from_env" ]; then
    [ -x "$from_env" ] && echo "$from_env"
    return 0
  fi
  [ -x "$shared_tools/$name" ] && echo "$shared_tools/$name"
  return 0
}

virtual_display=()
if [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null 2>&1; then
  virtual_display=(xvfb-run -a)
fi

status=0

vst3_validator="$(find_tool "${ZOLVA_VST3_VALIDATOR:-}" vst3-validator)"
if [ -z "$vst3_validator" ]; then
  echo "validate: Steinberg's VST3 validator not found (set ZOLVA_VST3_VALIDATOR); skipped."
else
  for suite in standard extensive; do
    flags=()
    [ "$suite" = extensive ] && flags=(-e)
    log="$logs/vst3-validator-$suite.log"
    if "$vst3_validator" "${flags[@]}" "$bundle" >"$log" 2>&1; then result=passed; else result=FAILED; status=1; fi
    # The validator ends with its own tally: "Result: N tests passed, M tests failed".
    tally="$(grep -E "tests? passed" "$log" | tail -1 | sed 's/^[^0-9]*//')"
    echo "validate: VST3 validator ($suite) $result: ${tally:-no tally} (log: $log)"
    [ "$result" = passed ] || grep -E "\[(Failed|Error)\]|FAILED" "$log" | head -20 || true
  done
fi

pluginval="$(find_tool "${ZOLVA_PLUGINVAL:-}" pluginval)"
if [ -z "$pluginval" ]; then
  echo "validate: pluginval not found (set ZOLVA_PLUGINVAL); skipped."
else
  log="$logs/pluginval.log"
  if "${virtual_display[@]}" "$pluginval" --strictness-level 10 --timeout-ms 600000 --validate "$bundle" >"$log" 2>&1 \
      && tail -5 "$log" | grep -q "SUCCESS"; then
    result=passed
  else
    result=FAILED
    status=1
  fi
  tests="$(grep -c "^Starting tests in:" "$log" || true)"
  echo "validate: pluginval (strictness 10) $result: $tests test groups passed (log: $log)"
  [ "$result" = passed ] || grep -iE "FAILED|!!!" "$log" | head -20 || true
fi

exit "$status"
