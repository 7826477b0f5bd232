#!/usr/bin/env bash
# Usage: install_test.sh BUILD_DIR
# `cmake --install` with DESTDIR, under the prefixes /usr and /usr/local, each
# from a build configured for it (prefix_tree.sh): every path the menu
# entries, the kiosk rule, the polkit actions and the launcher's built-in
# strings name must be a file of that install, the actions must lie where
# polkitd reads them, and an install under another prefix than the
# configured one must stop before it writes anything.
set -euo pipefail
build=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
programs=(Kivo txdat kivo-verify kivo-calibrate tx-simdriver)
failed=0
fail() { echo "FAIL ($prefix): $*"; failed=1; }

scratch=$(mktemp -d /tmp/kivo-install.XXXXXX)
trap 'rm -rf "$scratch"' EXIT

# A path the install names: it must be a file under the install root.
installed() {
  local what=$1 path=$2
  [[ "$path" == /* ]] || { fail "$what names $path, not an absolute path"; return; }
  [[ -f "$dest$path" ]] || fail "$what names $path, which the install does not hold"
}

for prefix in /usr /usr/local; do
  tree=$("$here/prefix_tree.sh" "$build" "$prefix")
  dest=$scratch/${prefix//\//_}
  DESTDIR=$dest cmake --install "$tree" >"$scratch/install.log" 2>&1 ||
    { fail "cmake --install failed: $(tail -n 5 "$scratch/install.log")"; continue; }
  for program in "${programs[@]}"; do
    [[ -x "$dest$prefix/bin/$program" ]] || fail "$prefix/bin/$program is not installed"
  done
  # polkitd reads no action from /usr/local/share.
  actions=/usr/share/polkit-1/actions
  for action in org.kivo.calibrate org.kivo.undo; do
    [[ -f "$dest$actions/$action.policy" ]] || fail "$actions/$action.policy is not installed"
  done
  [[ $prefix == /usr || ! -e "$dest$prefix/share/polkit-1" ]] || fail "an action went to $prefix/share/polkit-1"

  # The entries' Exec lines, the actions' programs and the rule's command line.
  entries=("$dest$prefix"/share/applications/*.desktop "$dest$prefix"/share/doc/kivo/examples/*.desktop)
  ((${#entries[@]} == 3)) || fail "expected three desktop entries, found: ${entries[*]#"$dest"}"
  for entry in "${entries[@]}"; do
    exec_line=$(sed -n 's/^Exec=//p' "$entry")
    [[ -n "$exec_line" ]] || fail "${entry#"$dest"} has no Exec line"
    installed "${entry#"$dest"}" "${exec_line%% *}"
  done
  for action in org.kivo.calibrate org.kivo.undo; do
    path=$(sed -n 's|.*"org.freedesktop.policykit.exec.path">\([^<]*\)<.*|\1|p' "$dest$actions/$action.policy")
    installed "$action" "$path"
  done
  rule=$dest$prefix/share/doc/kivo/examples/50-kivo-kiosk.rules
  command_line=$(sed -n 's/.*lookup("command_line") == "\([^"]*\)".*/\1/p' "$rule")
  installed "the kiosk rule" "${command_line%% *}"
  [[ "${command_line%% *}" == "$prefix/bin/txdat" ]] || fail "the kiosk rule grants $command_line"

  # The launcher's own strings (its read-only data, not its debug information):
  # each path of a program of Kivo's must be this install's, and pkexec the system's.
  objcopy -O binary --only-section=.rodata "$dest$prefix/bin/kivo-calibrate" "$scratch/rodata"
  named=0
  while read -r path; do
    case "$path" in
      /usr/bin/pkexec) [[ -x "$path" ]] || fail "the launcher names $path, which this system lacks" ;;
      */Kivo | */txdat | */kivo-verify | */kivo-calibrate | */tx-simdriver)
        installed "the launcher" "$path"
        named=$((named + 1))
        ;;
    esac
  done < <(strings -n 4 "$scratch/rodata" | grep -o '/[^[:space:]]*')
  ((named >= 3)) || fail "the launcher names $named of Kivo's programs, not Kivo, kivo-verify and txdat"
  echo "$prefix: programs, entries, actions in $actions, the kiosk rule and the launcher's $named paths agree"
done

# An install under another prefix than the configured one stops at once.
prefix=/opt/elsewhere
dest=$scratch/elsewhere
if DESTDIR=$dest cmake --install "$tree" --prefix "$prefix" >"$scratch/install.log" 2>&1; then
  fail "an install under $prefix of a build for /usr/local went through"
elif ! tr -s ' \n' '  ' <"$scratch/install.log" | grep -q 'installs under /usr/local only, not /opt/elsewhere'; then
  fail "the refusal does not say why: $(cat "$scratch/install.log")"
fi
[[ ! -e "$dest" ]] || fail "the refused install wrote $(find "$dest" -type f | head -n 3)"
exit $failed
