#!/usr/bin/env bash
# Usage: bench/tick_profile.sh [-b BUILD_DIR] [--against OTHER_BUILD_DIR] [WIDTHxHEIGHT] [SECONDS]
# Counts the instructions of the tick under callgrind, which load on the
# machine does not change: Kivo 4 (and --against's Kivo) and the tick floor
# (bench/floor_gtk2.c tick) pulse their first target on a private Xvfb
# (default 1024x768) for SECONDS (default 10) after start-up; prints the
# instructions per tick of the whole process, of the tick itself and of the
# toolkit's main loop around it, with the calls to malloc per tick. The
# callgrind files stay in BUILD_DIR/bench/profile for callgrind_annotate. Run
# as root after building; it works inside a private mount namespace, so the
# host's /etc, /usr/sbin and /run are never written.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build
against=
while (($#)); do
  case $1 in
    -b) build=$2; shift 2 ;;
    --against) against=$2; shift 2 ;;
    *) break ;;
  esac
done
size=${1:-1024x768}
seconds=${2:-10}
out=$build/bench/profile

if [[ "${1:-}" != "--inside" ]]; then
  for tool in valgrind callgrind_control callgrind_annotate Xvfb unshare python3; do
    command -v "$tool" >/dev/null || { echo "tick_profile: $tool is missing" >&2; exit 1; }
  done
  mkdir -p "$out"
  gcc -O2 -Wno-deprecated-declarations -o "$build/bench/floor_gtk2" bench/floor_gtk2.c \
    $(pkg-config --cflags --libs gtk+-2.0 x11 xrandr) -ldl
  exec unshare --mount "$0" -b "$build" ${against:+--against "$against"} --inside "$size" "$seconds"
fi
size=$2
seconds=$3

mount --make-rprivate /
# Kivo and the floor run with their real paths: throw-away /etc, /usr/sbin and /run.
. "$(dirname "$(realpath "$0")")/../tools/private-overlays.sh"
private_overlays
scratch=$(mktemp -d)
mount -t tmpfs tmpfs "$scratch"
Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp 3>"$scratch/display" >/dev/null 2>&1 &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null || true' EXIT
for _ in $(seq 200); do [[ -s "$scratch/display" ]] && break; sleep 0.05; done
export DISPLAY=":$(head -1 "$scratch/display")"

# Collects from the end of start-up (slow under valgrind) for `seconds`.
profile() {  # name program args...
  local name=$1 pid
  shift
  rm -f "$out/$name".*
  valgrind --tool=callgrind --instr-atstart=no --callgrind-out-file="$out/$name.cg" "$@" >/dev/null 2>&1 &
  pid=$!
  sleep 8
  callgrind_control -i on "$pid" >/dev/null 2>&1
  sleep "$seconds"
  callgrind_control -d "$pid" >/dev/null 2>&1
  kill "$pid"
  wait "$pid" 2>/dev/null || true
}

profile kivo "$build/Kivo" 4
profile floor "$build/bench/floor_gtk2" tick
[[ -z "$against" ]] || profile other "$against/Kivo" 4

# The number of ticks is the number of calls of the tick routine.
python3 - "$out" "$size" ${against:+other} <<'EOF'
import collections, re, sys
out, size = sys.argv[1], sys.argv[2]
runs = [("kivo", "on_tick"), ("floor", "on_pulse")] + [(name, "on_tick") for name in sys.argv[3:]]
def read(path):
    names, calls, inclusive = {}, collections.Counter(), collections.Counter()
    total, callee, pending = 0, None, False
    def name(token):
        m = re.match(r"\((\d+)\)(?: (.*))?", token)
        if not m: return token
        if m.group(2): names[m.group(1)] = m.group(2)
        return names.get(m.group(1), token)
    for line in open(path):
        if line.startswith("fn="): name(line[3:].strip())
        elif line.startswith("cfn="): callee = name(line[4:].strip())
        elif line.startswith("calls="): calls[callee] += int(line[6:].split()[0]); pending = True
        elif pending and line[:1].isdigit() or pending and line[:1] in "+-*":
            inclusive[callee] += int(line.split()[1]); pending = False
        elif line.startswith("summary:"): total = int(line.split()[1])
    return total, calls, inclusive
print(f"Instructions per tick under callgrind, {size}, first target pulsing")
print(f"{'program':8} {'ticks':>6} {'whole':>8} {'the tick':>9} {'main loop':>10} {'mallocs':>8}")
for name, tick in runs:
    total, calls, inclusive = read(f"{out}/{name}.cg.1")
    routine = next(k for k in calls if re.search(rf"\b{tick}\b", k))
    ticks = calls[routine]
    mallocs = sum(v for k, v in calls.items() if k == "malloc")
    print(f"{name:8} {ticks:6d} {total / ticks:8.0f} {inclusive[routine] / ticks:9.0f} "
          f"{(total - inclusive[routine]) / ticks:10.0f} {mallocs / ticks:8.1f}")
EOF
