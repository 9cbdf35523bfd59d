#!/usr/bin/env bash
# The whole-run benchmark: quillmark-batch on generated volumes against what
# the PDF library and the disk must cost, and against a ReportLab script.
#
#   bench/whole-run.sh [--sizes "1000 10000"] [--runs N] [--scratch DIR] [--build DIR]
#                      [--baseline BATCH] [--programs "NAME ..."]
#
# (--runs: rounds of the programs per volume, default 5; a round of the
# 10,000-file volume takes about a minute. --baseline: another build of
# quillmark-batch, say one of an earlier commit, timed in the same rounds as
# "baseline". --programs: time only these of the names below, for a
# comparison that needs many rounds; the default is all of them.)
#
# It builds a Release tree (default build-bench/), generates one seeded volume
# per size once into the scratch directory (default /tmp/quillmark-bench; kept
# for later runs), and times, on each volume, in turns:
#
#   quillmark      quillmark-batch --no-limit, drive C: mapped to the scratch
#                  directory, logging to C:\Corvane\Quillmark.log
#   quillmark-noflush  the same without the flush of the file systems at the
#                  end (the preloaded quillmark-flushshim makes syncfs return
#                  at once): what making the outputs durable costs; the flush
#                  itself is timed in every durable run ("final flush")
#   baseline       --baseline BATCH --no-limit, beside quillmark
#   quillmark-once the same on a volume of one print file (one that makes a
#                  PDF): what a run costs once, whatever its size (starting
#                  the process, parsing the font, the log); taken off
#                  Quillmark's time for its cost per file, below
#   quillmark+mdf+csv  the same with --mdf --csv (more outputs; shown, no target)
#   quillmark-pdfa quillmark-batch --no-limit --pdfa: archival PDFs (PDF/A-1b,
#                  font embedded, colour profile, metadata), right after the
#                  plain run of the same round; its time over the plain run's
#                  is the cost of PDF/A (goal: at most 1.6), and the bytes a
#                  PDF of both runs are given
#   quillmark-jobs2  quillmark-batch --no-limit --jobs 2: pages built on two
#                  threads; its speed-up is in wall time (it spends more CPU)
#   floor-pair     two library floors at once, each into directories of its
#                  own: what the machine's processors give two runs that
#                  share nothing, the yardstick for the speed-up of --jobs 2
#   library floor  quillmark-libfloor: read every print file, write each PDF
#                  with libharu, same lines, positions, font and settings,
#                  font parsed once (lines from a page list made beforehand)
#   file floor     quillmark-filefloor: read every print file, write one file
#                  of the PDF's size per report in the same directories
#   peer           bench/reportlab_peer.py: ReportLab, core Courier, page
#                  compression on, the same lines at the same positions
#
# The page list comes from quillmark-pagedump, the engine run with the page
# writer's text calls recorded, so the floors and the peer draw exactly what
# Quillmark draws; the script checks that the library floor's PDFs are object
# for object Quillmark's, their streams inflated (Quillmark deflates its
# pages' contents with libdeflate, libharu with zlib). Before every timed run the output directories are emptied,
# pending writes are flushed and the print files are read once, so every
# program starts from the same state.
#
# Every Quillmark run (and the baseline) runs with quillmark-flushshim
# preloaded, which times each syncfs and passes it on. The system calls of a
# plain run and of the baseline are counted once per volume with strace -c -f
# (not timed), per print file.
#
# Times: the best of the runs, with the median beside it. Other work on the
# machine only ever adds to a time, so the best run is the closest to the
# program's own cost. "cpu" is user + system time: for Quillmark the whole
# process, for the floors and the peer only their per-file loop (loading the
# page list, starting Python and parsing the font are left out, which
# favours them). On a machine shared with other work the CPU figures are the
# steadier ones; "wall" is elapsed time. Peak memory is the largest resident
# set of the process. The ratio of Quillmark to the library floor is also
# given round by round (they run back to back, in turns first), with the
# median of those ratios.
#
# The floors are timed on their loop, Quillmark on its whole process, which
# also pays what a run costs once. So Quillmark's cost per file is also given
# without it: its time less that of quillmark-once in the same round, over
# one file fewer ("quillmark per file"); the goal is read on that row.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
sizes="1000 10000"
runs=5
baseline=""
programs="quillmark quillmark-noflush quillmark-pdfa quillmark-once quillmark+mdf+csv
  quillmark-jobs2 library-floor file-floor floor-pair peer baseline"
