#!/usr/bin/env python3
"""The system calls counted by `strace -c -f -o FILE`, in one line:
"TOTAL call:count ..." (the eight most frequent). Used by the benchmarks
(whole-run.sh, share-run.sh) to give system calls per print file."""
import sys

rows = []
for line in open(sys.argv[1]):
    f = line.split()
    if len(f) >= 5 and f[0][0].isdigit() and f[-1] != "total":
        rows.append((int(f[3]), f[-1]))
rows.sort(reverse=True)
total = sum(n for n, _ in rows)
print("%d %s" % (total, " ".join("%s:%d" % (c, n) for n, c in rows[:8])))
