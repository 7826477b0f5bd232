#!/usr/bin/env bash
# Usage: package_test.sh BUILD_DIR
# Builds the two Debian packages (kivo, kivo-simdriver), judges them with
# lintian, installs them with dpkg inside a private mount namespace (overlays
# over /usr, /var, /etc and /run, so the host keeps nothing of them), runs the
# installed programs from their installed paths, validates the desktop entries
# and asks a private polkit daemon for the two actions the menu's launcher
# uses and for the kiosk rule it ships; on a private Xvfb the launcher, run as
# a desktop user with no authentication agent or with no polkit at all, says
# which in a dialog, and after a stored calibration it runs kivo-verify as
# that user and takes back what the check did not confirm.
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)

fail() { echo "FAIL: $*"; exit 1; }

if [[ "${2:-}" != "--inside" ]]; then
  [[ $(id -u) -eq 0 ]] || { echo "skipped: needs root for a private mount namespace"; exit 0; }
  # The packages install under /usr, so they are made from a build for /usr.
  build=$("$(dirname "$0")/prefix_tree.sh" "$1" /usr) || fail "no build for the prefix /usr"
  rm -f "$build"/kivo_*.deb "$build"/kivo-simdriver_*.deb
  made=$(cd "$build" && cpack -G DEB 2>&1) || fail "cpack failed: $made"
  exec unshare --mount "$0" "$build" --inside
fi
build=$(realpath "$1")

mount --make-rprivate /
scratch=$(mktemp -d)
mount -t tmpfs tmpfs "$scratch"
# /run too: the installed Kivo takes root's run lock there.
. "$(dirname "$(realpath "$0")")/../../tools/private-overlays.sh"
private_overlays /usr /var /etc /run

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
undo_policy=/usr/share/polkit-1/actions/org.kivo.undo.policy
examples=/usr/share/doc/kivo/examples
launcher=/usr/bin/kivo-calibrate
check_contents kivo /usr/bin/Kivo /usr/bin/txdat /usr/bin/kivo-verify "$launcher" /usr/share/man/man1/Kivo.1.gz \
  /usr/share/man/man1/kivo-calibrate.1.gz \
  /usr/share/man/man1/txdat.1.gz /usr/share/man/man1/kivo-verify.1.gz "$desktop" "$verify_desktop" \
  "$policy" "$undo_policy" "$examples/kivo-first-boot.desktop" "$examples/50-kivo-kiosk.rules" \
  "$examples/99-input-tavrix.conf" "$examples/kivo-health-check" \
  /usr/share/doc/kivo/copyright
# The translations, one catalogue per language of po/LINGUAS, and each
# language in the menu entries and the polkit actions (pkaction asks polkitd
# in no language, so the file itself is read).
languages=$(sed 's/#.*//; /^[[:space:]]*$/d' "$(dirname "$0")/../../po/LINGUAS")
for language in $languages; do
  check_contents kivo "/usr/share/locale/$language/LC_MESSAGES/kivo.mo"
  for entry in "$desktop" "$verify_desktop" "$examples/kivo-first-boot.desktop"; do
    for key in Name GenericName Comment; do
      grep -q "^$key\[$language\]=." "$entry" || fail "$entry has no $key[$language]"
    done
  done
  for action_file in "$policy" "$undo_policy"; do
    for element in description message; do
      grep -q "<$element xml:lang=\"$language\">" "$action_file" || fail "$action_file has no $element in $language"
    done
  done
done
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
# The installed programs find their translations; the usage line stays as scripts read it.
german_help=$(env -i LANG=C.UTF-8 LANGUAGE=de /usr/bin/kivo-verify --help)
grep -q '^usage: kivo-verify \[--points 5|9\]' <<<"$german_help" || fail "kivo-verify's usage line changed in German"
grep -q 'wie viele Kreuze' <<<"$german_help" || fail "installed kivo-verify finds no German: $german_help"
man -l /usr/share/man/man1/Kivo.1.gz 2>/dev/null | grep -q 'calibrate a touch screen' || \
  zgrep -q 'calibrate a touch screen' /usr/share/man/man1/Kivo.1.gz || fail "Kivo.1 is not the man page"