scratch="${TMPDIR:-/tmp}/quillmark-bench"
build="$root/build-bench"
python="${PYTHON:-/usr/bin/python3}"
seed=20170615

usage() {
  sed -n '2,/^set -euo/p' "$0" | sed -e '$d' -e 's/^# \{0,1\}//'
  exit "${1:-0}"
}

while [ $# -gt 0 ]; do
  case "$1" in
    --sizes) sizes="$2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    --scratch) scratch="$2"; shift 2 ;;
    --build) build="$2"; shift 2 ;;
    --baseline) baseline="$2"; shift 2 ;;
    --programs) programs="$2"; shift 2 ;;
    -h|--help) usage 0 ;;
    *) echo "whole-run.sh: unknown option $1" >&2; usage 2 >&2 ;;
  esac
done

# wanted <name>: whether the program is among those to time.
wanted() {
  case " $(echo $programs) " in *" $1 "*) return 0 ;; esac
  return 1
}
if [ -n "$baseline" ]; then
  baseline="$(cd "$(dirname "$baseline")" && pwd)/$(basename "$baseline")"
  [ -x "$baseline" ] || { echo "whole-run.sh: --baseline $baseline is not a program" >&2; exit 2; }
elif wanted baseline; then
  programs="$(echo " $programs " | sed 's/ baseline / /')"
fi

for tool in /usr/bin/time cmake ninja; do
  command -v "$tool" >/dev/null || { echo "whole-run.sh: $tool is missing; run scripts/setup" >&2; exit 2; }
done
"$python" -c "import reportlab" 2>/dev/null ||
  { echo "whole-run.sh: $python has no reportlab (python3-reportlab; set PYTHON)" >&2; exit 2; }
[ -e "$root/ttfonts/22815_LCOUR.ttf" ] ||
  { echo "whole-run.sh: ttfonts/22815_LCOUR.ttf is missing; run scripts/setup" >&2; exit 2; }

echo "== Release build in $build"
if [ -e "$build/CMakeCache.txt" ]; then
  cmake -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUILLMARK_BENCH=ON >/dev/null
else
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLMARK_GUI=OFF \
    -DQUILLMARK_TESTS=OFF -DQUILLMARK_BENCH=ON >/dev/null
fi
ninja -C "$build" -j2 quillmark-batch quillmark-gen quillmark-pagedump quillmark-libfloor \
  quillmark-filefloor quillmark-flushshim >/dev/null

batch="$build/src/command/quillmark-batch"
gen="$build/tools/generator/quillmark-gen"
bench="$build/bench"
shim="$bench/libquillmark-flushshim.so"
flushtimes="$scratch/flush.times"
mkdir -p "$scratch/c/Corvane"
export QUILLMARK_DRIVES="C=$scratch/c"
cd "$root" # the programs read ttfonts/ from the current directory

results="$scratch/results.txt"
: >"$results"

# settle <size>: the same start for every timed run. Outputs that an earlier
# run left to be written out are written now (sync), and every print file of
# the volume is read once, so that no program pays for reading a file from
# the disk that another found in memory (this machine pages out files that
# have not been read for a minute or so).
settle() {
  sync
  find "$scratch/c/n$1/V002001" -maxdepth 1 -name '*.md' -print0 | xargs -0 cat >/dev/null
}

