#!/usr/bin/env bash
# Builds the plug-in, installs it for this user (VST3 into ~/.vst3, LV2 into ~/.lv2) and
# renders previews of one factory preset per category through the installed VST3.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh

build_dir="${ZOLVA_BUILD_DIR:-build}"
jobs="$(nproc 2>/dev/null || echo 2)"
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release
cmake --build "$build_dir" --target TolmZolva_VST3 TolmZolva_LV2 TolmZolva_Standalone zolva-render -j "$jobs"

artefacts="$build_dir/TolmZolva_artefacts/Release"
install_bundle() {
  local from="$1" to_dir="$2"
  mkdir -p "$to_dir"
  rm -rf "$to_dir/$(basename "$from")"
  cp -R "$from" "$to_dir/"
  echo "Installed $to_dir/$(basename "$from")"
}
install_bundle "$artefacts/VST3/Tolm Zolva 1.1.0.vst3" "$HOME/.vst3"
install_bundle "$artefacts/LV2/Tolm Zolva 1.1.0.lv2" "$HOME/.lv2"
echo "Standalone app: $artefacts/Standalone/Tolm Zolva 1.1.0"

previews="${ZOLVA_PREVIEW_DIR:-$PWD/previews}"
mkdir -p "$previews"
render="$build_dir/tools/zolva-render"
module="$HOME/.vst3/Tolm Zolva 1.1.0.vst3"
echo "Rendering previews into $previews"
"$render" --module "$module" --preset "Submerged" --phrase bass --tail --out "$previews/Submerged (Deep Bass).wav"
"$render" --module "$module" --preset "Razor Relay" --phrase arp --tail --out "$previews/Razor Relay (Industrial).wav"
"$render" --module "$module" --preset "Quantum Pollen" --phrase arp --tail --out "$previews/Quantum Pollen (Psychedelic).wav"
"$render" --module "$module" --preset "Hadal Bloom" --phrase pad --tail --out "$previews/Hadal Bloom (Atmospheres).wav"
"$render" --module "$module" --preset "Pearl Circuit" --phrase arp --tail --out "$previews/Pearl Circuit (Plucks & Sequences).wav"
echo "Previews are in $previews"
