"""Build one of meson.build's targets that are not built by default -- the
kernel's exactness program `kernel_exactness`, the library of forced SIMD
widths `simd_width_library` -- with the flags the module ships with.

Run:  python3 tools/meson_target.py TARGET [--dir DIR]

meson refuses NumPy's headers from a virtual environment inside the source
tree (where a CI one may live), so the build files and the C++ sources are
copied to DIR first and built there; the built file's path is printed.
"""
from __future__ import annotations

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]


class BuildError(RuntimeError):
    """meson is missing or a step failed; the message holds its output."""


def _run(meson, args, env):
    done = subprocess.run([meson, *args], env=env, capture_output=True, text=True)
    if done.returncode != 0:
        raise BuildError(f"meson {' '.join(args)} failed:\n{done.stdout}{done.stderr}")
    return done.stdout


def build_target(target, work_dir):
    """Builds `target` under work_dir and returns the built file's path.

    The sources are copied to work_dir/source and built in work_dir/build,
    which the first call sets up and later calls with the same work_dir
    reuse, rebuilding what changed."""
    work_dir = Path(work_dir)
    source, build = work_dir / "source", work_dir / "build"
    # meson and ninja from the running Python's environment come first.
    bin_dir = str(Path(sys.executable).parent)
    env = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ.get("PATH", ""))
    meson = shutil.which("meson", path=env["PATH"])
    if meson is None:
        raise BuildError("meson is not installed")
    # Copied every time, keeping the files' times, so that a rebuild in the
    # same work_dir sees exactly the sources that changed.
    (source / "tests").mkdir(parents=True, exist_ok=True)
    shutil.copy2(ROOT / "meson.build", source)
    shutil.copy2(ROOT / "meson.options", source)
    shutil.copytree(ROOT / "src", source / "src", dirs_exist_ok=True)
    for cpp in (ROOT / "tests").glob("*.cpp"):
        shutil.copy2(cpp, source / "tests")
    if not (build / "meson-info").is_dir():
        _run(meson, ["setup", str(build), str(source)], env)
    _run(meson, ["compile", "-C", str(build), target], env)
    targets = json.loads(_run(meson, ["introspect", "--targets", str(build)], env))
    for t in targets:
        if t["name"] == target:
            return Path(t["filename"][0])
    raise BuildError(f"meson.build has no target {target!r}")


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("target", help="kernel_exactness or simd_width_library")
    ap.add_argument("--dir", type=Path, default=None,
                    help="directory for the copied sources and the build "
                         "(default: a new temporary directory, kept)")
    args = ap.parse_args(argv)
    work_dir = args.dir or Path(tempfile.mkdtemp(prefix="vartelon-target-"))
    try:
        print(build_target(args.target, work_dir))
    except BuildError as exc:
        sys.exit(str(exc))


if __name__ == "__main__":
    main()
