#!/usr/bin/env bash
# Usage: tools/install-deps.sh run|test
# Installs the Debian packages Kivo needs to build and run ("run") or to build
# and pass its test suites ("test"). Only missing packages are installed.
set -euo pipefail

build_packages=(build-essential cmake pkg-config file libgtk2.0-dev libx11-dev libxrandr-dev libxi-dev)
# The font kivo-verify's texts are drawn with on a minimal system.
run_packages=(fonts-dejavu-core)
# A display for the demo run when the machine has none.
demo_packages=(xvfb xdotool x11-utils x11-apps imagemagick util-linux xinput)
test_packages=(googletest libgtest-dev zlib1g-dev libxfixes-dev libxtst-dev xvfb xdotool openbox x11-utils strace
  x11-xserver-utils x11-apps imagemagick xserver-xorg-core xserver-xorg-video-dummy util-linux
  clang libclang-rt-14-dev llvm valgrind libc6-dbg python3 gettext e2fsprogs mount
  lintian desktop-file-utils polkitd pkexec dbus-daemon
  weston xwayland)

case "${1:-}" in
  run) wanted=("${build_packages[@]}" "${run_packages[@]}" "${demo_packages[@]}") ;;
  test) wanted=("${build_packages[@]}" "${run_packages[@]}" "${test_packages[@]}") ;;
  *) echo "usage: $0 run|test" >&2; exit 2 ;;
esac

missing=()
for package in "${wanted[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$package")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  as_root=()
  [[ $(id -u) -eq 0 ]] || as_root=(sudo)
  "${as_root[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
