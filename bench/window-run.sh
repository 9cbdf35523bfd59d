#!/usr/bin/env bash
# The window benchmark: a run of the desktop program quillmark, operated as an
# operator would, against quillmark-batch on the same volume.
#
#   bench/window-run.sh [--count N] [--volume V] [--runs N] [--jobs N]
#                       [--scratch DIR] [--build DIR] [--shots DIR]
#                       [--close-check] [--profile FILE]
#
# It builds a Release tree with the desktop program (default build-bench/),
# generates one seeded volume of N print files once (default 20000, volume
# 2003, which expects 35,363 files, so the bar moves through the whole run;
# kept in the scratch directory, default /tmp/quillmark-window-bench), starts
# one Xvfb server and times, in rounds of alternating order:
#
#   window  quillmark started on the volume (remembered in the settings
#           file), Limit switched off with a click, then Start clicked; timed
#           from the click to "Completed Processing" in the run log, PreDelete
#           on as the window's default (the process is started and ended
#           outside the time)
#   batch   quillmark-batch --no-limit --jobs N on the same volume: the whole
#           process
#   window1 the window again, pinned to one thread (settings file:
#           [QuillmarkRun] Jobs=1), as it ran before it built pages on the
#           processors
#
# N (--jobs) is the window's own choice by default: one thread per processor,
# at most 8; the window is given it through [QuillmarkRun] Jobs=N.
#
# Both pre-delete the outputs of the run before them (one untimed batch run
# makes them first) and find the print files read and pending writes flushed.
# Every run is checked: its log must say that it processed all N files.
# Printed: the times and the window/batch ratio of every round, and the
# medians. Timings on a shared machine are noisy; read the medians.
#
#   --shots DIR    one more window run, untimed, saving two pictures of the
#                  window taken at a quarter and a half of the shortest time
#                  (DIR/window-1.png, DIR/window-2.png): the bar must move
#   --close-check  one more window run, closed through the close box (the
#                  window manager's delete message) halfway: the program must
#                  end by itself, its log must show a run stopped short with
#                  the totals written ("Completed Processing")
#   --profile FILE one more window run, its process recorded with perf (call
#                  graphs, from the click to the end of the run) into FILE;
#                  the top costs by symbol are printed (perf report on FILE
#                  shows more)
# Needs xvfb-run, xdotool, xwd and netpbm (scripts/setup installs them).
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
count=20000
volume=""
runs=5
scratch="${TMPDIR:-/tmp}/quillmark-window-bench"
build="$root/build-bench"
shots=""
closecheck=0
profile=""
seed=20170615
jobs="$(nproc)"; [ "$jobs" -le 8 ] || jobs=8

usage() {
  sed -n '2,/^set -euo/p' "$0" | sed -e '$d' -e 's/^# \{0,1\}//'
  exit "${1:-0}"
}

while [ $# -gt 0 ]; do
  case "$1" in
    --count) count="$2"; shift 2 ;;
    --jobs) jobs="$2"; shift 2 ;;
    --volume) volume="$2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    --scratch) scratch="$2"; shift 2 ;;
    --build) build="$2"; shift 2 ;;
    --shots) shots="$2"; shift 2 ;;
    --close-check) closecheck=1; shift ;;
    --profile) profile="$2"; shift 2 ;;
    -h|--help) usage 0 ;;
    *) echo "window-run.sh: unknown option $1" >&2; usage 2 >&2 ;;
  esac
