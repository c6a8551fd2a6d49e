#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the demo need.
# Idempotent: only packages that are missing are passed to apt-get.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  juce-modules-source juce-modules-source-data
  libasound2-dev libjack-jackd2-dev libfreetype-dev libfontconfig1-dev libx11-dev libxext-dev
  libxinerama-dev libxrandr-dev libxcursor-dev libxcomposite-dev libgl-dev
  libgtk-3-dev libcurl4-gnutls-dev libflac-dev libvorbis-dev libjpeg-dev libpng-dev zlib1g-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev libhwy-dev
  xvfb xauth
  # a small window manager and the X property tool, for the Standalone app's title bar test
  openbox x11-utils
  # a JACK server with a dummy driver, for the Standalone app's JACK test
  jackd2
  # a common LV2 neighbour: the host tests must find ours among other plug-ins
  mda-lv2
  clang-14 libclang-rt-14-dev llvm-14
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "All build dependencies are installed."
  exit 0
fi

echo "Installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
# Passed through sudo, which would otherwise drop it: the JACK server's package asks a question.
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get update -qq
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
