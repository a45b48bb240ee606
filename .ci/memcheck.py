"""Counts valgrind memcheck errors in a log, and those in the module.

Usage: python .ci/memcheck.py LOG
An error is the module's when a frame of its stack lies in the vartelon
library (its file name or one of its sources).  Exits 1 when the module has
any error; errors elsewhere (the interpreter, the dynamic loader) are
counted and their kinds listed, but do not fail the run.
"""
import collections
import re
import sys

HEADER = re.compile(r"^==\d+== (\S.*)$")
FRAME = re.compile(r"^==\d+==    (?:at|by) 0x[0-9A-F]+: (.*)$")
KINDS = ("Invalid ", "Conditional jump", "Use of uninitialised",
         "Mismatched", "Syscall param", "Source and destination")
OURS = re.compile(r"vartelon\.cpython|vartelonmodule\.cpp|_from_pyobj\.cpp|"
                  r"kernel/\w+\.(?:cpp|h|inc)|fortranobject\.c")

errors = []
with open(sys.argv[1]) as log:
    for line in log:
        frame = FRAME.match(line)
        header = HEADER.match(line)
        if frame and errors and errors[-1]["open"]:
            errors[-1]["frames"].append(frame.group(1))
        elif header:
            if errors:
                errors[-1]["open"] = False
            if header.group(1).startswith(KINDS):
                errors.append({"kind": header.group(1), "frames": [],
                               "open": True})

ours = [e for e in errors if any(OURS.search(f) for f in e["frames"])]
invalid = [e for e in errors if e["kind"].startswith("Invalid ")]
print(f"memcheck: {len(errors)} error contexts in all, {len(invalid)} of them "
      f"invalid reads or writes; {len(ours)} in the module")
where = collections.Counter(
    (re.sub(r" of size \d+", "", e["kind"]),
     e["frames"][0].split(" (")[0] if e["frames"] else "?")
    for e in errors if e not in ours)
for (kind, top), count in where.most_common():
    print(f"  outside the module: {count} x {kind} at {top}")
for e in ours:
    print(e["kind"])
    print("\n".join("    " + f for f in e["frames"][:15]))
sys.exit(1 if ours else 0)
