// The PDF page writer: lays the reformatted text of one report out on a
// single PDF page in a monospaced TrueType font and saves it with libharu.
#pragma once
#include <cstdint>
#include <string>

#include <hpdf.h>

#include "os/StreamMemory.h"

// Result codes of WritePdf.
enum {
    PDF_OK = 0,
    PDF_FAILED = 1,          // document not created, or libharu reported an error
    PDF_CREATOR_FAILED = 2,  // setting the Creator entry failed
    PDF_AUTHOR_FAILED = 3,   // setting the Author entry failed
    PDF_KEYWORDS_FAILED = 4, // setting the Keywords entry failed
};

// Draws the lines of `mdf` (LF-separated, from its start) on one page and
// saves it at `path`. The longest and second-longest line lengths choose the
// page format and how far trailing spaces are trimmed. With deleteFirst, a
// file already at `path` is gone afterwards: deleted before the new page is
// written there, or deleted all the same when no page could be made (as if
// it had been deleted before the page was begun). Calls are
// serialised process-wide. The font is parsed on the first call and kept
// while its file stays the same (see WritePdfRelease).
int32_t WritePdf(CStreamMemory& mdf, int32_t reportLongestLine, int32_t reportNextLongestLine,
                 const char* path, bool deleteFirst);

// Frees the document object and parsed font that WritePdf keeps between
// calls (the next call parses the font again). For the end of a run.
void WritePdfRelease();

// The error callback handed to libharu: records the first error of the
// current document; WritePdf then gives the document up.
void PdfErrorHandler(HPDF_STATUS error_no, HPDF_STATUS detail_no, void* user_data);

// Text of the most recent libharu error ("ERROR: error_no=%04X, detail_no=%u\n"),
// empty before the first.
std::string PdfLastErrorText();
