#!/usr/bin/env bash
# Usage: package_test.sh BUILD_DIR
# Builds the two Debian packages (kivo, kivo-simdriver), judges them with
# lintian, installs them with dpkg inside a private mount namespace (overlays
# over /usr, /var and /etc, so the host keeps nothing of them), runs the
# installed programs from their installed paths, validates the desktop entry
# and asks a private polkit daemon for the action the entry starts.
set -euo pipefail
build=$(realpath "$1")

fail() { echo "FAIL: $*"; exit 1; }

if [[ "${2:-}" != "--inside" ]]; then
  [[ $(id -u) -eq 0 ]] || { echo "skipped: needs root for a private mount namespace"; exit 0; }
  rm -f "$build"/kivo_*.deb "$build"/kivo-simdriver_*.deb
  made=$(cd "$build" && cpack -G DEB 2>&1) || fail "cpack failed: $made"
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

kivo_deb=$(ls "$build"/kivo_*.deb)
sim_deb=$(ls "$build"/kivo-simdriver_*.deb)

# lintian as a maintainer runs it: every tag shown, none an error.
if command -v lintian >/dev/null; then
  # As nobody, who may not read the build tree: lintian asks not to be run as root.
  mkdir -m 0755 "$scratch/debs"
  cp "$kivo_deb" "$sim_deb" "$scratch/debs/"
  chmod 0755 "$scratch"
  verdict=$(cd "$scratch/debs" && runuser -u nobody -- lintian --display-info --show-overrides \
    "$(basename "$kivo_deb")" "$(basename "$sim_deb")" 2>&1) || true
  echo "lintian:"
  echo "${verdict:-(no tags)}" | sed 's/^/  /'
  ! grep -q '^E: ' <<<"$verdict" || fail "lintian reports errors"
else
  echo "lintian is not installed: the packages are not judged"
fi

kivo_depends=$(dpkg-deb -f "$kivo_deb" Depends)
grep -q 'libgtk2.0-0' <<<"$kivo_depends" || fail "kivo's Depends lacks GTK+ 2: $kivo_depends"
grep -q 'libxrandr2' <<<"$kivo_depends" || fail "kivo's Depends lacks libxrandr2"
grep -q 'fonts-dejavu-core' <<<"$kivo_depends" || fail "kivo's Depends lacks the font kivo-verify draws with"
dpkg -i "$kivo_deb" "$sim_deb" >/dev/null || fail "dpkg -i failed"

# What each package holds, and that the kiosk's package holds no simulator.
check_contents() {
  local package=$1; shift
  local contents file
  contents=$(dpkg -L "$package")
  for file in "$@"; do
    grep -qx "$file" <<<"$contents" || fail "$package lacks $file"
  done
}
desktop=/usr/share/applications/kivo.desktop
verify_desktop=/usr/share/applications/kivo-verify.desktop
policy=/usr/share/polkit-1/actions/org.kivo.calibrate.policy
check_contents kivo /usr/bin/Kivo /usr/bin/txdat /usr/bin/kivo-verify /usr/share/man/man1/Kivo.1.gz \
  /usr/share/man/man1/txdat.1.gz /usr/share/man/man1/kivo-verify.1.gz "$desktop" "$verify_desktop" \
  "$policy" /usr/share/doc/kivo/copyright
check_contents kivo-simdriver /usr/bin/tx-simdriver /usr/share/man/man1/tx-simdriver.1.gz \
  /usr/share/doc/kivo-simdriver/copyright
! dpkg -L kivo | grep -q simdriver || fail "the kivo package carries the simulator"

expected=$'[Kivo] Kivo [4|9|16|25] <config_file>\n[Kivo]   ex: Kivo 4\n[Kivo]   ex: Kivo 4 /etc/tavrix/tavrix.dat'
for args in "" "--help"; do
  status=0
  # shellcheck disable=SC2086 # the empty set of arguments is meant
  usage=$(cd / && env -i PATH=/usr/bin:/bin Kivo $args) || status=$?
  [[ $status -eq 0 ]] || fail "installed Kivo $args exited $status"
  # --help goes on with the options after the usage text.
  [[ "$usage" == "$expected" || ( -n "$args" && "$usage" == "$expected"$'\n'*--version* ) ]] ||
    fail "installed Kivo $args printed: $usage"