done
case "$build" in /*) ;; *) build="$PWD/$build" ;; esac
case "$scratch" in /*) ;; *) scratch="$PWD/$scratch" ;; esac
if [ -n "$shots" ]; then case "$shots" in /*) ;; *) shots="$PWD/$shots" ;; esac; fi
if [ -n "$profile" ]; then case "$profile" in /*) ;; *) profile="$PWD/$profile" ;; esac; fi
# The volume marker sets the bar's maximum: 2028 expects 8,000 files, 2003
# expects 35,363.
[ -n "$volume" ] || { if [ "$count" -le 8000 ]; then volume=2028; else volume=2003; fi; }

[ -z "$profile" ] || command -v perf >/dev/null ||
  { echo "window-run.sh: perf is missing; run scripts/setup" >&2; exit 2; }
for tool in cmake ninja xvfb-run xdotool xwd xwdtopnm pnmtopng python3; do
  command -v "$tool" >/dev/null || { echo "window-run.sh: $tool is missing; run scripts/setup" >&2; exit 2; }
done
[ -e "$root/ttfonts/22815_LCOUR.ttf" ] ||
  { echo "window-run.sh: ttfonts/22815_LCOUR.ttf is missing; run scripts/setup" >&2; exit 2; }

echo "== Release build in $build"
if [ -e "$build/CMakeCache.txt" ]; then
  cmake -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUILLMARK_GUI=ON >/dev/null
else
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLMARK_GUI=ON \
    -DQUILLMARK_TESTS=OFF >/dev/null
fi
ninja -C "$build" -j2 quillmark quillmark-batch quillmark-gen >/dev/null

vname=$(printf 'V%06d' "$volume")
drive="$scratch/c"
vol="$drive/n$count/$vname"
if [ ! -e "$drive/n$count/.complete-$volume-$seed" ]; then
  echo "== generating $count print files (seed $seed) in $vol"
  rm -rf "$drive/n$count"
  mkdir -p "$drive/n$count"
  "$build/tools/generator/quillmark-gen" --out "$drive/n$count" --volume "$volume" \
    --count "$count" --seed "$seed" --quiet
  touch "$drive/n$count/.complete-$volume-$seed"
fi
mkdir -p "$drive/Corvane"
printf '[QuillmarkMain]\r\nMDFilesDir=C:\\n%s\\%s\r\n' "$count" "$vname" >"$drive/Corvane/Quillmark.cfg"
[ -z "$shots" ] || mkdir -p "$shots"

cd "$root" # the programs read ttfonts/ from the current directory
export QUILLMARK_DRIVES="C=$drive" QT_QPA_PLATFORM=xcb
export WR_QUILLMARK="$build/src/mainwindow/quillmark" WR_BATCH="$build/src/command/quillmark-batch"
export WR_VOL="$vol" WR_INPUT="C:\\n$count\\$vname" WR_LOG="$drive/Corvane/Quillmark.log"
export WR_COUNT="$count" WR_RUNS="$runs" WR_SHOTS="$shots" WR_CLOSE="$closecheck"
export WR_PROFILE="$profile" WR_JOBS="$jobs" WR_CFG="$drive/Corvane/Quillmark.cfg"
echo "== $runs rounds on $count files ($WR_INPUT), $jobs jobs, Xvfb 800x600"
xvfb-run -a -s "-screen 0 800x600x24 -dpi 96" python3 - <<'EOF'
import ctypes, os, re, statistics, subprocess, sys, time

E = os.environ
count = int(E["WR_COUNT"])
log = E["WR_LOG"]

def fail(text):
    print("window-run.sh: " + text, file=sys.stderr)
    sys.exit(1)

def settle():
    # Pending writes flushed and every print file read once, before every run.
    subprocess.run(["sync"], check=True)
    for name in os.listdir(E["WR_VOL"]):
        if name.endswith(".md"):
            with open(os.path.join(E["WR_VOL"], name), "rb") as f:
                f.read()

def clear_log():
    try:
        os.remove(log)
    except FileNotFoundError:
        pass

def check_log(expected):
    text = open(log, encoding="latin-1").read()
    m = re.search(r"Files Processed: (\d+)", text)
    if "Completed Processing" not in text or not m:
        fail("the run did not finish:\n" + text[-2000:])
    if expected is not None and int(m.group(1)) != expected:
        fail("the run processed %s files, not %d" % (m.group(1), expected))
    return int(m.group(1))

def xdo(*args):
    return subprocess.run(["xdotool", *args], check=True, capture_output=True,
                          text=True).stdout.strip()

def shoot(window, path):
    xwd = subprocess.run(["xwd", "-silent", "-id", window], check=True, capture_output=True)
    pnm = subprocess.run(["xwdtopnm"], input=xwd.stdout, check=True, capture_output=True)
    with open(path, "wb") as out:
        subprocess.run(["pnmtopng"], input=pnm.stdout, check=True, stdout=out)

def send_close(window):
    # What a window manager sends for the close box: WM_DELETE_WINDOW.
    x = ctypes.CDLL("libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XInternAtom.restype = ctypes.c_ulong
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                    ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                    ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]
    class XEvent(ctypes.Union):
        _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]
    d = x.XOpenDisplay(None)
    ev = XEvent()
    ev.xclient.type = 33  # ClientMessage
    ev.xclient.window = int(window)
    ev.xclient.message_type = x.XInternAtom(d, b"WM_PROTOCOLS", 0)
    ev.xclient.format = 32
    ev.xclient.data[0] = x.XInternAtom(d, b"WM_DELETE_WINDOW", 0)
    ev.xclient.data[1] = 0  # CurrentTime
    x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                             ctypes.c_void_p]
    x.XSendEvent(d, int(window), 0, 0, ctypes.byref(ev))
    x.XFlush.argtypes = [ctypes.c_void_p]
    x.XFlush(d)
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    x.XCloseDisplay(d)

def window_jobs(jobs):
    # What the window reads at Start: the input directory and its threads.
    with open(E["WR_CFG"], "wb") as cfg:
        cfg.write(("[QuillmarkMain]\r\nMDFilesDir=%s\r\n[QuillmarkRun]\r\nJobs=%s\r\n"
                   % (E["WR_INPUT"], jobs)).encode("latin-1"))

def run_batch():
    clear_log()
    settle()
    start = time.perf_counter()
    with open(os.devnull, "wb") as null:
        status = subprocess.call([E["WR_BATCH"], "--no-limit", "--jobs", E["WR_JOBS"],
                                  E["WR_INPUT"]], stdout=null)
    elapsed = time.perf_counter() - start
    if status != 0:
        fail("quillmark-batch ended with %d" % status)
    check_log(count)
    return elapsed

def run_window(shots=(), close_at=None, profile=None):
    clear_log()
    program = subprocess.Popen([E["WR_QUILLMARK"]])
    try:
        window = xdo("search", "--sync", "--onlyvisible", "--name", "^Quillmark").split()[0]
        # Activation has run when the caption carries the version.
        for _ in range(200):
            if "[" in xdo("getwindowname", window):
                break
            time.sleep(0.05)
        time.sleep(0.5)
        xdo("mousemove", "--window", window, "56", "72", "click", "1")  # Limit off
        time.sleep(0.3)
        settle()
        perf = None
        if profile:
            perf = subprocess.Popen(["perf", "record", "-q", "--call-graph", "dwarf,16384", "-F", "499",
                                     "-o", profile,
                                     "-p", str(program.pid)], stderr=subprocess.DEVNULL)
            time.sleep(1)
        start = time.perf_counter()
        xdo("mousemove", "--window", window, "86", "169", "click", "1")  # Start
        pending = sorted(shots)
        offset, done = 0, None
        while done is None:
            now = time.perf_counter() - start
            if pending and now >= pending[0][0]:
                shoot(window, pending.pop(0)[1])
            if close_at is not None and now >= close_at:
                send_close(window)
                close_at = None
            try:
                with open(log, "rb") as f:
                    f.seek(offset)
                    tail = f.read()
            except FileNotFoundError:
                tail = b""
            if b"Completed Processing" in tail:
                done = time.perf_counter() - start
                if perf:
                    perf.send_signal(2)
                    perf.wait()
            else:
                offset += max(0, tail.rfind(b"\n") + 1)
                if now > 600:
                    fail("the window's run did not finish in 600 s")
                time.sleep(0.005)
        return done, program
    except BaseException:
        program.kill()
        program.wait()
        raise

def end(program):
    if program.poll() is None:
        program.kill()  # no window manager here to close it
    program.wait()

print("== one untimed batch run makes the outputs that every timed run pre-deletes")
w = 2 * run_batch()  # a guess at the window's time when no round is run
rows = []
for r in range(1, int(E["WR_RUNS"]) + 1):
    times = {}
    order = ["window", "batch", "window1"] if r % 2 else ["window1", "batch", "window"]
    for who in order:
        if who.startswith("window"):
            window_jobs(1 if who == "window1" else E["WR_JOBS"])
            times[who], program = run_window()
            check_log(count)
            end(program)
        else:
            times[who] = run_batch()
    ratio = times["window"] / times["batch"]
    speedup = times["window1"] / times["window"]
    rows.append((times["window"], times["batch"], times["window1"], ratio, speedup))
    print("round %d  window %.3f s  batch %.3f s  window1 %.3f s  window/batch %.3f  "
          "window1/window %.3f  (%s first)"
          % (r, times["window"], times["batch"], times["window1"], ratio, speedup, order[0]),
          flush=True)
window_jobs(E["WR_JOBS"])
if rows:
    w, b, w1, q, su = (statistics.median(c) for c in zip(*rows))
    print("median   window %.3f s  batch %.3f s  window1 %.3f s  window/batch %.3f  "
          "window1/window %.3f  (medians of the rounds' ratios)" % (w, b, w1, q, su))
    print("per file window %.1f us  batch %.1f us  difference %.1f us"
          % (w / count * 1e6, b / count * 1e6, (w - b) / count * 1e6))

if E["WR_SHOTS"]:
    shortest = min([r[0] for r in rows] or [w])
    shots = [(shortest / 4, os.path.join(E["WR_SHOTS"], "window-1.png")),
             (shortest / 2, os.path.join(E["WR_SHOTS"], "window-2.png"))]
    for _, path in shots:
        if os.path.exists(path):
            os.remove(path)
    _, program = run_window(shots=shots)
    check_log(count)
    end(program)
    print("shots: " + ", ".join(p if os.path.exists(p) else p + " (run ended before)"
                                for _, p in shots))

if E["WR_PROFILE"]:
    _, program = run_window(profile=E["WR_PROFILE"])
    check_log(count)
    end(program)
    report = subprocess.run(["perf", "report", "-i", E["WR_PROFILE"], "--children",
                             "--sort", "symbol", "--stdio", "-g", "none",
                             "--percent-limit", "2"], capture_output=True, text=True).stdout
    print("profile of the window's run (time with callees, >= 2%), " + E["WR_PROFILE"] + ":")
    for line in report.splitlines():
        if line.strip() and not line.startswith("#"):
            print("  " + " ".join(line.split()[:2] + line.split()[3:]))

if E["WR_CLOSE"] == "1":
    _, program = run_window(close_at=w / 2)
    try:
        status = program.wait(timeout=30)
    except subprocess.TimeoutExpired:
        end(program)
        fail("close check: the window did not close after its run stopped")
    processed = check_log(None)
    text = open(log, encoding="latin-1").read()
    if not 0 < processed < count:
        fail("close check: the run processed %d of %d files" % (processed, count))
    print("close check: the close box stopped the run after %d of %d files; the program "
          "ended with status %d after writing the totals" % (processed, count, status))
EOF