# run <size> <program> <command...>: one timed run, one line in the results:
# size program wall user+sys peak-kB loop-wall loop-cpu user sys. Times come from the
# process's resource usage, to the microsecond; the peak resident set from
# GNU time (a forked Python would count its own pages).
run() {
  local size="$1" name="$2"
  shift 2
  local out="$scratch/run.out" tm="$scratch/run.time" rss="$scratch/run.rss"
  settle "$size"
  if ! "$python" -c '
import resource, subprocess, sys, time
with open(sys.argv[2], "wb") as out:
    start = time.perf_counter()
    status = subprocess.call(["/usr/bin/time", "-f", "%M", "-o", sys.argv[3]] + sys.argv[4:],
                             stdout=out, stderr=subprocess.STDOUT)
    wall = time.perf_counter() - start
use = resource.getrusage(resource.RUSAGE_CHILDREN)
with open(sys.argv[1], "w") as f:
    f.write("%.4f %.4f %.4f %.4f\n" % (wall, use.ru_utime + use.ru_stime, use.ru_utime,
                                      use.ru_stime))
sys.exit(status)' "$tm" "$out" "$rss" "$@"; then
    echo "whole-run.sh: $name failed on $size files:" >&2
    cat "$out" >&2
    exit 1
  fi
  local loop
  loop=$(sed -n 's/.*loop: \([0-9.]*\) s wall, \([0-9.]*\) s cpu.*/\1 \2/p' "$out")
  read -r wall cpu user sys <"$tm"
  read -r kb <"$rss"
  echo "$size $name $wall $cpu $kb ${loop:--- --} $user $sys" >>"$results"
}

# run_durable <size> <name> <flush: on|skip> <command...>: a Quillmark run
# with the flush shim preloaded; the time its syncfs calls took goes into the
# results as "<size> flush <name> <seconds>".
run_durable() {
  local size="$1" name="$2" flush="$3"
  shift 3
  : >"$flushtimes"
  run "$size" "$name" env LD_PRELOAD="$shim" QUILLMARK_BENCH_FLUSH="$flush" \
    QUILLMARK_BENCH_TIMES="$flushtimes" "$@"
  awk -v s="$size" -v n="$name" '{ t += $2 } END { printf "%s flush %s %.6f\n", s, n, t }' \
    "$flushtimes" >>"$results"
}

# syscalls <size> <name> <command...>: the system calls of one untimed run,
# counted by strace -c -f, into the results as "<size> syscalls <name> <total>
# <call>:<count> ..." (the eight most frequent).
syscalls() {
  local size="$1" name="$2" counts="$scratch/strace.txt"
  shift 2
  command -v strace >/dev/null || return 0
  strace -c -f -o "$counts" env LD_PRELOAD="$shim" "$@" >/dev/null
  echo "$size syscalls $name $("$python" "$root/bench/strace_count.py" "$counts")" >>"$results"
}

# run_pair <size> <list>: two library floors at the same time, into the
# directories with the suffixes _pa and _pb. One line in the results: size
# floor-pair, then the longer of the two loops' wall times and the sum of
# their CPU times (in the columns of the process and of the loop alike).
run_pair() {
  local size="$1" list="$2" vol="$scratch/c/n$1/V002001" s
  for s in _pa _pb; do
    rm -rf "${vol}_PDF$s" "${vol}_PDFUnknown$s" && mkdir -p "${vol}_PDF$s" "${vol}_PDFUnknown$s"
  done
  settle "$size"
  "$bench/quillmark-libfloor" --out-suffix _pa "$list" >"$scratch/pair-a.out" &
  local a=$!
  "$bench/quillmark-libfloor" --out-suffix _pb "$list" >"$scratch/pair-b.out"
  wait "$a"
  "$python" - "$size" "$scratch/pair-a.out" "$scratch/pair-b.out" >>"$results" <<'EOF'
import re, sys
loops = [re.search(r"loop: ([0-9.]+) s wall, ([0-9.]+) s cpu", open(p).read()).groups()
         for p in sys.argv[2:]]
wall = max(float(w) for w, _ in loops)
cpu = sum(float(c) for _, c in loops)
print("%s floor-pair %.4f %.4f 0 %.4f %.4f 0 0" % (sys.argv[1], wall, cpu, wall, cpu))
EOF
  for s in _pa _pb; do rm -rf "${vol}_PDF$s" "${vol}_PDFUnknown$s"; done
}

# pdf_bytes <size> <name>: the PDFs the run left and their bytes, one line
# in the results.
pdf_bytes() {
  local n b
  n=$(find "${pdfdirs[@]}" -maxdepth 1 -name '*.pdf' | wc -l)
  b=$(find "${pdfdirs[@]}" -maxdepth 1 -name '*.pdf' -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }')
  echo "$1 bytes $2 $n $b" >>"$results"
}