# The menu entry starts a 9-point calibration through pkexec.
if command -v desktop-file-validate >/dev/null; then
  findings=$(desktop-file-validate "$desktop" 2>&1) || fail "desktop-file-validate: $findings"
  [[ -z "$findings" ]] || fail "desktop-file-validate: $findings"
fi
# The menu entry starts the launcher by its absolute path, which the package holds.
grep -qx "Exec=$launcher" "$desktop" || fail "the desktop entry does not start $launcher: $(grep '^Exec=' "$desktop")"
[[ -x "$launcher" && ! -u "$launcher" ]] || fail "$launcher is not a plain executable"
"$launcher" --help | grep -q '^usage: kivo-calibrate' || fail "installed kivo-calibrate --help"
# The check after a calibration needs no root.
if command -v desktop-file-validate >/dev/null; then
  findings=$(desktop-file-validate "$verify_desktop" 2>&1) || fail "desktop-file-validate: $findings"
  [[ -z "$findings" ]] || fail "desktop-file-validate: $findings"
fi
grep -qx 'Exec=/usr/bin/kivo-verify' "$verify_desktop" || fail "the check's desktop entry does not start kivo-verify"
# The first-boot entry a kiosk image copies into /etc/xdg/autostart; not active as shipped.
if command -v desktop-file-validate >/dev/null; then
  findings=$(desktop-file-validate "$examples/kivo-first-boot.desktop" 2>&1) || fail "desktop-file-validate: $findings"
  [[ -z "$findings" ]] || fail "desktop-file-validate: $findings"
fi
grep -qx "Exec=$launcher --if-uncalibrated" "$examples/kivo-first-boot.desktop" || fail "the first-boot entry"
[[ ! -e /etc/xdg/autostart/kivo-first-boot.desktop ]] || fail "the first-boot entry is active as installed"
# The README shows the kiosk rule the package ships, line for line.
rule_in_readme=$(sed -n '/^polkit.addRule(function(action, subject) {$/,/^});$/p' "$repo/README.md")
[[ "$rule_in_readme" == "$(grep -v '^//' "$examples/50-kivo-kiosk.rules")" ]] ||
  fail "the README's kiosk rule is not the one the package ships"
# And the input snippet, as a reader copies it from either (in the README
# inside a list item, indented as its first line is).
indent=$(sed -n 's/^\( *\)Section "InputClass"$/\1/p' "$repo/README.md" | head -n 1)
snippet_in_readme=$(sed -n "/^$indent"'Section "InputClass"$/,/^'"$indent"'EndSection$/p' "$repo/README.md" |
  sed "s/^$indent//")
[[ "$snippet_in_readme" == "$(grep -v '^#' "$examples/99-input-tavrix.conf")" ]] ||
  fail "the README's input snippet is not the one the package ships"
sh -n "$examples/kivo-health-check" || fail "the health check is no shell script"

# A private Xvfb that any user may draw on; sets DISPLAY. -noreset: without
# it the server resets whenever its last client leaves, and drops a client
# that connected just then; each xdotool poll below is such a last client,
# and the launcher's toolkit, dropped so, ends without showing its dialog.
xvfb=""
start_xvfb() {
  [[ -n "$xvfb" ]] && return 0
  command -v Xvfb >/dev/null && command -v xdotool >/dev/null || return 1
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset -ac 3>"$scratch/display" >"$scratch/xvfb.log" 2>&1 &
  xvfb=$!
  for _ in $(seq 300); do
    [[ -s "$scratch/display" ]] && break
    sleep 0.05
  done
  [[ -s "$scratch/display" ]] || fail "Xvfb named no display: $(cat "$scratch/xvfb.log")"
  export DISPLAY=":$(head -n 1 "$scratch/display")"
}
stop_xvfb() { [[ -z "$xvfb" ]] || kill "$xvfb" 2>/dev/null || true; }
trap stop_xvfb EXIT

