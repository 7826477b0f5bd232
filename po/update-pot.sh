#!/usr/bin/env bash
# Usage: po/update-pot.sh [OUTPUT]     (default: po/kivo.pot)
# Extracts the translatable texts of the programs into the template of the
# text domain "kivo"; run it after changing a text marked with _().
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$repo/po/kivo.pot}
cd "$repo"
xgettext --language=C++ --keyword=_ --keyword=N_ --from-code=UTF-8 --add-comments=TRANSLATORS \
  --package-name=Kivo --msgid-bugs-address="maintainers@users.noreply.c-seed-12cc0a73.example" \
  --sort-by-file --output="$out" calibrator/*.cpp verify/*.cpp launcher/*.cpp
# The sources are UTF-8; the template says so, as msgmerge and msgcat want.
sed -i "s/charset=CHARSET/charset=UTF-8/" "$out"
