#!/usr/bin/env bash
# Usage: configure_test.sh SOURCE_DIR
# Configures the project as a newcomer does after `tools/install-deps.sh run`,
# where GoogleTest is not installed: the plain `cmake -S . -B build` must
# succeed and leave the suites out, and asking for them (KIVO_TESTS=ON) must
# fail and say that GoogleTest is missing. As root GoogleTest is hidden for
# real, under empty directories in a private mount namespace; otherwise CMake
# is told not to look for it.
set -euo pipefail
source_dir=$(realpath "$1")

fail() { echo "FAIL: $*"; exit 1; }

if [[ "${2:-}" != "--inside" && $(id -u) -eq 0 ]]; then
  exec unshare --mount "$0" "$1" --inside
fi

hide=()
if [[ "${2:-}" == "--inside" ]]; then
  mount --make-rprivate /
  for dir in /usr/include/gtest /usr/lib/*/cmake/GTest /usr/src/googletest /usr/src/gtest; do
    [[ -d "$dir" ]] && mount -t tmpfs tmpfs "$dir"
  done
  for lib in /usr/lib/*/libgtest*.a; do
    [[ -e "$lib" ]] && mount --bind /dev/null "$lib"
  done
else
  hide=(-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON)
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

status=0
cmake -S "$source_dir" -B "$scratch/plain" "${hide[@]}" >"$scratch/plain.log" 2>&1 || status=$?
[[ $status -eq 0 ]] || fail "the plain configure failed without GoogleTest: $(tail -n 20 "$scratch/plain.log")"
grep -qx 'KIVO_TESTS:BOOL=OFF' "$scratch/plain/CMakeCache.txt" || fail "the suites were not left out"
[[ ! -e "$scratch/plain/tests" ]] || fail "the plain configure generated the test tree"
echo "plain configure without GoogleTest: ok, KIVO_TESTS=OFF"

status=0
cmake -S "$source_dir" -B "$scratch/asked" -DKIVO_TESTS=ON "${hide[@]}" >"$scratch/asked.log" 2>&1 || status=$?
[[ $status -ne 0 ]] || fail "KIVO_TESTS=ON configured without GoogleTest"
grep -q 'GTest' "$scratch/asked.log" || fail "KIVO_TESTS=ON failed without naming GoogleTest: $(tail -n 20 "$scratch/asked.log")"
echo "KIVO_TESTS=ON without GoogleTest: fails, naming it:"
grep -m 1 'GTest' "$scratch/asked.log" | sed 's/^/  /'