# The launcher as a desktop user (nobody) whose pkexec cannot get a yes: a
# dialog titled "Kivo" appears, and its words, which the launcher also writes
# after "kivo-calibrate: ", name the cause and the next step above pkexec's
# own line. setpriv, unlike runuser, starts the program itself, so its pid is
# the launcher's; setsid (which forks only for a group leader, and a
# background job here is none) leaves it without a controlling terminal, as
# from the menu: on one, pkexec would ask for the password there itself.
launcher_dialog() {
  local what=$1 words=$2 pkexec_line=$3
  start_xvfb || { echo "no Xvfb or xdotool: the launcher's dialog $what is not checked"; return 0; }
  setsid setpriv --reuid=nobody --regid=nogroup --clear-groups env -u DBUS_SYSTEM_BUS_ADDRESS DISPLAY="$DISPLAY" \
    "$launcher" >"$scratch/launcher.out" 2>&1 </dev/null &
  local pid=$! dialog="" ended=""
  for _ in $(seq 300); do
    dialog=$(xdotool search --all --onlyvisible --pid "$pid" --name '^Kivo$' 2>/dev/null | head -n 1) && [[ -n "$dialog" ]] && break
    if ! kill -0 "$pid" 2>/dev/null; then
      wait "$pid" && ended="; it ended with 0" || ended="; it ended with $?"
      break
    fi
    sleep 0.1
  done
  [[ -n "$dialog" ]] || fail "no dialog from the launcher $what$ended: $(cat "$scratch/launcher.out")"
  grep -qF "kivo-calibrate: $words" "$scratch/launcher.out" ||
    fail "the launcher $what did not say why: $(cat "$scratch/launcher.out")"
  grep -q "^$pkexec_line" "$scratch/launcher.out" ||
    fail "pkexec's own line is not beneath the words: $(cat "$scratch/launcher.out")"
  echo "launcher $what:"
  sed 's/^/  /' "$scratch/launcher.out"
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

# The kiosk rule as shipped, for a user of the group "kiosk" with no agent:
# Kivo and txdat's exact undo run as root, any other txdat command does not.
kiosk_rule() {
  local out status
  status=0
  out=$(setsid --wait setpriv --reuid=kivo-kiosk --regid=kiosk --init-groups \
    /usr/bin/pkexec /usr/bin/txdat undo 2>&1 </dev/null) || status=$?
  grep -q '^txdat: nothing to go back to: ' <<<"$out" || fail "the kiosk rule did not let txdat undo run ($status): $out"
  status=0
  out=$(setsid --wait setpriv --reuid=kivo-kiosk --regid=kiosk --init-groups \
    /usr/bin/pkexec /usr/bin/txdat show /etc/shadow 2>&1 </dev/null) || status=$?
  [[ $status -eq 127 ]] || fail "the kiosk rule let txdat show /etc/shadow run ($status): $out"
  status=0
  out=$(setsid --wait setpriv --reuid=kivo-kiosk --regid=kiosk --init-groups \
    /usr/bin/pkexec /usr/bin/Kivo --version 2>&1 </dev/null) || status=$?
  [[ $status -eq 0 && "$out" =~ ^Kivo\ [0-9] ]] || fail "the kiosk rule did not let Kivo run ($status): $out"
  echo "the kiosk rule grants Kivo and txdat undo, and refuses txdat show"
}

# pkexec finds the actions through polkitd, which a private system bus serves here.
action=org.kivo.calibrate
undo_action=org.kivo.undo
if command -v pkaction >/dev/null && [[ -x /usr/lib/polkit-1/polkitd ]] && command -v dbus-daemon >/dev/null; then
  mkdir -p /run/dbus
  mount -t tmpfs tmpfs /run/dbus
  # No bus at all yet: pkexec cannot reach polkit, which the dialog tells apart from a missing agent.
  launcher_dialog "without polkit" \
    "The calibration could not start. The polkit service, which gives this permission, is not running." \
    "Error getting authority: "
  # The shipped rule, for a kiosk user of its own.
  groupadd kiosk
  useradd --no-create-home --gid kiosk kivo-kiosk
  cp "$examples/50-kivo-kiosk.rules" /etc/polkit-1/rules.d/
  dbus-daemon --system --fork --print-pid >"$scratch/dbus.pid"
  /usr/lib/polkit-1/polkitd --no-debug >"$scratch/polkitd.log" 2>&1 &
  polkitd=$!
  described=""
  for _ in $(seq 150); do
    described=$(pkaction --action-id "$action" --verbose 2>&1) && break
    described=""
    sleep 0.1
  done
  undo_described=$(pkaction --action-id "$undo_action" --verbose 2>&1) || undo_described=""
  if [[ -n "$described" ]]; then
    launcher_dialog "without an agent" "The calibration could not start. No authentication agent runs" \
      "Error creating textual authentication agent: "
    kiosk_rule
  fi
  kill "$polkitd" "$(cat "$scratch/dbus.pid")" 2>/dev/null || true
  [[ -n "$described" ]] || fail "pkaction does not know $action: $(cat "$scratch/polkitd.log")"
  echo "pkaction --action-id $action:"
  echo "$described" | sed 's/^/  /'
  grep -q 'implicit active: *auth_admin$' <<<"$described" || fail "$action does not ask an administrator"
  grep -q 'org.freedesktop.policykit.exec.path -> /usr/bin/Kivo' <<<"$described" || fail "$action is not for /usr/bin/Kivo"
  grep -q 'org.freedesktop.policykit.exec.allow_gui -> true' <<<"$described" || fail "$action keeps no display"
  [[ -n "$undo_described" ]] || fail "pkaction does not know $undo_action"
  echo "pkaction --action-id $undo_action:"
  echo "$undo_described" | sed 's/^/  /'
  grep -q 'implicit active: *auth_admin_keep$' <<<"$undo_described" || fail "$undo_action is not auth_admin_keep"
  grep -q 'org.freedesktop.policykit.exec.path -> /usr/bin/txdat' <<<"$undo_described" ||
    fail "$undo_action is not for /usr/bin/txdat"
elif command -v xmllint >/dev/null && [[ -f /usr/share/polkit-1/policyconfig-1.dtd ]]; then
  for file in "$policy" "$undo_policy"; do
    xmllint --noout --dtdvalid /usr/share/polkit-1/policyconfig-1.dtd "$file" || fail "$file is not a polkit policy"
  done
else
  echo "neither polkit nor xmllint is installed: the polkit actions are not checked"
fi
# After a stored calibration the launcher runs kivo-verify as the desktop user
# and waits for it; a check that dies unconfirmed is taken back. A stand-in
# pkexec (in the throw-away /usr) says what Kivo and txdat undo say then.
if start_xvfb; then
  mv /usr/bin/pkexec "$scratch/pkexec.real" 2>/dev/null || true
  cat >/usr/bin/pkexec <<'STAND_IN'
#!/bin/sh
case "$1" in
  /usr/bin/Kivo) echo "[Kivo] calibration stored in /etc/tavrix/tavrix.dat" ;;
  /usr/bin/txdat) echo "/etc/tavrix/tavrix.dat: put back the record from /etc/tavrix/tavrix.dat.previous (136 bytes)" ;;
  *) exit 127 ;;
