#!/usr/bin/env bash
# The share benchmark: quillmark-batch on a volume that lives on a network
# share, against the I/O floor on the same share, at several one-way delays
# and --jobs.
#
#   bench/share-run.sh [--count N] [--delays "0 0.25 1"] [--jobs "1 2 4 8"]
#                      [--rounds N] [--stand-in auto|always|never] [--build DIR]
#                      [--strace-jobs "1 8"]
#
# It generates a seeded volume of --count print files (default 1000) in a
# temporary directory on local disk and serves that directory as a share of
# this machine (bench/share-serve.sh: an sshd of its own on the loopback,
# behind a relay that delays every byte by the one-way delay, mounted with
# sshfs), mapped as drive E:. The run log and the working directory stay on a
# local drive C:, as on an operator's workstation. Then, for each delay (in
# milliseconds; a share of its own each) and each --jobs, in turns:
#
#   quillmark  quillmark-batch --no-limit --jobs N E:\V002001, whole process
#   floor      quillmark-filefloor --threads N: reads every print file and
#              writes one file of the same size as each of Quillmark's
#              outputs (its PDFs, an unknown report's copy and text) at the
#              same paths, on N threads, whole process
#
# Before every timed run the outputs are deleted on the server's side and
# the share is mounted afresh (no client cache survives from one run to the
# next), and the print files are read on the server (its page cache warm for
# every run alike). The files/s are print files over wall time, the median of
# the rounds (default 1). Every Quillmark run's outputs are compared with
# those of a run on local disk (names and bytes); a run whose outputs differ,
# or that fails, is marked so in the table and the benchmark ends with 1.
# "sends/file" is how many times the share's client sent to the server per
# print file (the relay counts them; about one per request, so the number of
# round trips when the requests are made one after another). The system
# calls per print file are counted on the first delay with strace -c -f, one
# untimed run each of Quillmark and the floor per --strace-jobs (default: the
# first and the last of --jobs; "" counts none).
#
# On a share that refuses renameat2(RENAME_NOREPLACE), as sshfs does, a
# Quillmark that places its outputs with it fails. A first, plain run on the
# share says whether it does: its exit status and message are printed. With
# --stand-in auto (the default) the timed Quillmark runs then have
# quillmark-renameshim preloaded (a STAND-IN: link, then unlink, where the
# rename is refused; see bench/RenameShim.cpp), and the table says so on
# every row; with never, Quillmark is not timed then; with always, the shim
# is preloaded even when the plain run worked.
#
# It needs root, FUSE, sshd and sshfs (scripts/setup installs openssh-server
# and sshfs); without them it says why and exits 77. It cleans up after
# itself on every way out, Ctrl-C too: the share is unmounted, sshd and the
# relay stopped, their keys and the generated volume deleted. A full table
# (3 delays, 4 --jobs, 1,000 files, one round) took 25 minutes on this
# two-processor machine with a load average of 15 to 20 (others building).
# The machine's load average is printed with every row: on a machine shared
# with other work, read the figures with it.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
me="share-run.sh"
count=1000
delays="0 0.25 1"
jobs="1 2 4 8"
rounds=1
standin=auto
build="$root/build-bench"
strace_jobs=""
strace_given=0
seed=20170615

usage() {
  sed -n '2,/^set -euo/p' "$0" | sed -e '$d' -e 's/^# \{0,1\}//'
  exit "${1:-0}"
}

while [ $# -gt 0 ]; do
  case "$1" in
    --count) count="$2"; shift 2 ;;
    --delays) delays="$2"; shift 2 ;;
    --jobs) jobs="$2"; shift 2 ;;
    --rounds) rounds="$2"; shift 2 ;;
    --stand-in) standin="$2"; shift 2 ;;
    --build) build="$2"; shift 2 ;;
    --strace-jobs) strace_jobs="$2"; strace_given=1; shift 2 ;;
    -h|--help) usage 0 ;;
    *) echo "$me: unknown option $1" >&2; usage 2 >&2 ;;
  esac
done
case "$standin" in auto|always|never) ;; *) echo "$me: --stand-in auto, always or never" >&2; exit 2 ;; esac
[[ "$count" =~ ^[1-9][0-9]*$ ]] || { echo "$me: --count $count is not a number of files" >&2; exit 2; }
[[ "$rounds" =~ ^[1-9][0-9]*$ ]] || { echo "$me: --rounds $rounds is not a number" >&2; exit 2; }
for j in $jobs; do
  [[ "$j" =~ ^[1-9][0-9]?$ ]] || { echo "$me: --jobs $j is not a number of threads" >&2; exit 2; }
