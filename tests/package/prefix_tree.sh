#!/usr/bin/env bash
# Usage: prefix_tree.sh BUILD_DIR PREFIX
# Prints a build tree of Kivo's programs configured for the install prefix
# PREFIX: BUILD_DIR itself when it was configured so, else a tree of its own
# in BUILD_DIR/prefix-trees, configured and built on first use (the programs
# only, unoptimised, in seconds) and brought up to date on the next. The
# launcher, the menu entries and the polkit actions name the programs by the
# prefix's paths, so each prefix needs a build of its own.
set -euo pipefail
build=$(realpath "$1")
prefix=$2
repo=$(cd "$(dirname "$0")/../.." && pwd)

configured=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")
if [[ "$configured" == "$prefix" ]]; then
  echo "$build"
  exit 0
fi
tree=$build/prefix-trees/$(tr / _ <<<"${prefix#/}")
mkdir -p "$build/prefix-trees"
{
  # Two suites may ask for the same tree at once.
  flock 9
  if [[ ! -f "$tree/CMakeCache.txt" ]]; then
    cmake -S "$repo" -B "$tree" -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Plain -DKIVO_TESTS=OFF \
      >"$tree.log" 2>&1 || { cat "$tree.log" >&2; exit 1; }
  fi
  cmake --build "$tree" -j "$(nproc)" >"$tree.log" 2>&1 || { tail -n 40 "$tree.log" >&2; exit 1; }
} 9>"$tree.lock"
echo "$tree"
