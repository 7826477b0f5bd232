#!/usr/bin/env bash
# Usage: po_test.sh     Fails when a language of po/LINGUAS lacks a text of
# po/kivo.pot, leaves one untranslated or fuzzy, or gives one a printf format
# that differs from its msgid; and shows first, on copies made faulty on
# purpose, that each of these faults is caught.
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# What is wrong with one translation, or nothing.
faults_of() {
  local po=$1 pot=$2
  # Every text of the template, translated and not fuzzy (msgcmp counts neither).
  msgcmp "$po" "$pot" 2>&1 >/dev/null | grep -v '^msgcmp: found' || true
  # The template's own flags (c-format), so a translator who dropped one is still checked.
  msgmerge --quiet --no-fuzzy-matching "$po" "$pot" 2>/dev/null |
    msgfmt --check --check-format -o /dev/null - 2>&1 | grep -v 'PO-Revision-Date' || true
  msgattrib --only-fuzzy --no-obsolete "$po" | grep -q '^msgid' && echo "$po: a fuzzy message"
  return 0
}

pot=$repo/po/kivo.pot
# A copy of the German translation with one fault in it must be refused.
sabotage() {
  local name=$1 script=$2
  sed "$script" "$repo/po/de.po" >"$scratch/$name.po"
  [[ -n "$(faults_of "$scratch/$name.po" "$pot")" ]] || { echo "FAIL: a po with $name passes"; exit 1; }
  echo "caught: $name"
}
# The German guide line, broken three ways.
line='Tippen Sie auf die Mitte des Kreuzes (%d von %d). Esc bricht ab.'
sabotage "an untranslated message" "s|^msgstr \"$line\"|msgstr \"\"|"
sabotage "a fuzzy message" "/^msgid \"Touch the centre of the cross (%d of %d). Esc cancels.\"/i #, fuzzy"
sabotage "a format that differs" "s|(%d von %d)|(%s von %d)|"
sabotage "a missing format" "s|(%d von %d)|(%d)|"
sabotage "a missing message" '/^msgid "Nothing was calibrated."/,+1d'

failed=0
languages=$(sed 's/#.*//; /^[[:space:]]*$/d' "$repo/po/LINGUAS")
for language in $languages; do
  found=$(faults_of "$repo/po/$language.po" "$pot")
  if [[ -n "$found" ]]; then
    echo "FAIL: $language:"
    echo "$found" | sed 's/^/  /'
    failed=1
  else
    echo "$language: $(msgfmt --statistics -o /dev/null "$repo/po/$language.po" 2>&1)"
  fi
done
# Every translation is named in LINGUAS, so that the build compiles it.
for po in "$repo"/po/*.po; do
  grep -qx "$(basename "$po" .po)" <<<"$languages" || { echo "FAIL: $po is not in po/LINGUAS"; failed=1; }
done
exit "$failed"
