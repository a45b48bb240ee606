#!/usr/bin/env bash
# The kernel on Linux ARM64 (AArch64), checked under emulation: the exactness
# program cross-compiled with the build's own flags (meson, kernel_only, the
# cross file beside this script) and run under qemu-aarch64.
#   1. It must report NEON as the dispatched width and pass: 0 mismatches
#      and 0 bad bytes on every path of every width, and its own injected
#      fault caught on the NEON paths too.
#   2. Built again with each deliberate error of tests/neon_faults.h, it must
#      fail, with mismatches on the NEON paths and none on the scalar ones.
# Installs the cross compiler and QEMU from Debian when they are missing.
# Time: about 10 s per build and 45 to 60 s per emulated run here, a minute
# and a half in all, as builds and runs go in parallel; each run is cut off
# after ARM64_TIMEOUT seconds (default 900).
set -euo pipefail
# ARM64_DIR names the work directory (relative to where this is started).
WORK=${ARM64_DIR:-$(mktemp -d /tmp/vartelon-arm64.XXXXXX)}
mkdir -p "$WORK"
WORK=$(cd "$WORK" && pwd)
cd "$(dirname "$0")/.."
ROOT=$PWD
TIMEOUT=${ARM64_TIMEOUT:-900}
SYSROOT=/usr/aarch64-linux-gnu
FAULTS=(TIES LOWER_END RECIPROCAL FLUSH LANES)
stamp() { echo "== $(date -u +%H:%M:%S) arm64: $*"; }
echo "work directory: $WORK"

stamp "tools"
if ! command -v aarch64-linux-gnu-g++ >/dev/null || ! command -v qemu-aarch64 >/dev/null \
        || [ ! -e "$SYSROOT/lib/ld-linux-aarch64.so.1" ]; then
    # Other CI steps may be installing packages at the same time: wait for
    # apt's locks, and try again if one is still taken.
    export DEBIAN_FRONTEND=noninteractive
    apt_get() {
        local try
        for try in 1 2 3 4 5 6; do
            apt-get -o DPkg::Lock::Timeout=120 "$@" && return 0
            sleep 10
        done
        return 1
    }
    apt_get update -qq
    apt_get install -y -qq --no-install-recommends g++-aarch64-linux-gnu libc6-dev-arm64-cross \
        qemu-user >/dev/null
fi
if ! command -v meson >/dev/null || ! command -v ninja >/dev/null; then
    python3 -m venv "$WORK/venv"
    "$WORK/venv/bin/python" -m pip install --quiet meson ninja
    PATH=$WORK/venv/bin:$PATH
fi
aarch64-linux-gnu-g++ --version | head -n 1
qemu-aarch64 --version | head -n 1

# build DIR [extra C++ arguments]: the exactness program for AArch64.
build() {
    local dir=$1
    shift
    local args="[]"
    if [ $# -gt 0 ]; then
        args="[$(printf "'%s'," "$@")]"
    fi
    meson setup "$dir" "$ROOT" --cross-file "$ROOT/.ci/aarch64-linux-gnu.ini" \
        -Dkernel_only=true "-Dcpp_args=$args" >"$dir.setup.log" 2>&1 \
        || { cat "$dir.setup.log"; return 1; }
    meson compile -C "$dir" kernel_exactness >"$dir.compile.log" 2>&1 \
        || { cat "$dir.compile.log"; return 1; }
}

# run DIR: the program under emulation; its output in DIR.out, its exit
# status in DIR.rc.
run() {
    local rc=0
    timeout "$TIMEOUT" qemu-aarch64 -L "$SYSROOT" "$1/kernel_exactness" --emulated \
        >"$1.out" 2>&1 || rc=$?
    echo "$rc" >"$1.rc"
}

stamp "cross builds: the kernel as shipped, and ${#FAULTS[@]} with a fault each"
SECONDS=0
pids=()
build "$WORK/clean" &
pids+=($!)
for fault in "${FAULTS[@]}"; do
    build "$WORK/fault-$fault" -include "$ROOT/tests/neon_faults.h" "-DVARTELON_FAULT_$fault" &
    pids+=($!)
done
for pid in "${pids[@]}"; do
    wait "$pid" || { echo "a cross build failed"; exit 1; }
done
echo "all builds done in ${SECONDS} s"
aarch64-linux-gnu-readelf -h "$WORK/clean/kernel_exactness" | grep -Eq 'Machine: +AArch64' \
    || { echo "not an AArch64 program"; exit 1; }

# At most as many emulated runs at a time as there are cores to run them, so
# that each run's time limit measures that run and not a queue of them.
RUNS_AT_ONCE=${ARM64_JOBS:-$(nproc)}
stamp "emulated runs, $RUNS_AT_ONCE at a time"
SECONDS=0
for dir in "$WORK/clean" "${FAULTS[@]/#/$WORK/fault-}"; do
    while [ "$(jobs -rp | wc -l)" -ge "$RUNS_AT_ONCE" ]; do
        wait -n || true
    done
    run "$dir" &
done
wait
echo "all runs done in ${SECONDS} s"

failed=0
fail() {
    echo "FAIL: $*"
    failed=1
}

# The lines of output file $1 for the paths whose names start with $2, each
# preceded by its mismatch count; not the paths the program itself runs with
# a fault injected, which always have mismatches.
mismatches() {
    awk -v prefix="$2" 'index($0, prefix) == 1 && / cases / && !/\(injected fault\)/ {
        for (i = 1; i < NF; i++) if ($i == "mismatches") print $(i + 1), $0
    }' "$1"
}