done
[[ "$(cd / && env -i /usr/bin/Kivo --version)" =~ ^Kivo\ [0-9] ]] || fail "installed Kivo --version"
[[ "$(command -v Kivo)" == /usr/bin/Kivo ]] || fail "Kivo is not found at /usr/bin"
[[ ! -e /etc/tavrix ]] || fail "the usage text must not touch /etc/tavrix"

/usr/bin/txdat --help | grep -q '^usage: txdat show' || fail "installed txdat --help"
/usr/bin/tx-simdriver --help | grep -q '^usage: tx-simdriver' || fail "installed tx-simdriver --help"
/usr/bin/kivo-verify --help | grep -q '^usage: kivo-verify \[--points 5|9\]' || fail "installed kivo-verify --help"
man -l /usr/share/man/man1/Kivo.1.gz 2>/dev/null | grep -q 'calibrate a touch screen' || \
  zgrep -q 'calibrate a touch screen' /usr/share/man/man1/Kivo.1.gz || fail "Kivo.1 is not the man page"

# The menu entry starts a 9-point calibration through pkexec.
if command -v desktop-file-validate >/dev/null; then
  findings=$(desktop-file-validate "$desktop" 2>&1) || fail "desktop-file-validate: $findings"
  [[ -z "$findings" ]] || fail "desktop-file-validate: $findings"
fi
# By absolute paths: the session's PATH (~/.local/bin first, say) chooses nothing that runs as root.
grep -qx 'Exec=/usr/bin/pkexec /usr/bin/Kivo 9' "$desktop" || fail "the desktop entry does not start pkexec Kivo 9"
# The check after a calibration needs no root.
if command -v desktop-file-validate >/dev/null; then
  findings=$(desktop-file-validate "$verify_desktop" 2>&1) || fail "desktop-file-validate: $findings"
  [[ -z "$findings" ]] || fail "desktop-file-validate: $findings"
fi
grep -qx 'Exec=/usr/bin/kivo-verify' "$verify_desktop" || fail "the check's desktop entry does not start kivo-verify"

# pkexec finds the action through polkitd, which a private system bus serves here.
action=org.kivo.calibrate
if command -v pkaction >/dev/null && [[ -x /usr/lib/polkit-1/polkitd ]] && command -v dbus-daemon >/dev/null; then
  mkdir -p /run/dbus
  mount -t tmpfs tmpfs /run/dbus
  dbus-daemon --system --fork --print-pid >"$scratch/dbus.pid"
  /usr/lib/polkit-1/polkitd --no-debug >"$scratch/polkitd.log" 2>&1 &
  polkitd=$!
  described=""
  for _ in $(seq 50); do
    described=$(pkaction --action-id "$action" --verbose 2>&1) && break
    described=""
    sleep 0.1
  done
  kill "$polkitd" "$(cat "$scratch/dbus.pid")" 2>/dev/null || true
  [[ -n "$described" ]] || fail "pkaction does not know $action: $(cat "$scratch/polkitd.log")"
  echo "pkaction --action-id $action:"
  echo "$described" | sed 's/^/  /'
  grep -q 'implicit active: *auth_admin$' <<<"$described" || fail "$action does not ask an administrator"
  grep -q 'org.freedesktop.policykit.exec.path -> /usr/bin/Kivo' <<<"$described" || fail "$action is not for /usr/bin/Kivo"
  grep -q 'org.freedesktop.policykit.exec.allow_gui -> true' <<<"$described" || fail "$action keeps no display"
elif command -v xmllint >/dev/null && [[ -f /usr/share/polkit-1/policyconfig-1.dtd ]]; then
  xmllint --noout --dtdvalid /usr/share/polkit-1/policyconfig-1.dtd "$policy" || fail "$policy is not a polkit policy"
else
  echo "neither polkit nor xmllint is installed: the polkit action is not checked"
fi
echo "packages install and run: $(basename "$kivo_deb") $(basename "$sim_deb")"
