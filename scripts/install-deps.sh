#!/usr/bin/env bash
# Installs every Debian 12 package the build, tests, benchmarks and fuzzers need.
# Idempotent and quiet when everything is present.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config git python3
  clang-14 libclang-rt-14-dev lld-14
  libgtest-dev libgmock-dev libbenchmark-dev
  libfmt-dev
  libzstd-dev zstd
  flatbuffers-compiler libflatbuffers-dev
  librust-blake3-dev b3sum
  libtbb-dev
  nlohmann-json3-dev libtomlplusplus-dev
  libspng-dev libturbojpeg0-dev libjpeg62-turbo-dev libstb-dev
  libicu-dev
  zlib1g-dev libdeflate-dev liblz4-dev liblzma-dev libssl-dev
  python3-pil python3-numpy python3-shapely xz-utils
  libsquish-dev libnvtt-dev libqhull-dev libmeshoptimizer-dev
  libvulkan-dev glslang-tools spirv-tools mesa-vulkan-drivers vulkan-validationlayers vulkan-tools
  libimgui-dev libglfw3-dev xvfb fonts-dejavu-core xdotool imagemagick libdbus-1-dev dbus
  openarena-088-data openarena-085-data openarena-081-maps openarena-081-textures
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
echo "installing: ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
