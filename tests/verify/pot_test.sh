#!/usr/bin/env bash
# Usage: pot_test.sh     Fails when po/kivo.pot lacks a text marked for
# translation, or holds one the sources no longer have.
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
fresh=$(mktemp)
trap 'rm -f "$fresh"' EXIT
"$repo/po/update-pot.sh" "$fresh"
texts() { msgcat --no-location --sort-output "$1" | sed '1,/^$/d'; }
diff <(texts "$repo/po/kivo.pot") <(texts "$fresh") ||
  { echo "po/kivo.pot is out of date: run po/update-pot.sh"; exit 1; }