done
if [ "$strace_given" = 0 ]; then
  read -r -a js <<<"$jobs"
  strace_jobs="${js[0]}"
  [ "${#js[@]}" -lt 2 ] || strace_jobs="$strace_jobs ${js[-1]}"
fi
for j in $strace_jobs; do
  [[ "$j" =~ ^[1-9][0-9]?$ ]] || { echo "$me: --strace-jobs $j is not a number of threads" >&2; exit 2; }
done

serve="$root/bench/share-serve.sh"
"$serve" check || exit $? # 77 with the reason when this machine cannot
for tool in cmake ninja python3; do
  command -v "$tool" >/dev/null || { echo "$me: $tool is missing; run scripts/setup" >&2; exit 2; }
done
if [ -n "$strace_jobs" ] && ! command -v strace >/dev/null; then
  echo "$me: strace is missing (scripts/setup installs it): no system call counts" >&2
  strace_jobs=""
fi
[ -e "$root/ttfonts/22815_LCOUR.ttf" ] ||
  { echo "$me: ttfonts/22815_LCOUR.ttf is missing; run scripts/setup" >&2; exit 2; }

echo "== Release build in $build"
if [ ! -e "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLMARK_GUI=OFF \
    -DQUILLMARK_TESTS=OFF -DQUILLMARK_BENCH=ON >/dev/null
fi
ninja -C "$build" -j2 quillmark-batch quillmark-gen quillmark-pagedump quillmark-filefloor \
  quillmark-delayrelay quillmark-renameshim >/dev/null
batch="$build/src/command/quillmark-batch"
bench="$build/bench"
shim="$bench/libquillmark-renameshim.so"

# ---- The scratch area, and the way out that always cleans up
work="$(mktemp -d /var/tmp/quillmark-share.XXXXXX)"
state="$(mktemp -u /run/quillmark-share.XXXXXX)"
export_dir="$work/export" mnt="$work/mnt" results="$work/results.txt"
cleanup() {
  "$serve" down "$state" || echo "$me: could not take the share down: see $state" >&2
  if mountpoint -q "$mnt" 2>/dev/null; then
    echo "$me: $mnt is still mounted; $work is left for you to look at" >&2
  else
    rm -rf "$work"
  fi
}
trap cleanup EXIT
trap 'echo "$me: interrupted; cleaning up" >&2; exit 130' INT TERM
mkdir -p "$export_dir" "$mnt" "$work/c/Corvane"
export QUILLMARK_DRIVES="C=$work/c;E=$mnt"
drive='E:\V002001'
vol="$export_dir/V002001"
outdirs=("${vol}_PDF" "${vol}_PDFUnknown")
cd "$root" # the programs read ttfonts/ from the current directory
echo "== machine: $(nproc) processors, load average $(cut -d' ' -f1-3 /proc/loadavg)" \
  "(other work on the machine adds to every time)"

echo "== generating $count print files (seed $seed)"
"$build/tools/generator/quillmark-gen" --out "$export_dir" --count "$count" --seed "$seed" --quiet
files=$(find "$vol" -maxdepth 1 -name '*.md' | wc -l)

# What the run makes, on local disk: the page list (quillmark-pagedump) for
# the floor, and the outputs of a plain run, the reference every run on the
# share is compared with.
outputs() { (cd "$export_dir" && find V002001_PDF V002001_PDFUnknown -type f -print0 |
  sort -z | xargs -0 -r sha1sum); }
clean() { rm -rf "${outdirs[@]}"; }
echo "== the run on local disk: page list and reference outputs"
QUILLMARK_DRIVES="C=$work/c;E=$export_dir" "$bench/quillmark-pagedump" "$drive" "$work/local.list" >/dev/null
clean
QUILLMARK_DRIVES="C=$work/c;E=$export_dir" "$batch" --no-limit "$drive" >"$work/local.out" ||
  { cat "$work/local.out" >&2; echo "$me: the run on local disk failed" >&2; exit 1; }
outputs >"$work/reference"
echo "   $files print files, $(wc -l <"$work/reference") outputs"
# The floor's lists, with the paths of the share.
sed -e "s|^\([FP]\) $export_dir/|\1 $mnt/|" "$work/local.list" >"$work/share.list"
(cd "$export_dir" && find V002001_PDF V002001_PDFUnknown -type f ! -name '*.pdf' -printf "%s $mnt/%p\n") \
  >"$work/share.extra"
clean

# The same start for every timed run: no outputs, the print files in the
# server's page cache, pending writes written, and a fresh mount (`up` made
# one, and every timed run mounts the share afresh when it ends; nothing
# looks into the mount in between, so no client cache knows the outputs that
# were deleted on the server's side).
settle() {
  clean
  find "$vol" -maxdepth 1 -name '*.md' -print0 | xargs -0 cat >/dev/null
  sync
}

# timed <name> <delay> <jobs> <command...>: one run on the share; a line in
# the results: name delay jobs wall-seconds exit-status load sends.
timed() {
  local name="$1" delay="$2" j="$3" load start end status=0
  shift 3
  load=$(cut -d' ' -f1 /proc/loadavg)
  start=$(date +%s%N)
  "$@" >"$work/run.out" 2>&1 || status=$?
  end=$(date +%s%N)
  # quillmark-batch ends on Ctrl-C with 130 after the file in progress, so
  # the shell does not take it for the caller's interrupt: the benchmark ends.
  if [ "$status" = 130 ]; then
    echo "$me: interrupted; cleaning up" >&2
    exit 130
  fi
  # The mount's connection ends, and the relay writes what it passed on.
  "$serve" remount "$state"
  local sends
  sends=$(tail -n 1 "$state/relay.stats" | cut -d' ' -f2)
  echo "$name $delay $j $(((end - start) / 1000))e-6 $status $load $sends" >>"$results"
  return "$status"
}

quillmark() { # <delay> <jobs>
  settle
  local status=0
  timed quillmark "$1" "$2" env ${preload:+LD_PRELOAD="$preload"} \
    "$batch" --no-limit --jobs "$2" "$drive" || status=$?
  if [ "$status" != 0 ]; then
    echo "   quillmark --jobs $2 at $1 ms: exit $status: $(grep -m1 -i 'quitting\|error' "$work/run.out" || tail -n1 "$work/run.out")"
  elif ! outputs | cmp -s - "$work/reference"; then
    echo "   quillmark --jobs $2 at $1 ms: its outputs differ from the local run's"
    echo "differ $1 $2" >>"$results"
  fi
}

floor() { # <delay> <threads>
  settle
  mkdir -p "${outdirs[@]}"
  timed floor "$1" "$2" "$bench/quillmark-filefloor" --threads "$2" --extra "$work/share.extra" \
    "$work/share.list" || echo "   floor --threads $2 at $1 ms failed: $(tail -n1 "$work/run.out")"
}

syscalls() { # <name> <jobs> <command...>
  local name="$1" j="$2"
  shift 2
  strace -c -f -o "$work/strace.txt" "$@" >/dev/null 2>&1 || true
  "$serve" remount "$state"
  echo "syscalls $name $j $(python3 "$root/bench/strace_count.py" "$work/strace.txt")" >>"$results"
}

: >"$results"
preload=""
first=1
turn=0
for delay in $delays; do
  "$serve" up "$state" "$export_dir" "$mnt" --delay "$delay" --relay "$bench/quillmark-delayrelay" |
    sed 's/^/   /'
  if [ "$first" = 1 ]; then
    echo "== a plain run on the share (no stand-in), $delay ms"
    settle
    log="$work/c/Corvane/Quillmark.log"
    loglines=$( (wc -l <"$log") 2>/dev/null || echo 0)
    status=0
    timed probe "$delay" 1 "$batch" --no-limit "$drive" || status=$?
    time_quillmark=1
    if [ "$status" = 0 ] && outputs | cmp -s - "$work/reference"; then
      plain="converted every file, outputs as on local disk"
      if [ "$standin" = always ]; then preload="$shim"; fi
    else
      msg=$(grep -m1 'Quitting\|rror' "$work/run.out" || tail -n1 "$work/run.out" || true)
      plain="FAILED: exit $status: $msg"
      if [ "$status" = 0 ]; then plain="FAILED: exit 0, but its outputs differ from the local run's"; fi
      if [ "$standin" = never ]; then time_quillmark=0; else preload="$shim"; fi
    fi
    echo "   quillmark-batch on the share without a stand-in: $plain"
    echo "plain $plain" >>"$results"
    if [ "$status" != 0 ]; then
      # Why, in the run log's words: its first error of the run.
      tail -n +"$((loglines + 1))" "$log" | grep -m1 -A1 '!Error' | sed 's/^[^ ]* /   log: /' |
        tee "$work/why" || true
      sed 's/^   log: /why /' "$work/why" >>"$results"
    fi
    if [ -n "$preload" ]; then
      echo "   the timed Quillmark runs have $shim preloaded (STAND-IN: link, then unlink)"
      echo "standin 1" >>"$results"
    fi
  fi
  for r in $(seq 1 "$rounds"); do
    for j in $jobs; do
      echo "== $delay ms, --jobs $j, round $r of $rounds (load $(cut -d' ' -f1 /proc/loadavg))"
      # Quillmark and the floor in turns first, cell by cell.
      turn=$((turn + 1))
      if [ $((turn % 2)) -eq 1 ]; then
        if [ "$time_quillmark" = 1 ]; then quillmark "$delay" "$j"; fi
        floor "$delay" "$j"
      else
        floor "$delay" "$j"
        if [ "$time_quillmark" = 1 ]; then quillmark "$delay" "$j"; fi
      fi
    done
  done
  if [ "$first" = 1 ]; then
    for j in $strace_jobs; do
      echo "== system calls (strace -c -f), --jobs $j, $delay ms"
      settle
      [ "$time_quillmark" = 0 ] ||
        syscalls quillmark "$j" env ${preload:+LD_PRELOAD="$preload"} "$batch" --no-limit --jobs "$j" "$drive"
      settle
      mkdir -p "${outdirs[@]}"
      syscalls floor "$j" "$bench/quillmark-filefloor" --threads "$j" --extra "$work/share.extra" "$work/share.list"
    done
  fi
  first=0
  "$serve" down "$state"
done

python3 - "$results" "$files" <<'EOF'
import statistics, sys
rows, sys_, differ, plain, standin = {}, {}, set(), "", False
files = int(sys.argv[2])
for line in open(sys.argv[1]):
    f = line.split()
    if f[0] == "plain":
        plain = line.split(" ", 1)[1].strip()
    elif f[0] == "why":
        plain += "\n  run log: " + line.split(" ", 1)[1].strip()
    elif f[0] == "standin":
        standin = True
    elif f[0] == "differ":
        differ.add((f[1], f[2]))
    elif f[0] == "syscalls":
        sys_[(f[1], f[2])] = (int(f[3]), f[4:])
    elif f[0] in ("quillmark", "floor"):
        name, delay, j, wall, status, load, sends = f
        r = rows.setdefault((name, delay, int(j)), {"rate": [], "load": [], "sends": [],
                                                     "failed": []})
        if status == "0":
            r["rate"].append(files / float(wall))
        else:
            r["failed"].append(status)
        r["load"].append(float(load))
        r["sends"].append(int(sends) / files)

def cell(key):
    r = rows.get(key)
    if not r:
        return None, "--"
    if r["failed"]:
        return None, "failed (exit %s)" % ",".join(r["failed"])
    rate = statistics.median(r["rate"])
    return rate, "%.0f" % rate

print()
print("%d print files; the median of the rounds; files/s = print files / wall time of the" % files)
print("whole process; sends/file: the share client's sends to the server per print file.")
print("Quillmark on the share without a stand-in: %s" % plain)
if standin:
    print("Quillmark's rows were taken with quillmark-renameshim preloaded (STAND-IN: link +")
    print("unlink where renameat2(RENAME_NOREPLACE) is refused), marked *.")
print()
print("| one-way delay | `--jobs` | Quillmark files/s | floor files/s | floor / Quillmark "
      "| sends/file Q / floor | load |")
print("|---|---|---|---|---|---|---|")
delays, jobs = [], []
for (name, delay, j) in rows:
    if delay not in delays: delays.append(delay)
    if j not in jobs: jobs.append(j)
for delay in delays:
    for j in sorted(jobs):
        q, qs = cell(("quillmark", delay, j))
        fl, fs = cell(("floor", delay, j))
        if q and (delay, str(j)) in differ:
            qs += " (OUTPUTS DIFFER)"
        elif q and standin:
            qs += "*"
        ratio = "%.1f" % (fl / q) if q and fl else "--"
        sends = " / ".join("%.1f" % statistics.median(rows[k]["sends"]) if k in rows else "--"
                           for k in (("quillmark", delay, j), ("floor", delay, j)))
        loads = [x for k in (("quillmark", delay, j), ("floor", delay, j)) if k in rows
                 for x in rows[k]["load"]]
        print("| %s ms | %d | %s | %s | %s | %s | %s |" % (delay, j, qs, fs, ratio, sends,
              " ".join("%.1f" % x for x in loads)))
if sys_:
    print()
    print("System calls per print file (strace -c -f, one run each, untimed):")
    for (name, j), (total, top) in sorted(sys_.items(), key=lambda x: (x[0][0], int(x[0][1]))):
        print("  %-9s --jobs %-2s %6.1f  (%s)" % (name, j, total / files,
              " ".join("%s:%.1f" % (c.split(":")[0], int(c.split(":")[1]) / files) for c in top)))
sys.exit(1 if differ or any(r["failed"] for r in rows.values()) else 0)
EOF
