#!/usr/bin/python3
# Makes the reference page of a report for the glyph tests: the lines of its
# .mdf text drawn where the page writer draws them (x 40, first baseline 752
# on Letter, 12 points apart, 10-point font), but put into the PDF by
# ReportLab from their Unicode letters (the bytes read as Windows-1252),
# with the report font embedded. ReportLab encodes the letters its own way,
# so a viewer that draws the reference and the page alike draws each byte
# of the page as its Windows-1252 letter.
#
#   glyph_reference.py FONT MDF OUT.pdf
#   glyph_reference.py --courier MDF OUT.pdf
#
# With --courier the lines are drawn in the standard Courier font, not
# embedded: the font that Ghostscript draws a page's monospaced font with
# when the page does not embed it (as plain pages do not).
#
# Bytes that Windows-1252 leaves without a letter, and control bytes, are
# drawn as the page writer draws them: as a blank. "RUN DATE:" lines are left
# out (the page writer closes up their spaces; the tests do not compare them).
import sys

from reportlab.pdfbase import pdfmetrics
from reportlab.pdfbase.ttfonts import TTFont
from reportlab.pdfgen import canvas

UNDRAWN = set(range(0x20)) | {0x7F, 0x81, 0x8D, 0x8F, 0x90, 0x9D}


def letters(line: bytes) -> str:
    return "".join(" " if b in UNDRAWN else bytes([b]).decode("cp1252") for b in line)


def main() -> int:
    font, mdf, out = sys.argv[1:4]
    if font != "--courier":
        pdfmetrics.registerFont(TTFont("Report", font))
    page = canvas.Canvas(out, pagesize=(612, 792))
    page.setFont("Courier" if font == "--courier" else "Report", 10)
    y = 752
    for line in open(mdf, "rb").read().split(b"\n"):
        if y < 40:
            break
        if line and not line.startswith(b"RUN DATE:"):
            page.drawString(40, y, letters(line))
        y -= 12
    page.showPage()
    page.save()
    return 0


if __name__ == "__main__":
    sys.exit(main())
