#!/usr/bin/env bash
# Usage: tools/test.sh
# Installs what the tests need, builds Kivo with warnings as errors and runs
# every suite. Run as root: the end-to-end tests give the program its real
# /etc/tavrix inside private mount namespaces, never the host's.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install-deps.sh test
cmake -S . -B build -DKIVO_WERROR=ON
cmake --build build -j "$(nproc)"
ctest --test-dir build --output-on-failure -j "$(nproc)"