esac
STAND_IN
  chmod 0755 /usr/bin/pkexec
  setpriv --reuid=nobody --regid=nogroup --clear-groups env DISPLAY="$DISPLAY" "$launcher" >"$scratch/stored.out" 2>&1 &
  pid=$!
  verify=""
  for _ in $(seq 300); do
    verify=$(pgrep -P "$pid" -x kivo-verify) && break
    sleep 0.1
  done
  [[ -n "$verify" ]] || fail "the launcher started no kivo-verify of its own: $(cat "$scratch/stored.out")"
  [[ "$(stat -c %U "/proc/$verify")" == nobody ]] || fail "kivo-verify does not run as the desktop user"
  # A check stopped before its window is up gave no answer yet ("could not
  # run"); on a busy or sanitized run that start takes a while.
  for _ in $(seq 300); do
    xdotool search --all --onlyvisible --pid "$verify" >/dev/null 2>&1 && break
    sleep 0.1
  done
  kill "$verify"
  for _ in $(seq 300); do
    grep -q '^kivo-calibrate: The new calibration was taken back' "$scratch/stored.out" && break
    sleep 0.1
  done
  grep -q '^kivo-calibrate: The new calibration was taken back; the one from before is restored\. The check ended before the last cross\.' \
    "$scratch/stored.out" || fail "a check that died was not taken back: $(cat "$scratch/stored.out")"
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  echo "after a stored calibration the launcher ran kivo-verify as nobody, and took back what it did not confirm"
else
  echo "no Xvfb: the check after a calibration is not checked"
fi
echo "packages install and run: $(basename "$kivo_deb") $(basename "$sim_deb")"
