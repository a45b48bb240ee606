#!/usr/bin/env bash
# One wheel, built against NumPy 2.x, tested on NumPy 1.26 and on the
# latest 2.x, each in a fresh environment without system packages.
# Usage: .ci/numpy_matrix.sh WHEEL [WORKDIR]
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
WHEEL=$1
WORK=${2:-$ROOT/.numpy-matrix}
PY=${PYTHON:-python3}
mkdir -p "$WORK"
for numpy in "numpy==1.26.4" "numpy>=2,<3"; do
    env_dir=$WORK/venv-$(echo "$numpy" | tr -c 'a-z0-9.' '_')
    rm -rf "$env_dir"
    $PY -m venv "$env_dir"
    "$env_dir/bin/python" -m pip install --quiet --upgrade pip
    "$env_dir/bin/python" -m pip install --quiet "$numpy" pytest hypothesis
    "$env_dir/bin/python" -m pip install --quiet --no-deps "$WHEEL"
    version=$("$env_dir/bin/python" -c "import numpy; print(numpy.__version__)")
    echo "-- NumPy $version"
    # Run from the work directory so that the installed wheel is tested.
    (cd "$WORK" && LEAK_CALLS=20000 "$env_dir/bin/python" -m pytest -q \
        -p no:cacheprovider "$ROOT/tests" | tail -n 2)
    echo "NumPy $version: passed"
done
