#!/usr/bin/env bash
# Usage: tools/sanitize.sh [seconds per fuzz target, default 60]
# Builds build-sanitize with clang, AddressSanitizer and UndefinedBehaviorSanitizer
# (and the fuzz targets), runs the unit and end-to-end suites there, then each
# fuzz target for a bounded time on a copy of its committed seeds. Any finding
# fails the run; findings are kept in build-sanitize/fuzz-findings.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-60}"
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || ((seconds < 1)); then
  echo "usage: $0 [seconds per fuzz target, default 60]" >&2
  exit 2
fi

build=build-sanitize
jobs="$(nproc)"

# clang alone lacks the sanitizer and libFuzzer runtimes; Debian ships them apart.
if ! command -v clang++ >/dev/null ||
  ! echo 'extern "C" int LLVMFuzzerTestOneInput(const char*, long) { return 0; }' |
  clang++ -x c++ -fsanitize=fuzzer,address,undefined -o /dev/null - 2>/dev/null; then
  echo "sanitize: clang++ with libFuzzer is missing (Debian: clang libclang-rt-14-dev llvm)" >&2
  exit 1
fi

cmake -S . -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DKIVO_SANITIZE=ON -DKIVO_FUZZ=ON
cmake --build "$build" -j "$jobs"

scratch="$(mktemp -d /tmp/kivo-sanitize.XXXXXX)"
fuzzers=()
# An interrupted run takes its fuzzers along; each is ended by its own id.
trap 'for pid in "${fuzzers[@]}"; do [[ -z "$pid" ]] || kill "$pid" 2>/dev/null || true; done; rm -rf "$scratch"' EXIT

# libXrandr frees its per-display data only when the server has RandR, so
# asking a server without it leaks 32 bytes inside the library.
echo 'leak:libXrandr.so' >"$scratch/lsan.supp"

# Every report is fatal and names its stack; llvm-symbolizer turns it into lines.
asan="detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1:strict_string_checks=1"
ubsan="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$scratch/lsan.supp:print_suppressions=0"

# Every stage runs, so one report names all that failed; the exit status says whether any did.
failed=()

# A suite runs with every sanitizer report written to a file of its own, so a
# report from a child process counts even where the test does not look at it.
run_suite() {
  local stage="$1" extra="$2"
  shift 2
  local reports="$scratch/reports/$stage"
  mkdir -p "$reports"
  ASAN_OPTIONS="$asan$extra:log_path=$reports/report" UBSAN_OPTIONS="$ubsan:log_path=$reports/report" \
    ctest --test-dir "$build" --output-on-failure -j "$jobs" "$@" || failed+=("$stage suites")
  if compgen -G "$reports/report*" >/dev/null; then
    failed+=("sanitizer reports in the $stage suites")
    mkdir -p "$build/sanitizer-reports"
    for report in "$reports"/report*; do
      cp "$report" "$build/sanitizer-reports/$stage-$(basename "$report")"
      cat "$report" >&2
    done
  fi
}

echo "== unit suites and fuzz seeds under ASan+UBSan"
rm -rf "$build/sanitizer-reports"
run_suite unit "" -LE e2e --no-tests=error

# GTK+ 2 and its libraries keep toolkit allocations to the end of the process,
# which LeakSanitizer would report on every exit of the program under test.
echo "== end-to-end suites under ASan+UBSan (leak checks off)"
run_suite end-to-end ":detect_leaks=0" -L e2e --no-tests=ignore

export ASAN_OPTIONS="$asan" UBSAN_OPTIONS="$ubsan"

findings_dir="$build/fuzz-findings"
rm -rf "$findings_dir"

echo "== fuzz targets, ${seconds} s each"
targets=()
for seeds in tests/fuzz/corpus/*/; do
  target="$(basename "$seeds")"
  targets+=("$target")
  # The run adds inputs to its corpus: it works on a copy, the committed seeds stay.
  mkdir -p "$scratch/corpus/$target" "$scratch/findings"
  cp -R "$seeds." "$scratch/corpus/$target/"
  "$build/tests/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$scratch/findings/$target-" \
    "$scratch/corpus/$target" >"$scratch/$target.log" 2>&1 &
  fuzzers+=("$!")
done

printf '%-28s %12s %9s %8s  %s\n' target executions exec/s corpus result
for i in "${!targets[@]}"; do
  target="${targets[$i]}"
  status=0
  wait "${fuzzers[$i]}" || status=$?
  fuzzers[$i]=""  # reaped: its id may belong to another process now
  log="$scratch/$target.log"
  runs="$(sed -n 's/^stat::number_of_executed_units: //p' "$log" | tail -1)"
  rate="$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)"
  found=("$scratch/findings/$target-"*)
  [[ -e "${found[0]}" ]] || found=()
  result=clean
  if ((status != 0 || ${#found[@]} > 0)); then
    result="FINDING (exit $status)"
    failed+=("$target")
  fi
  printf '%-28s %12s %9s %8s  %s\n' "$target" "${runs:-?}" "${rate:-?}" \
    "$(find "$scratch/corpus/$target" -type f | wc -l)" "$result"
  if [[ "$result" != clean ]]; then
    mkdir -p "$findings_dir"
    cp "$log" "$findings_dir/"
    ((${#found[@]})) && cp "${found[@]}" "$findings_dir/"
    report='^==[0-9]+==ERROR|runtime error|fuzz invariant broken'
    if grep -q -E "$report" "$log"; then
      grep -E -A40 "$report" "$log" | head -80 >&2 || true
    else
      tail -40 "$log" >&2
    fi
  fi
done

if ((${#failed[@]})); then
  echo "sanitize: FAILED: ${failed[*]}" >&2
  [[ -d "$findings_dir" ]] && echo "sanitize: fuzz inputs and logs in $findings_dir" >&2
  exit 1
fi
echo "sanitize: no finding"
