#!/usr/bin/env bash
# Peak memory of reading a --report file back: quillmark-batch --verify and
# --resume on synthetic reports of N records (default 20,000 and 100,000),
# measured as the maximum resident set size (/usr/bin/time -v), one line per
# program, size and round.
#
#   bench/report-memory.sh [--sizes "20000 100000"] [--rounds N] [--batch PATH]
#                          [--baseline PATH] [--scratch DIR]
#
# Each size gets a volume of N small print files and, for each, a PDF and a
# .mdf in V002001_PDF, with a report whose records name them with their
# digests (made once into the scratch directory, default
# /tmp/quillmark-report-bench, and kept). --verify finds every file equal;
# --resume takes every file as recorded (it converts none), writes its own
# report and CSV index. --baseline times another build beside (an earlier
# commit's, say). The files are tiny on purpose: what is measured is what
# the reading of the records costs, not the digests of large files.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
sizes="20000 100000"
rounds=3
batch="$root/build/src/command/quillmark-batch"
baseline=""
scratch=/tmp/quillmark-report-bench
while [ $# -gt 0 ]; do
  case "$1" in
    --sizes) sizes="$2"; shift 2 ;;
    --rounds) rounds="$2"; shift 2 ;;
    --batch) batch="$2"; shift 2 ;;
    --baseline) baseline="$2"; shift 2 ;;
    --scratch) scratch="$2"; shift 2 ;;
    *) sed -n '2,17p' "$0" | sed 's/^# \{0,1\}//'; exit 2 ;;
  esac
done
[ -x "$batch" ] || { echo "report-memory: $batch is not built" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "report-memory: /usr/bin/time is missing (package time)" >&2; exit 1; }
font="$root/ttfonts/22815_LCOUR.ttf"

make_volume() { # DIR N
  python3 - "$1" "$2" <<'PY'
import hashlib, json, os, sys
base, n = sys.argv[1], int(sys.argv[2])
c = os.path.join(base, "c")
vol, pdf = os.path.join(c, "KvExports", "V002001"), os.path.join(c, "KvExports", "V002001_PDF")
os.makedirs(vol); os.makedirs(pdf); os.makedirs(os.path.join(c, "Corvane"))
def put(path, data):
    with open(path, "wb") as f: f.write(data)
    return hashlib.sha256(data).hexdigest()
def s(x): return json.dumps(x)
lines = [('{"record":"start","program":"quillmark-batch","format":2,"version":"1.11",'
          '"started":"2026-12-18T01:00:00Z","run_id":"1-1","input":"C:\\\\KvExports\\\\V002001",'
          '"host":%s,"drive_table":"QUILLMARK_DRIVES","drives":{"C":{"host":%s}},"volume":2001,'
          '"expected":%d,"expected_from":"--expected","options":{"limit":null,"mdf":true,'
          '"csv":false,"predelete":true,"jobs":1,"wait":0,"manifest":false},"pdf":"PDF-1.3",'
          '"pdfa":false}') % (s(vol), s(c), n)]
for i in range(1, n + 1):
    name = "R%07d" % i
    din = put(os.path.join(vol, name + ".md"), b"print file %d\r\n" % i)
    dpdf = put(os.path.join(pdf, name + ".pdf"), b"%%PDF-1.3 %d\n" % i)
    dmdf = put(os.path.join(pdf, name + ".mdf"), b"text %d\r\n" % i)
    lines.append(('{"input":"C:\\\\KvExports\\\\V002001\\\\%s.md","host":%s,"outcome":"known",'
                  '"sha256":"%s","lines_not_converted":0,"lines_not_drawn":0,"outputs":['
                  '{"path":"C:\\\\KvExports\\\\V002001_PDF\\\\%s.pdf","sha256":"%s"},'
                  '{"path":"C:\\\\KvExports\\\\V002001_PDF\\\\%s.mdf","sha256":"%s"}]}')
                 % (name, s(os.path.join(vol, name + ".md")), din, name, dpdf, name, dmdf))
lines.append('{"record":"end","ended":"2026-12-18T02:00:00Z","exit_status":0,"deleted":0,'
             '"counts":{"known":%d,"unknown":0,"failed":0,"skipped":0,"not_a_print_file":0,'
             '"with_errors":0}}' % n)
with open(os.path.join(base, "report.jsonl"), "w") as f: f.write("\n".join(lines) + "\n")
PY
}

peak() { # prints the max RSS in MB of the command
  /usr/bin/time -v "$@" >/dev/null 2>"$scratch/time.txt" || true
  awk '/Maximum resident set size/ {printf "%.1f", $6 / 1024}' "$scratch/time.txt"
}

echo "report-memory: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
for n in $sizes; do
  dir="$scratch/$n"
  if [ ! -f "$dir/report.jsonl" ]; then
    rm -rf "$dir"; mkdir -p "$dir"
    echo "report-memory: making a volume of $n print files and its report"
    make_volume "$dir" "$n"
  fi
  size=$(stat -c %s "$dir/report.jsonl")
  for r in $(seq 1 "$rounds"); do
    for prog in "$batch" $baseline; do
      label=$([ "$prog" = "$batch" ] && echo quillmark || echo baseline)
      export QUILLMARK_DRIVES="C=$dir/c"
      v=$(peak "$prog" --quiet --verify "$dir/report.jsonl")
      rm -f "$dir/resumed.jsonl"
      s=$(cd "$dir/c" && peak "$prog" --quiet --mdf --expected "$n" --font "$font" \
        --resume "$dir/report.jsonl" --report "$dir/resumed.jsonl" 'C:\KvExports\V002001')
      echo "report-memory: $label $n records ($((size / 1048576)) MB report), round $r:" \
        "--verify ${v} MB, --resume ${s} MB peak"
    done
  done
done