# run_quillmark <size> <drive> <round>: the Quillmark runs of a round, and the
# baseline's; their order turns round by round, so that none of them always
# runs first.
run_quillmark() {
  local order=(quillmark quillmark-noflush quillmark-pdfa baseline quillmark-once) p
  if [ $(($3 % 2)) -eq 0 ]; then
    order=(quillmark-once baseline quillmark-pdfa quillmark-noflush quillmark)
  fi
  for p in "${order[@]}"; do
    wanted "$p" || continue
    case "$p" in
      quillmark)
        rm -rf "${pdfdirs[@]}"
        run_durable "$1" quillmark on "$batch" --no-limit "$2"
        pdf_bytes "$1" quillmark ;;
      quillmark-noflush)
        rm -rf "${pdfdirs[@]}"
        run_durable "$1" quillmark-noflush skip "$batch" --no-limit "$2" ;;
      quillmark-pdfa)
        rm -rf "${pdfdirs[@]}"
        run_durable "$1" quillmark-pdfa on "$batch" --no-limit --pdfa "$2"
        pdf_bytes "$1" quillmark-pdfa ;;
      baseline)
        rm -rf "${pdfdirs[@]}"
        run_durable "$1" baseline on "$baseline" --no-limit "$2" ;;
      quillmark-once)
        rm -rf "$scratch/c/once/V002001_PDF" "$scratch/c/once/V002001_PDFUnknown"
        run_durable "$1" quillmark-once on "$batch" --no-limit "C:\\once\\V002001" ;;
    esac
  done
}

run_floor() {
  rm -rf "${pdfdirs[@]}" && mkdir -p "${pdfdirs[@]}"
  run "$1" library-floor "$bench/quillmark-libfloor" "$2"
}