stamp "the kernel as shipped"
cat "$WORK/clean.out"
[ "$(cat "$WORK/clean.rc")" = 0 ] || fail "the exactness program exited with $(cat "$WORK/clean.rc")"
grep -q '^vartelon_ (dispatched: neon) ' "$WORK/clean.out" || fail "NEON is not the dispatched width"
grep -q '^neon blocks ' "$WORK/clean.out" || fail "no NEON paths ran"
grep -q '^scalar blocks ' "$WORK/clean.out" || fail "no scalar paths ran"
# The program's own injected fault (side margins made too small) on NEON.
[ "$(grep -c '^neon .*(injected fault) .* mismatches [1-9]' "$WORK/clean.out")" -ge 1 ] \
    || fail "the program's injected fault is not run, or not caught, on NEON"
grep -Eq '^polygons [0-9]+, paths [0-9]+: 0 mismatches, 0 bad bytes$' "$WORK/clean.out" \
    || fail "mismatches or bad bytes"

stamp "the kernel's AArch64 code"
# Each step rounded on its own (no fused multiply-add), no reciprocal or
# square-root estimate, no access to the floating-point control or status
# register, no static constructor; and the NEON division in use.
objdump=aarch64-linux-gnu-objdump
library=$WORK/clean/libvartelon_kernel.a
"$objdump" -d "$library" >"$WORK/kernel.s"
if grep -E $'\t(fn?m(add|sub)|fml[as]|frecp[esx]|frsqrt[es])\t|fpcr|fpsr' "$WORK/kernel.s"; then
    fail "fused, estimated or FP-environment instructions in the kernel"
fi
grep -Eq $'\tfdiv\tv[0-9]+\.4s' "$WORK/kernel.s" || fail "no NEON division in the kernel"
if "$objdump" -h "$library" | grep -E '\.(init_array|ctors)'; then
    fail "static constructors in the kernel"
fi

for fault in "${FAULTS[@]}"; do
    out=$WORK/fault-$fault.out
    stamp "fault $fault"
    grep -E '^(vartelon_|scalar|neon)|^polygons' "$out" || true
    rc=$(cat "$WORK/fault-$fault.rc")
    # 1 is the program's own verdict; a crash or the timeout is no catch.
    [ "$rc" = 1 ] || fail "fault $fault: exit status $rc, not 1"
    caught=$(mismatches "$out" "neon " | awk '$1 > 0' | wc -l)
    [ "$caught" -gt 0 ] || fail "fault $fault: no NEON path has a mismatch"
    mismatches "$out" "vartelon_ (dispatched: neon)" | awk '$1 > 0 {found = 1} END {exit !found}' \
        || fail "fault $fault: the dispatched entry has no mismatch"
    stray=$(mismatches "$out" "scalar " | awk '$1 > 0')
    [ -z "$stray" ] || fail "fault $fault: scalar paths changed too: $stray"
done

if [ "$failed" != 0 ]; then
    stamp "FAILED"
    exit 1
fi
stamp "passed: NEON dispatched, 0 mismatches; ${#FAULTS[@]} of ${#FAULTS[@]} NEON faults caught"
