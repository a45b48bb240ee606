"""Success and failure paths of the call, a few times each, for valgrind.

Run by .ci/hardening.sh under `valgrind --tool=memcheck` with
PYTHONMALLOC=malloc; the paths are those of the leak check.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from test_leaks import PATHS, repeat  # noqa: E402

ROUNDS = int(os.environ.get("MEMCHECK_ROUNDS", 3))

for path, (args, error) in PATHS.items():
    repeat(args, error, ROUNDS)
print(f"{len(PATHS)} paths, {ROUNDS} calls each")
