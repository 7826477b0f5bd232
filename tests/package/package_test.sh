#!/usr/bin/env bash
# Usage: package_test.sh BUILD_DIR
# Builds the Debian package, installs it with dpkg inside a private mount
# namespace (overlays over /usr, /var and /etc, so the host keeps nothing of
# it), and runs the installed programs from their installed paths.
set -euo pipefail
build=$(realpath "$1")

if [[ "${2:-}" != "--inside" ]]; then
  [[ $(id -u) -eq 0 ]] || { echo "skipped: needs root for a private mount namespace"; exit 0; }
  (cd "$build" && cpack -G DEB >/dev/null)
  exec unshare --mount "$0" "$1" --inside
fi

mount --make-rprivate /
scratch=$(mktemp -d)
mount -t tmpfs tmpfs "$scratch"
for dir in /usr /var /etc; do
  name=${dir#/}
  mkdir -p "$scratch/$name-upper" "$scratch/$name-work"
  mount -t overlay overlay -o "lowerdir=$dir,upperdir=$scratch/$name-upper,workdir=$scratch/$name-work" "$dir"
done

fail() { echo "FAIL: $*"; exit 1; }
package=$(ls "$build"/kivo_*.deb | head -n1)

dpkg-deb -f "$package" Depends | grep -q 'libgtk2.0-0' || fail "Depends lacks GTK+ 2: $(dpkg-deb -f "$package" Depends)"
dpkg-deb -f "$package" Depends | grep -q 'libxrandr2' || fail "Depends lacks libxrandr2"
dpkg-deb -f "$package" Depends | grep -q 'fonts-dejavu-core' || fail "Depends lacks the font kivo-verify draws with"
dpkg -i "$package" >/dev/null || fail "dpkg -i failed"

contents=$(dpkg -L kivo)
for file in /usr/bin/Kivo /usr/bin/txdat /usr/bin/kivo-verify /usr/share/man/man1/Kivo.1 \
  /usr/share/man/man1/txdat.1 /usr/share/man/man1/kivo-verify.1; do
  grep -qx "$file" <<<"$contents" || fail "package lacks $file"
done

expected=$'[Kivo] Kivo [4|9|16|25] <config_file>\n[Kivo]   ex: Kivo 4\n[Kivo]   ex: Kivo 4 /etc/tavrix/tavrix.dat'
status=0
usage=$(cd / && env -i PATH=/usr/bin:/bin Kivo) || status=$?
[[ $status -eq 0 ]] || fail "installed Kivo exited $status"
[[ "$usage" == "$expected" ]] || fail "installed Kivo printed: $usage"
[[ "$(command -v Kivo)" == /usr/bin/Kivo ]] || fail "Kivo is not found at /usr/bin"
[[ ! -e /etc/tavrix ]] || fail "the usage text must not touch /etc/tavrix"

/usr/bin/txdat --help | grep -q '^usage: txdat show' || fail "installed txdat --help"
/usr/bin/kivo-verify --help | grep -q '^usage: kivo-verify \[--points 5|9\]' || fail "installed kivo-verify --help"
man -l /usr/share/man/man1/Kivo.1 2>/dev/null | grep -q 'calibrate a touch screen' || \
  grep -q 'calibrate a touch screen' /usr/share/man/man1/Kivo.1 || fail "Kivo.1 is not the man page"
echo "package installs and runs: $(basename "$package")"