for size in $sizes; do
  vol="$scratch/c/n$size/V002001"
  if [ ! -e "$scratch/c/n$size/.complete-$seed" ]; then
    echo "== generating $size print files (seed $seed) in $vol"
    rm -rf "$scratch/c/n$size"
    mkdir -p "$scratch/c/n$size"
    "$gen" --out "$scratch/c/n$size" --count "$size" --seed "$seed" --quiet
    touch "$scratch/c/n$size/.complete-$seed"
  fi
  drive="C:\\n$size\\V002001"
  list="$scratch/n$size.list"
  pdfdirs=("${vol}_PDF" "${vol}_PDFUnknown")

  echo "== $size files: page list, and the library floor's PDFs against Quillmark's"
  rm -rf "${pdfdirs[@]}"
  "$bench/quillmark-pagedump" "$drive" "$list" >/dev/null
  rm -rf "${vol}_PDF_floorcheck" "${vol}_PDFUnknown_floorcheck"
  mkdir -p "${vol}_PDF_floorcheck" "${vol}_PDFUnknown_floorcheck"
  "$bench/quillmark-libfloor" --out-suffix _floorcheck "$list" >/dev/null
  same=$("$python" - "${vol}_PDF" "${vol}_PDFUnknown" <<'EOF'
import os, re, sys, zlib

# A PDF's objects with their streams inflated: Quillmark deflates a page's
# content with another deflater than libharu, so the deflated bytes, the
# streams' lengths and where the objects start differ, and nothing else may.
def objects(path):
    pdf = open(path, "rb").read()
    found = []
    for m in re.finditer(rb"(\d+) 0 obj\n(.*?)\nendobj", pdf, re.S):
        body = m.group(2)
        if re.fullmatch(rb"\s*\d+\s*", body):
            continue  # a stream's length
        at = body.find(b"stream\r\n")
        if at < 0:
            found.append((m.group(1), body))
            continue
        head, data = body[:at], body[at + 8:body.rfind(b"\nendstream")]
        if b"/FlateDecode" in head:
            data = zlib.decompress(data)
        found.append((m.group(1), re.sub(rb"/Filter\s*\[?\s*/FlateDecode\s*\]?|\s", b"", head), data))
    return found

same = 0
for d in sys.argv[1:]:
    for name in sorted(os.listdir(d)):
        if not name.endswith(".pdf"):
            continue
        a, b = os.path.join(d, name), os.path.join(d + "_floorcheck", name)
        if objects(a) != objects(b):
            sys.exit("whole-run.sh: the library floor's %s differs from Quillmark's" % a)
        same += 1
print(same)
EOF
)
  rm -rf "${vol}_PDF_floorcheck" "${vol}_PDFUnknown_floorcheck"
  echo "   identical, streams inflated: $same PDFs"

  # The one-file volume: the first print file of the list that makes a PDF.
  rm -rf "$scratch/c/once" && mkdir -p "$scratch/c/once/V002001"
  cp "$(awk '$1 == "F" { f = $2 } $1 == "P" { print f; exit }' "$list")" "$scratch/c/once/V002001/"

  echo "== $size files: the outputs of --jobs 2 against those of one thread"
  outputs() { (cd "$scratch/c/n$size" && find V002001_PDF V002001_PDFUnknown -type f -print0 |
    sort -z | xargs -0 sha1sum); }
  rm -rf "${pdfdirs[@]}"
  "$batch" --no-limit "$drive" >/dev/null
  one=$(outputs)
  rm -rf "${pdfdirs[@]}"
  "$batch" --no-limit --jobs 2 "$drive" >/dev/null
  if [ "$(outputs)" != "$one" ]; then
    echo "whole-run.sh: the outputs of --jobs 2 differ from those of one thread" >&2
    exit 1
  fi
  echo "   identical: $(printf '%s\n' "$one" | wc -l) files"

  echo "== $size files: system calls (strace -c -f)"
  rm -rf "${pdfdirs[@]}"
  syscalls "$size" quillmark "$batch" --no-limit "$drive"
  if [ -n "$baseline" ]; then
    rm -rf "${pdfdirs[@]}"
    syscalls "$size" baseline "$baseline" --no-limit "$drive"
  fi

  n="$runs"
  for r in $(seq 1 "$n"); do
    echo "== $size files: run $r of $n"
    echo "$size load $(cut -d' ' -f1 /proc/loadavg)" >>"$results"
    # Quillmark and the library floor run back to back, in turns first, so
    # that their ratio in a round sees the machine as alike as it can.
    if [ $((r % 2)) -eq 1 ]; then
      run_quillmark "$size" "$drive" "$r"
      if wanted library-floor; then run_floor "$size" "$list"; fi
    else
      if wanted library-floor; then run_floor "$size" "$list"; fi
      run_quillmark "$size" "$drive" "$r"
    fi
    if wanted quillmark+mdf+csv; then
      rm -rf "${pdfdirs[@]}" "$scratch/c/n$size/V2001_vellum.csv"
      run_durable "$size" quillmark+mdf+csv on "$batch" --no-limit --mdf --csv "$drive"
    fi
    if wanted quillmark-jobs2; then
      rm -rf "${pdfdirs[@]}"
      run_durable "$size" quillmark-jobs2 on "$batch" --no-limit --jobs 2 "$drive"
    fi
    if wanted file-floor; then
      rm -rf "${pdfdirs[@]}" && mkdir -p "${pdfdirs[@]}"
      run "$size" file-floor "$bench/quillmark-filefloor" "$list"
    fi
    if wanted floor-pair; then run_pair "$size" "$list"; fi
    if wanted peer; then
      rm -rf "${pdfdirs[@]}" && mkdir -p "${pdfdirs[@]}"
      run "$size" peer "$python" "$root/bench/reportlab_peer.py" "$list"
    fi
  done
  files=$(grep -c '^F ' "$list")
  pages=$(grep -c '^P ' "$list")
  echo "$size files $files $pages" >>"$results"
done

"$python" - "$results" <<'EOF'
import os, statistics, sys
rows, counts, pdfbytes = {}, {}, {}
flushes, syscalls, loads = {}, {}, {}
for line in open(sys.argv[1]):
    f = line.split()
    if f[1] == "load":
        loads.setdefault(int(f[0]), []).append(float(f[2]))
        continue
    if f[1] == "flush":
        flushes.setdefault((int(f[0]), f[2]), []).append(float(f[3]))
        continue
    if f[1] == "syscalls":
        syscalls[(int(f[0]), f[2])] = (int(f[3]), f[4:])
        continue
    if f[1] == "bytes":
        pdfbytes[(int(f[0]), f[2])] = (int(f[3]), int(f[4]))
        continue
    if f[1] == "files":
        counts[int(f[0])] = (int(f[2]), int(f[3]))
        continue
    size, name, wall, cpu, kb, lwall, lcpu, user, sys_ = f
    r = rows.setdefault((int(size), name), {"wall": [], "cpu": [], "kb": [], "user": [],
                                            "sys": []})
    r["user"].append(float(user))
    r["sys"].append(float(sys_))
    # The floors and the peer are timed on their loop alone.
    r["wall"].append(float(lwall) if lwall != "--" else float(wall))
    r["cpu"].append(float(lcpu) if lcpu != "--" else float(cpu))
    r["kb"].append(int(kb))
