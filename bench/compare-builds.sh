#!/usr/bin/env bash
# Two builds of quillmark-batch on the same generated volume, in turns: is a
# change faster or slower on a whole run? (whole-run.sh compares one build
# with the floors; this compares two builds with each other.)
#
#   bench/compare-builds.sh OLD_BATCH NEW_BATCH [--size N] [--rounds R]
#                           [--scratch DIR] [-- EXTRA_ARGS...]
#
# OLD_BATCH and NEW_BATCH are quillmark-batch programs (e.g. a Release build
# of the commit before the change, and of the change). The volume (default
# 5,000 print files, seed 7) is generated once with the new build's
# quillmark-gen. Each round runs both, in alternating order, each into
# output directories emptied before it, after a sync and a read of every
# print file, with --no-limit and EXTRA_ARGS (e.g. --jobs 2, --pdfa). It
# prints, per build, the median and best of wall time and of user + system
# time over the rounds, the ratio new/old of the medians, the load average
# at the start and the end, and checks that both builds left the same
# outputs, byte for byte (with --pdfa, whose pages carry their run's date,
# the same names).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
[ $# -ge 2 ] || { sed -n 2,17p "$0"; exit 2; }
old="$(realpath "$1")" new="$(realpath "$2")"
shift 2
size=5000 rounds=6 scratch=/tmp/quillmark-compare extra=()
while [ $# -gt 0 ]; do
  case "$1" in
    --size) size="$2"; shift 2 ;;
    --rounds) rounds="$2"; shift 2 ;;
    --scratch) scratch="$2"; shift 2 ;;
    --) shift; extra=("$@"); break ;;
    *) echo "compare-builds.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
gen="$(dirname "$new")/../../tools/generator/quillmark-gen"
[ -x "$gen" ] || gen="$root/build/tools/generator/quillmark-gen"
mkdir -p "$scratch/c/Corvane"
export QUILLMARK_DRIVES="C=$scratch/c"
vol="$scratch/c/n$size/V002001"
if [ ! -e "$scratch/c/n$size/.complete" ]; then
  rm -rf "$scratch/c/n$size"
  mkdir -p "$scratch/c/n$size"
  "$gen" --out "$scratch/c/n$size" --count "$size" --seed 7 --quiet
  touch "$scratch/c/n$size/.complete"
fi
cd "$root" # ttfonts/ is read from the current directory
echo "load at start: $(cut -d' ' -f1-3 /proc/loadavg)"
/usr/bin/python3 - "$old" "$new" "$vol" "$rounds" "${extra[@]}" <<'PY'
import os, resource, shutil, statistics, subprocess, sys, time, hashlib
old, new, vol, rounds = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
extra = sys.argv[5:]
drive = "C:\\" + os.path.relpath(vol, os.environ["QUILLMARK_DRIVES"].split("=", 1)[1]).replace("/", "\\")
outs = [vol + "_PDF", vol + "_PDFUnknown"]

def settle():
    for d in outs:
        shutil.rmtree(d, ignore_errors=True)
    subprocess.run(["sync"])
    for name in os.listdir(vol):
        with open(os.path.join(vol, name), "rb") as f:
            f.read()

def digests():
    got = {}
    for d in outs:
        if os.path.isdir(d):
            for name in sorted(os.listdir(d)):
                with open(os.path.join(d, name), "rb") as f:
                    got[os.path.basename(d) + "/" + name] = hashlib.sha256(f.read()).hexdigest()
    return got

times = {old: [], new: []}
seen = {}
for r in range(rounds):
    for prog in ([old, new] if r % 2 == 0 else [new, old]):
        settle()
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        t0 = time.monotonic()
        p = subprocess.run([prog, "--no-limit", "--quiet", *extra, drive])
        wall = time.monotonic() - t0
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        if p.returncode != 0:
            sys.exit("compare-builds.sh: %s exited with %d" % (prog, p.returncode))
        cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
        times[prog].append((wall, cpu))
        if r == 0:
            seen[prog] = digests()
# Archival pages carry their run's date: compare their names only.
archival = "--pdfa" in extra
if (set(seen[old]) != set(seen[new])) if archival else (seen[old] != seen[new]):
    sys.exit("compare-builds.sh: the two builds left different outputs")
print("%d rounds, %s, extra args: %s; outputs of both builds equal (%d files)"
      % (rounds, drive, " ".join(extra) or "-", len(seen[new])))
med = {}
for label, prog in (("old", old), ("new", new)):
    walls = [w for w, _ in times[prog]]
    cpus = [c for _, c in times[prog]]
    med[label] = (statistics.median(walls), statistics.median(cpus))
    print("%s  wall median %.3f s best %.3f s   user+sys median %.3f s best %.3f s   (%s)"
          % (label, med[label][0], min(walls), med[label][1], min(cpus), prog))
print("new/old  wall %.3f   user+sys %.3f" % (med["new"][0] / med["old"][0], med["new"][1] / med["old"][1]))
PY
echo "load at end: $(cut -d' ' -f1-3 /proc/loadavg)"
