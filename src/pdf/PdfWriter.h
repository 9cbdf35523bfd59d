// The PDF page writer: lays the reformatted text of one report out on a
// single PDF page in a monospaced TrueType font and saves it with libharu.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <hpdf.h>

// What the page writer answers: a type of its own, so that a result is never
// taken for an Os code (the numbers overlap: KEYWORDS_FAILED is 4, as
// OS_INVALID_PARAMETER is). The numbers are those of WritePdf's documented
// results, which the run log shows.
enum class PdfResult : int32_t {
    OK = 0,
    FAILED = 1,          // document not created, or libharu reported an error
    CREATOR_FAILED = 2,  // setting the Creator entry failed
    AUTHOR_FAILED = 3,   // setting the Author entry failed
    KEYWORDS_FAILED = 4, // setting the Keywords entry failed
    NAME_TAKEN = 5,      // PlaceStagedPdf only: something has the name; nothing changed
};

// The number of a result, as a log line gives it ("E=%d").
constexpr int32_t PdfResultNumber(PdfResult result) {
    return static_cast<int32_t>(result);
}

// The lines of a page: views into the report's reformatted text.
using PdfLines = std::span<const std::string_view>;

// The lines of a reformatted text (LF lines): every line that ends in LF,
// up to the text's first zero byte, without its LF. A last line without
// its LF is not one.
std::vector<std::string_view> PageLinesOf(std::string_view text);

// Draws `lines` on one page, from the top, as many as the page holds
// (a line longer than 1023 bytes is drawn from its first 1023), and
// saves it at `path`. The page's font draws the lines' bytes as the
// Windows-1252 letters they are (the WinAnsi encoding); a byte that has no
// letter there (a control byte, DEL, 0x81 0x8D 0x8F 0x90 0x9D) is drawn as
// a blank. The longest and second-longest line lengths choose the
// page format and how far trailing spaces are trimmed. With deleteFirst, a
// file already at `path` is gone afterwards: deleted before the new page is
// written there, or deleted all the same when no page could be made (as if
// it had been deleted before the page was begun). Calls are
// serialised process-wide. The font is parsed on the first call and kept
// while its file stays the same (the file is looked at again every few
// pages; see WritePdfRelease).
PdfResult WritePdf(PdfLines lines, int32_t reportLongestLine, int32_t reportNextLongestLine,
                   const char* path, bool deleteFirst);

// A page built ahead of its filing: BuildPdfPage lays it out and saves it
// into memory, SavePdfPage writes it to its file later, on another thread if
// need be. Together they do what WritePdf does.
struct PdfPage {
    PdfResult Result = PdfResult::FAILED; // what WritePdf would answer, unless the file write fails
    bool PastInfo = false;                // the document entries were set: an old file is to go
    int32_t LinesNotDrawn = 0;            // lines beyond a plain page's last: one page per report
    std::vector<unsigned char> Bytes;
};

// What an archival page says of its source: the print file's drive path
// (its metadata's dc:source, and part of its document ID), the page's title
// ("": the print file's name) and the print file's SHA-256 (hex; "": none).
// Plain pages use none of it.
struct PdfSource {
    PdfSource() = default;
    PdfSource(const char* path) : Path(path ? path : "") {} // NOLINT: a path alone names a source
    std::string Path;
    std::string Title;
    std::string Sha256;
};

// Builds the page of `lines` without touching any file but the font.
// Threads may build pages at the same time: each keeps its own document
// object and parsed font, until it calls WritePdfRelease. `source`, the
// print file's path, names an archival page (its title is the file's name)
// and goes into its document ID; plain pages do not use it.
void BuildPdfPage(PdfLines lines, int32_t reportLongestLine, int32_t reportNextLongestLine,
                  PdfPage& page, const PdfSource& source = PdfSource());

// Writes a built page at `path` with WritePdf's result, and with its
// handling of a file already there when deleteFirst is set.
PdfResult SavePdfPage(const PdfPage& page, const char* path, bool deleteFirst);

// A built page filed under the first free one of several names: written
// once under a temporary name in the directory of `path` (StagePdfPage,
// WritePdf's results, PdfResult::OK when staged), then renamed to a candidate name
// (PlaceStagedPdf): only when nothing has it unless `replace`, and
// PdfResult::NAME_TAKEN (nothing changed, the page still staged) when something
// does. A staged page no name took is removed with OsDiscardStaged.
PdfResult StagePdfPage(const PdfPage& page, const char* path);
PdfResult PlaceStagedPdf(const char* path, bool replace);

// Frees the document object and parsed font that WritePdf keeps between
// calls on this thread (the next call parses the font again). For the end of
// a run, and for a thread that has built pages before it ends: they are not
// freed with the thread.
void WritePdfRelease();

// The report font's file, as the host opens it. By default
// kDefaultFontFile, relative to the current directory; a front end may
// name another (set before a run, not during one). False, and nothing
// changed, when the path does not fit kFontPathSize - 1 characters.
inline constexpr size_t kFontPathSize = 1024;
inline constexpr const char* kDefaultFontFile = "ttfonts/22815_LCOUR.ttf";
bool SetPdfFontFile(const char* path);
const char* PdfFontFile();

// Archival pages (PDF/A-1b), on request: the report font embedded (the
// glyphs a page uses), the lines drawn as on the plain page but every one of
// them (a report with more lines than the page holds at 12 points is drawn
// at a closer leading, and below 10 points of leading in a smaller font, so
// that its last baseline stays at 40 or above), an output
// intent with an ICC colour profile, XMP metadata that agrees with the
// document information, and a document ID in the trailer. Turning them on
// changes nothing of the plain pages.
//
// LoadPdfColourProfile reads the ICC profile (RGB or grey, version 2 or
// older, as PDF/A-1 asks) that archival pages carry; "" when it is loaded,
// else why not (nothing changed then). SetPdfArchival turns archival pages
// on or off for the pages that follow, dated `when` (seconds since 1970, UTC:
// the run's start, the same for all its pages); false, and nothing changed,
// when asked for archival pages without a profile loaded. Both are set
// between runs, never during one.
inline constexpr size_t kProfileSizeMax = size_t(1) << 20;
std::string LoadPdfColourProfile(const char* path);
bool SetPdfArchival(bool on, int64_t when);
bool PdfArchival();
// The file of the loaded profile; empty when none is loaded.
const std::string& PdfColourProfileFile();

// The error callback handed to libharu: records the first error of the
// current document; WritePdf then gives the document up.
void PdfErrorHandler(HPDF_STATUS errorNo, HPDF_STATUS detailNo, void* userData);

// Text of the most recent libharu error ("ERROR: error_no=%04X, detail_no=%u\n"),
// empty before the first.
std::string PdfLastErrorText();
// The same without its line end, for a message of one line.
std::string PdfLastErrorLine();
