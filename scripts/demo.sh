#!/usr/bin/env bash
# Builds the plug-in, installs the VST3 into ~/.vst3 and renders a demo through it.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh

build_dir="${ZOLVA_BUILD_DIR:-build}"
jobs="$(nproc 2>/dev/null || echo 2)"
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release
cmake --build "$build_dir" --target TolmZolva_VST3 TolmZolva_Standalone zolva-render -j "$jobs"

bundle="$build_dir/TolmZolva_artefacts/Release/VST3/Tolm Zolva 1.1.0.vst3"
mkdir -p "$HOME/.vst3"
rm -rf "$HOME/.vst3/Tolm Zolva 1.1.0.vst3"
cp -R "$bundle" "$HOME/.vst3/"
echo "Installed $HOME/.vst3/Tolm Zolva 1.1.0.vst3"

"$build_dir/tools/zolva-render" --module "$HOME/.vst3/Tolm Zolva 1.1.0.vst3" --out "${ZOLVA_DEMO_OUT:-$PWD/zolva-demo.wav}" "$@"
