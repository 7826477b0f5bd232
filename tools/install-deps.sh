#!/usr/bin/env bash
# Usage: tools/install-deps.sh run|test
# Installs the Debian packages Kivo needs to build and run ("run") or to build
# and pass its test suites ("test"). Only missing packages are installed.
set -euo pipefail

# gettext: msgfmt compiles and checks the translations (po/).
build_packages=(build-essential cmake pkg-config file libgtk2.0-dev libx11-dev libxrandr-dev libxi-dev gettext)
# The font kivo-verify's texts are drawn with on a minimal system.
run_packages=(fonts-dejavu-core)
# A display for the demo run when the machine has none.
demo_packages=(xvfb xdotool x11-utils x11-apps imagemagick util-linux xinput)
test_packages=(googletest libgtest-dev zlib1g-dev libxfixes-dev libxtst-dev xvfb xdotool openbox x11-utils strace
  x11-xserver-utils x11-apps imagemagick xserver-xorg-core xserver-xorg-video-dummy util-linux
  clang libclang-rt-14-dev llvm valgrind libc6-dbg python3 e2fsprogs mount locales
  lintian desktop-file-utils polkitd pkexec dbus-daemon
  weston xwayland)

# The locales the tests speak: the screen's rows run in German and French,
# and German writes numbers with a decimal comma.
test_locales=(de_DE.UTF-8 fr_FR.UTF-8)

case "${1:-}" in
  run) wanted=("${build_packages[@]}" "${run_packages[@]}" "${demo_packages[@]}") locales=() ;;
  test) wanted=("${build_packages[@]}" "${run_packages[@]}" "${test_packages[@]}") locales=("${test_locales[@]}") ;;
  *) echo "usage: $0 run|test" >&2; exit 2 ;;
esac
as_root=()
[[ $(id -u) -eq 0 ]] || as_root=(sudo)

missing=()
for package in "${wanted[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$package")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  "${as_root[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# A locale is generated from its line in /etc/locale.gen, so that an upgrade
# of the locales package, which generates them all anew, keeps it.
missing_locales=()
for name in "${locales[@]}"; do
  codeset=${name#*.}
  installed=${name%%.*}.$(tr -d - <<<"${codeset,,}")  # as locale -a names it: de_DE.utf8
  locale -a | grep -qx "$installed" || missing_locales+=("$name")
done
if ((${#missing_locales[@]})); then
  echo "Generating locales: ${missing_locales[*]}"
  for name in "${missing_locales[@]}"; do
    line="$name ${name#*.}"
    grep -qx "$line" /etc/locale.gen ||
      "${as_root[@]}" sed -i "s/^# *$line\$/$line/" /etc/locale.gen
    grep -qx "$line" /etc/locale.gen || echo "$line" | "${as_root[@]}" tee -a /etc/locale.gen >/dev/null
  done
  "${as_root[@]}" locale-gen
fi
