#!/usr/bin/env bash
# Usage: tools/test.sh
# Installs what the tests need, builds Kivo with warnings as errors and runs
# every suite; then the same suites again under AddressSanitizer and
# UndefinedBehaviorSanitizer with a minute of fuzzing per input reader, and one
# calibration under valgrind. Run as root: the end-to-end tests give the
# program its real /etc/tavrix inside private mount namespaces, never the host's.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install-deps.sh test
cmake -S . -B build -DKIVO_WERROR=ON -DKIVO_TESTS=ON
cmake --build build -j "$(nproc)"
ctest --test-dir build --output-on-failure -j "$(nproc)"
tools/sanitize.sh 60
tools/valgrind-run.sh build/Kivo