# Quillmark per file: each round's time less the once-per-run cost of the
# same round, over one file fewer (scaled back to the whole volume, so that
# it divides by the file count like the other rows).
for (size, name), r in list(rows.items()):
    once = rows.get((size, "quillmark-once"))
    if name != "quillmark" or not once:
        continue
    files = counts[size][0]
    scale = files / (files - 1)
    rows[(size, "quillmark per file")] = {
        key: [scale * (x - y) for x, y in zip(r[key], once[key])] for key in ("wall", "cpu")}
    rows[(size, "quillmark per file")]["kb"] = r["kb"]
names = ["quillmark", "quillmark per file", "quillmark-noflush", "baseline", "quillmark-pdfa",
         "quillmark+mdf+csv", "quillmark-jobs2", "library-floor", "file-floor", "floor-pair", "peer"]
print()
print("Per file, best of the runs (median in brackets); files/s from the best CPU time.")
print("%6s %-18s %15s %15s %8s %8s" % ("files", "program", "cpu ms/file", "wall ms/file",
      "files/s", "peak MB"))
best, mid = {}, {}
for size in sorted({k[0] for k in rows}):
    files, pages = counts[size]
    for name in names:
        r = rows.get((size, name))
        if not r:
            continue
        best[(size, name)] = (min(r["wall"]), min(r["cpu"]))
        mid[(size, name)] = (statistics.median(r["wall"]), statistics.median(r["cpu"]))
        (bw, bc), (mw, mc) = best[(size, name)], mid[(size, name)]
        print("%6d %-18s %6.3f (%6.3f) %6.3f (%6.3f) %8.0f %8.1f" % (size, name,
              1000 * bc / files, 1000 * mc / files, 1000 * bw / files, 1000 * mw / files,
              files / bc, max(r["kb"]) / 1024))
    print("%6s %d print files, %d PDFs, %d runs" % ("", files, pages,
          max(len(r["wall"]) for k, r in rows.items() if k[0] == size)))
print()
print("Ratios of the best times (of the medians in brackets).")
print("%6s %-34s %15s %15s %s" % ("files", "ratio", "cpu", "wall", "goal"))
for size in sorted({k[0] for k in rows}):
    for label, a, b, goal in [
            ("quillmark per file / library floor", "quillmark per file", "library-floor",
             "<= 1.1"),
            ("quillmark / library floor", "quillmark", "library-floor", ""),
            ("peer / quillmark", "peer", "quillmark", ">= 1.7"),
            ("quillmark / file floor", "quillmark", "file-floor", ""),
            ("quillmark+mdf+csv / library floor", "quillmark+mdf+csv", "library-floor", ""),
            ("quillmark-pdfa / quillmark", "quillmark-pdfa", "quillmark", "<= 1.6"),
            ("quillmark / quillmark --jobs 2", "quillmark", "quillmark-jobs2",
             ">= 1.7 in wall time on 2 cores")]:
        if (size, a) not in best or (size, b) not in best:
            continue
        ba, bb, ma, mb = best[(size, a)], best[(size, b)], mid[(size, a)], mid[(size, b)]
        print("%6d %-34s %6.2f (%6.2f) %6.2f (%6.2f) %s" % (size, label, ba[1] / bb[1],
              ma[1] / mb[1], ba[0] / bb[0], ma[0] / mb[0], goal))
