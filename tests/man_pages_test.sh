#!/usr/bin/env bash
# Usage: man_pages_test.sh BUILD_DIR     Fails when a man page leaves out an
# option that its program's --help names, or a SEE ALSO of the programs it goes with.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build=$1
failed=0
# Every --option of a help text, as roff writes it in the page: \-\-name.
check_options() {
  local page=$1 help=$2 option
  for option in $(grep -o -- '--[a-z][a-z-]*' <<<"$help" | sort -u); do
    grep -qF -- "${option//-/\\-}" "$repo/man/$page.1" ||
      { echo "man/$page.1 does not name $option"; failed=1; }
  done
}
txdat_help=$("$build/txdat" --help)
# The commands as the usage lines name them, so a new one is checked too.
for command in $(sed -n 's/^\(usage:\| *\) txdat \([a-z][a-z]*\).*/\2/p' <<<"$txdat_help"); do
  txdat_help+=$'\n'$("$build/txdat" "$command" --help)
done
check_options txdat "$txdat_help"
check_options kivo-verify "$("$build/kivo-verify" --help)"
check_options tx-simdriver "$("$build/tx-simdriver" --help)"
check_options kivo-calibrate "$("$build/kivo-calibrate" --help)"
# The page's SEE ALSO names each of the others, as roff writes the name.
check_see_also() {
  local page=$1 other see_also
  shift
  see_also=$(sed -n '/^\.SH SEE ALSO/,/^\.SH/p' "$repo/man/$page.1")
  for other in "$@"; do
    [[ $other == "$page" ]] && continue
    grep -qF -- ".BR ${other//-/\\-} (1)" <<<"$see_also" ||
      { echo "man/$page.1: SEE ALSO does not name $other"; failed=1; }
  done
}
for page in Kivo txdat kivo-verify tx-simdriver; do
  check_see_also "$page" Kivo txdat kivo-verify tx-simdriver
done
# The menu's launcher names the three programs it runs.
check_see_also kivo-calibrate Kivo txdat kivo-verify
exit $failed
