#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the test cartridges need.
# Idempotent: does nothing when everything is present; runs apt-get update at most once.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config git
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  gcc-arm-none-eabi binutils-arm-none-eabi libnewlib-arm-none-eabi
  libsdl2-dev zlib1g-dev python3 tcc
  xvfb imagemagick xdotool x11-utils
  fonts-lato dpkg-dev libgl-dev libgl1-mesa-dri faketime libstb-dev zenity
  ffmpeg
  vde2 vde-wirefilter nftables coturn miniupnpd-nftables miniupnpc
  python3-websockets libnice-dev
  libcurl4-openssl-dev libsodium-dev libarchive-dev openssl
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi

# Dear ImGui 1.90.1 is compiled from Debian's source package (trixie's
# imgui 1.90.1+ds-1), unpacked into a cache outside the tree (CMake's
# TOVA_IMGUI_DIR points at it). A private apt state holds the one deb-src
# line, so the machine's own package sources are left as they are.
IMGUI_VERSION="1.90.1+ds-1"
IMGUI_CACHE="${TOVA_IMGUI_CACHE:-/var/cache/tova/imgui-1.90.1}"
fetch_imgui() {
  [ -f "$IMGUI_CACHE/src/imgui.cpp" ] && return 0
  local apt_dir="$IMGUI_CACHE/apt"
  $SUDO mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
  echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian trixie main" |
    $SUDO tee "$apt_dir/sources.list" >/dev/null
  local opts=(-o "Dir::Etc::SourceList=$apt_dir/sources.list" -o Dir::Etc::SourceParts=/dev/null
              -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache")
  $SUDO apt-get "${opts[@]}" update -q >&2
  (cd "$IMGUI_CACHE" && $SUDO apt-get "${opts[@]}" source -q --download-only "imgui=$IMGUI_VERSION" >&2 &&
    $SUDO dpkg-source -x --no-check imgui_*.dsc src >&2)
}

if [ ${#missing[@]} -eq 0 ]; then
  fetch_imgui
  exit 0
fi

echo "deps: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q >&2
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}" >&2
fetch_imgui