# Each round runs the programs one after another, so a round's two times saw
# much the same machine: on a shared machine the ratio within a round is
# steadier than a ratio of times taken from different rounds.
def by_round(label, size, a, b, key, factor=1.0):
    """One line: a's time over b's, round by round, and the median."""
    if (size, a) not in rows or (size, b) not in rows:
        return
    ratios = [factor * x / y for x, y in zip(rows[(size, a)][key], rows[(size, b)][key])]
    print("%6d %-14s %s  median %.2f" % (size, label, " ".join("%.2f" % r for r in ratios),
                                         statistics.median(ratios)))
print()
print("PDF/A's cost within each round (--pdfa over the plain run, cpu and wall), and the")
print("bytes a PDF of each.")
for size in sorted({k[0] for k in rows}):
    by_round("pdfa cpu", size, "quillmark-pdfa", "quillmark", "cpu")
    by_round("pdfa wall", size, "quillmark-pdfa", "quillmark", "wall")
    for name in ("quillmark", "quillmark-pdfa"):
        n, b = pdfbytes.get((size, name), (0, 0))
        if n:
            print("%6d %-16s %d PDFs, %.0f bytes a PDF" % (size, name, n, b / n))
print()
print("Quillmark / library floor within each round (cpu), and their median: per file,")
print("then with what a run costs once.")
for size in sorted({k[0] for k in rows}):
    by_round("per file", size, "quillmark per file", "library-floor", "cpu")
    by_round("whole run", size, "quillmark", "library-floor", "cpu")
print()
print("Wall-time speed-up of --jobs 2 within each round, and its median (%d processors);"
      % os.cpu_count())
print("beside it what the processors gave two library floors run at once (twice one")
print("floor's wall time over the pair's), the most two threads can expect here.")
for size in sorted({k[0] for k in rows}):
    by_round("--jobs 2", size, "quillmark", "quillmark-jobs2", "wall")
    by_round("floor pair", size, "library-floor", "floor-pair", "wall", 2.0)
print()
print("Durable runs: medians of the rounds (whole process; the library floor on its loop).")
print("%6s %-18s %9s %9s %9s" % ("files", "program", "wall s", "user s", "sys s"))
for size in sorted({k[0] for k in rows}):
    for name in ("quillmark", "quillmark-noflush", "baseline", "quillmark-pdfa",
                 "library-floor"):
        r = rows.get((size, name))
        if r:
            med = lambda key: statistics.median(r[key])
            print("%6d %-18s %9.3f %9.3f %9.3f" % (size, name, med("wall"), med("user"), med("sys")))
    for name in ("quillmark", "quillmark-pdfa", "baseline"):
        t = flushes.get((size, name))
        if t:
            print("%6d final flush of %-21s median %.1f ms (%s)" % (size, name,
                  1000 * statistics.median(t), " ".join("%.1f" % (1000 * x) for x in t)))
    if size in loads:
        print("%6d load average at the rounds' start: median %.2f (%s)" % (size,
              statistics.median(loads[size]), " ".join("%.2f" % x for x in loads[size])))
print()
print("Round by round: the durable run over the baseline and over the library floor, the")
print("run without its final flush over the baseline, --pdfa over plain (medians last).")
for size in sorted({k[0] for k in rows}):
    for key in ("wall", "user", "sys"):
        by_round("q/base " + key, size, "quillmark", "baseline", key)
    for key in ("wall", "sys"):
        by_round("nf/base " + key, size, "quillmark-noflush", "baseline", key)
    by_round("q/floor wall", size, "quillmark", "library-floor", "wall")
    by_round("q/floor cpu", size, "quillmark", "library-floor", "cpu")
    by_round("pdfa wall", size, "quillmark-pdfa", "quillmark", "wall")
print()
print("System calls of one run (strace -c -f), per print file.")
for (size, name), (total, top) in sorted(syscalls.items()):
    files = counts[size][0]
    print("%6d %-10s %7d calls, %.2f per file: %s" % (size, name, total, total / files,
          " ".join(top)))
sizes = sorted({k[0] for k in rows})
if len(sizes) > 1 and all((s, "quillmark") in rows for s in sizes):
    lo, hi = sizes[0], sizes[-1]
    kb = lambda s: max(rows[(s, "quillmark")]["kb"]) / 1024
    print()
    print("quillmark peak memory: %.1f MB at %d files, %.1f MB at %d files" % (kb(lo), lo, kb(hi), hi))
EOF
echo
echo "Raw results: $results"
