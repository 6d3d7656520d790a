#!/bin/sh
# A mutation pass: puts one small fault at a time into a copy of the tree,
# rebuilds the copy and runs the suite on it, and says for each fault
# whether a test failed ("caught", with the tests that did) or none did
# ("SURVIVED": a behaviour no test guards).
#
#   tests/mutate.sh                       # every fault in tests/mutations.txt
#   tests/mutate.sh -k owner              # only those whose name holds "owner"
#   tests/mutate.sh -f my-faults.txt      # another list
#   tests/mutate.sh -a                    # the whole suite for each fault
#
# A fault is a block of lines in the list, blocks separated by blank lines:
#
#   name: the owner compared on five bytes
#   file: server/core/state.cpp
#   old: memcmp(c->station, station, 6) == 0
#   new: memcmp(c->station + 1, station + 1, 5) == 0
#   tests: ServerDispatch|ServerHostile
#
# `old` must occur exactly once in `file` (otherwise the fault is reported
# as not applying: the code moved on, mend the list). `\n` in old or new is
# a line break. `tests` is a ctest -R pattern, the tests where the fault
# should show; without it, or with -a, the whole suite runs (about half a
# minute). A fault that stops the copy from building is reported as such:
# the compiler caught it, no test needed.
#
# The working tree is never touched: the copy, and its build, live in a
# directory of their own (MUTATE_DIR, by default a new one under /tmp),
# which later passes can reuse, so only the changed file is built again.
# Not part of `make test`: a pass over the whole list takes some minutes.
set -eu

here=$(cd "$(dirname "$0")/.." && pwd)
list=$here/tests/mutations.txt
filter=
whole=0
while getopts "f:k:a" opt; do
  case $opt in
    f) list=$(cd "$(dirname "$OPTARG")" && pwd)/$(basename "$OPTARG") ;;
    k) filter=$OPTARG ;;
    a) whole=1 ;;
    *) echo "usage: tests/mutate.sh [-a] [-f LIST] [-k NAME]" >&2; exit 2 ;;
  esac
done

work=${MUTATE_DIR:-$(mktemp -d /tmp/brantel-mutate.XXXXXX)}
mkdir -p "$work/tree"
# The copy: every file git knows of or would add, as it stands now.
(cd "$here" && git ls-files -z --cached --others --exclude-standard |
  xargs -0 tar cf - 2>/dev/null) | (cd "$work/tree" && tar xf -)
echo "mutate: copy and build in $work"
cmake -S "$work/tree" -B "$work/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$work/configure.log" 2>&1 ||
  { echo "mutate: configure failed, see $work/configure.log" >&2; exit 1; }
cmake --build "$work/build" -j8 >"$work/build.log" 2>&1 ||
  { echo "mutate: the unchanged copy does not build, see $work/build.log" >&2; exit 1; }

export BRANTEL_REQUIRE_SANDBOX="${BRANTEL_REQUIRE_SANDBOX:-1}"
exec python3 - "$list" "$work" "$filter" "$whole" <<'EOF'
import os, re, shutil, subprocess, sys

list_path, work, name_filter, whole = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4] == "1"
tree, build = os.path.join(work, "tree"), os.path.join(work, "build")

faults, block = [], {}
for line in open(list_path, encoding="utf-8").read().splitlines() + [""]:
    if line.startswith("#"):
        continue
    if not line.strip():
        if block:
            faults.append(block)
        block = {}
        continue
    key, _, value = line.partition(":")
    block[key.strip()] = value[1:] if value.startswith(" ") else value

caught = survived = other = 0
for f in faults:
    name = f.get("name", "?")
    if name_filter and name_filter not in name:
        continue
    path = os.path.join(tree, f["file"])
    old = f["old"].replace("\\n", "\n")
    new = f["new"].replace("\\n", "\n")
    text = open(path, encoding="utf-8").read()
    if text.count(old) != 1:
        print(f"NOT APPLYING  {name}: 'old' occurs {text.count(old)} times in {f['file']}", flush=True)
        other += 1
        continue
    saved = path + ".mutate-orig"
    shutil.copy2(path, saved)
    try:
        with open(path, "w", encoding="utf-8") as out:
            out.write(text.replace(old, new))
        b = subprocess.run(["cmake", "--build", build, "-j8"], capture_output=True, text=True)
        if b.returncode != 0:
            print(f"NO BUILD      {name}", flush=True)
            other += 1
            continue
        cmd = ["ctest", "--test-dir", build, "-j6", "--timeout", "120"]
        if f.get("tests") and not whole:
            cmd += ["-R", f["tests"]]
        t = subprocess.run(cmd, capture_output=True, text=True)
        failed = re.findall(r"^\s*\d+ - (\S+)", t.stdout, re.M)
        if t.returncode != 0:
            caught += 1
            shown = ", ".join(failed[:4]) + (" ..." if len(failed) > 4 else "")
            print(f"caught        {name}  ({shown or 'ctest failed'})", flush=True)
        elif "No tests were found" in t.stdout + t.stderr:
            other += 1
            print(f"NO TESTS      {name}: the pattern '{f['tests']}' names none", flush=True)
        else:
            survived += 1
            print(f"SURVIVED      {name}", flush=True)
    finally:
        shutil.move(saved, path)
        os.utime(path)  # newer than the mutant's objects: the next build takes it again

print(f"mutate: {caught} caught, {survived} survived, {other} not tried")
sys.exit(1 if survived or other else 0)
EOF
