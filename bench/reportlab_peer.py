#!/usr/bin/env python3
"""The peer a user might script instead of Quillmark: ReportLab, core Courier.

For every print file of a page list written by quillmark-pagedump it reads
the file, and for every report that has a PDF it draws the same lines at the
same positions on a page of the same size, in the core Courier font at 10
points with page compression on, and saves it at the PDF's path. The lines
come from the list (decoded by the engine beforehand), which is loaded before
the clock starts, so the peer is timed on the same work as the library floor.

Usage: reportlab_peer.py [--out-suffix S] <page list>
Prints the files read, the PDFs written and the loop's wall and CPU seconds.
"""
import os
import sys
import time

from reportlab.pdfgen import canvas


def read_page_list(path, suffix):
    entries = []
    with open(path, "rb") as f:
        for raw in f:
            line = raw.rstrip(b"\n")
            if not line:
                continue
            kind, rest = line[:1], line[2:]
            if kind == b"F":
                entries.append([os.fsdecode(rest), None, 0.0, 0.0, []])
            elif kind == b"P":
                name, width, height, _size = rest.rsplit(b" ", 3)
                pdf = os.fsdecode(name)
                if suffix:
                    head, tail = os.path.split(pdf)
                    pdf = os.path.join(head + suffix, tail)
                entries[-1][1:4] = [pdf, float(width), float(height)]
            elif kind == b"T":
                x, y, text = rest.split(b" ", 2)
                entries[-1][4].append((float(x), float(y), text.decode("latin-1")))
            else:
                raise ValueError("malformed page list line: %r" % line[:40])
    return entries


def main(argv):
    suffix = ""
    if len(argv) == 4 and argv[1] == "--out-suffix":
        suffix, argv = argv[2], [argv[0], argv[3]]
    if len(argv) != 2:
        sys.stderr.write("usage: reportlab_peer.py [--out-suffix S] <page list>\n")
        return 2
    entries = read_page_list(argv[1], suffix)

    wall, cpu = time.perf_counter(), time.process_time()
    read = written = 0
    for md, pdf, width, height, lines in entries:
        with open(md, "rb") as f:
            f.read()
        read += 1
        if pdf is None:
            continue
        c = canvas.Canvas(pdf, pagesize=(width, height), pageCompression=1)
        c.setProducer("Quillmark 1.00 (by corvane.com)")
        c.setCreator("Corvane, LLC")
        c.setAuthor("Tamsley Regional Hospital (TRH)")
        c.setKeywords("TRH, Meditech, Keepvault")
        text = c.beginText()
        text.setFont("Courier", 10)
        for x, y, s in lines:
            text.setTextOrigin(x, y)
            text.textOut(s)
        c.drawText(text)
        c.showPage()
        c.save()
        written += 1
    wall, cpu = time.perf_counter() - wall, time.process_time() - cpu
    print("files read: %d, PDFs written: %d, loop: %.3f s wall, %.3f s cpu" % (read, written, wall, cpu))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
