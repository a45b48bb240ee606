#!/usr/bin/env bash
# Hardening checks, run by .ci/run after the test suite:
#   1. the module built with AddressSanitizer and UndefinedBehaviorSanitizer,
#      the whole suite against it, then the long fuzzing run against it;
#   2. the leak check's figures (100000 calls per path);
#   3. valgrind memcheck over the success and failure paths;
#   4. one wheel, built against NumPy 2.x, tested on NumPy 1.26 and 2.x.
# Installs what it needs itself; HARDENING_DIR names the work directory.  FUZZ_EXAMPLES sets the examples of the
# sanitizer fuzzing run (default 100000, split over the machine's cores).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
# Outside the source tree: meson refuses NumPy's headers from a venv inside it.
WORK=${HARDENING_DIR:-$(mktemp -d /tmp/vartelon-hardening.XXXXXX)}
mkdir -p "$WORK"
echo "work directory: $WORK"
PY=${PYTHON:-python3}
CORES=$(nproc)
FUZZ_EXAMPLES=${FUZZ_EXAMPLES:-100000}
stamp() { echo "== $(date -u +%H:%M:%S) $*"; }

stamp "tools"
if ! command -v valgrind >/dev/null || [ ! -e "$(gcc -print-file-name=libasan.so)" ] \
        || [ ! -e "$(gcc -print-file-name=libubsan.so)" ]; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq valgrind libasan8 libubsan1 libgcc-12-dev >/dev/null
fi
LIBASAN=$(gcc -print-file-name=libasan.so)
LIBUBSAN=$(gcc -print-file-name=libubsan.so)

# One environment for building and for the sanitizer, leak and valgrind runs.
$PY -m venv "$WORK/venv"
V=$WORK/venv/bin
$V/python -m pip install --quiet --upgrade pip
$V/python -m pip install --quiet "numpy>=2.0" meson-python meson ninja \
    pytest hypothesis

stamp "sanitizer build"
$V/meson setup "$WORK/asan" --buildtype=release \
    -Db_sanitize=address,undefined -Db_lundef=false \
    -Dcpp_args=-fno-omit-frame-pointer -Dc_args=-fno-omit-frame-pointer \
    >"$WORK/asan-setup.log"
$V/ninja -C "$WORK/asan" >"$WORK/asan-build.log"

# The pure-Python package vartelon_mask comes from the source tree, the
# extension from the sanitizer build.
sanitized() {
    env LD_PRELOAD="$LIBASAN $LIBUBSAN" PYTHONPATH="$WORK/asan:$ROOT/src" \
        ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:quarantine_size_mb=32 \
        UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 "$@"
}
# Sanitizer reports go to standard error; any of them fails the run.
check_reports() {
    if grep -E "ERROR: AddressSanitizer|runtime error:|UndefinedBehaviorSanitizer" "$1"; then
        echo "sanitizer reports in $1"; exit 1
    fi
    echo "sanitizer reports: 0"
}
sanitized $V/python -c "import vartelon, sys; assert vartelon.__file__.startswith('$WORK/asan'), vartelon.__file__"

stamp "test suite under ASan/UBSan"
# The stub checks look for files that only an installed package has; they
# exercise no compiled code.
sanitized env LEAK_CALLS=5000 $V/python -m pytest -q -p no:cacheprovider \
    --ignore=tests/test_typing.py tests 2>"$WORK/asan-suite.err" | tail -n 3
check_reports "$WORK/asan-suite.err"

stamp "fuzzing under ASan/UBSan: $FUZZ_EXAMPLES examples over $CORES processes"
SHARD=$(( (FUZZ_EXAMPLES + CORES - 1) / CORES ))
pids=()
for i in $(seq 1 "$CORES"); do
    sanitized env VARTELON_FUZZ_EXAMPLES=$SHARD $V/python -m pytest -q \
        -p no:cacheprovider --hypothesis-seed="$i" --hypothesis-show-statistics \
        tests/test_fuzz_call.py -k any_arguments \
        >"$WORK/fuzz-$i.out" 2>"$WORK/fuzz-$i.err" &
    pids+=($!)
done
status=0
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
cat "$WORK"/fuzz-*.err >"$WORK/fuzz.err"
grep -h -E "passed|failed|[0-9]+ passing" "$WORK"/fuzz-*.out || true
if [ "$status" != 0 ]; then cat "$WORK"/fuzz-*.out; exit 1; fi
check_reports "$WORK/fuzz.err"
echo "examples fuzzed under ASan/UBSan: $(grep -h -o -E '[0-9]+ passing' "$WORK"/fuzz-*.out \
    | awk '{s += $1} END {print s}')"

stamp "normal build for the leak check, valgrind and the NumPy matrix"
$V/python -m pip wheel --quiet --no-deps --no-build-isolation -w "$WORK/dist" .
WHEEL=$(ls "$WORK"/dist/vartelon-*.whl)
$V/python -m pip install --quiet --no-deps --force-reinstall "$WHEEL"

stamp "leak check"
(cd "$WORK" && $V/python "$ROOT/tests/test_leaks.py")

stamp "valgrind memcheck"
(cd "$WORK" && PYTHONMALLOC=malloc valgrind --tool=memcheck --num-callers=40 \
    --log-file="$WORK/memcheck.log" $V/python "$ROOT/tests/memcheck_calls.py")
grep "ERROR SUMMARY" "$WORK/memcheck.log"
$V/python .ci/memcheck.py "$WORK/memcheck.log"

stamp "NumPy matrix"
bash .ci/numpy_matrix.sh "$WHEEL" "$WORK/matrix"
stamp "hardening done"
