#!/usr/bin/env bash
# Usage: po/update-pot.sh [OUTPUT]     (default: po/kivo.pot)
# Extracts the translatable texts of the programs, the menu entries and the
# polkit actions into the template of the text domain "kivo"; run it after
# changing a text marked with _(), a Name, GenericName, Comment or Keywords
# of an entry, or an action's description or message. With the default
# output it then brings every po/LL.po of po/LINGUAS up to the template, the
# new texts untranslated and the changed ones fuzzy, for a translator.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$repo/po/kivo.pot}
cd "$repo"
common=(--from-code=UTF-8 --package-name=Kivo --sort-by-file
  --msgid-bugs-address="maintainers@users.noreply.c-seed-12cc0a73.example")
xgettext "${common[@]}" --language=C++ --keyword=_ --keyword=N_ --add-comments=TRANSLATORS \
  --output="$out" calibrator/*.cpp verify/*.cpp launcher/*.cpp
# The sources are UTF-8; the template says so, as msgmerge and msgcat want.
sed -i "s/charset=CHARSET/charset=UTF-8/" "$out"
xgettext "${common[@]}" --join-existing --language=Desktop --output="$out" packaging/*.desktop
# po/its holds the rules that say which parts of a polkit action are words.
GETTEXTDATADIRS="$repo/po" xgettext "${common[@]}" --join-existing --output="$out" packaging/*.policy
if [[ $# -eq 0 ]]; then
  while read -r language; do
    msgmerge --quiet --update --backup=none "po/$language.po" "$out"
  done < <(sed 's/#.*//; /^[[:space:]]*$/d' po/LINGUAS)
fi
