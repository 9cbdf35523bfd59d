// The PDF page writer. One document per call: created, filled with the
// report's lines top-down at a fixed leading (an archival page's closer
// when its report has more lines than fit), saved and freed again.
//
// Parsing the TrueType font is the dearest step of a page, so the library's
// document object is kept from one call to the next (one per thread, for
// the page threads of a batch run) and the font is parsed once per thread: libharu keeps the font
// definitions of a document object across HPDF_FreeDoc/HPDF_NewDoc, and HPDF_GetFont then makes
// each new document's font from the kept definition. The pages come out byte for byte as with a
// fresh object. The font file's identity is looked at for an object's first page
// and then every few pages; when it has gone or changed, or after any error,
// the object is dropped and the next call starts afresh, so a missing font
// still fails each page as before.
//
// The page's text is written and deflated by PdfPageText, kept with the
// thread's document object together with its deflater (a deflater made for
// each page would take some hundreds of KB from the heap and give them back
// again). A page still takes and frees its library objects: with glibc's
// default trim threshold the heap would be shrunk after a large page and
// grown again for the next, and the page faults and cross-processor flushes
// that brings cost more than laying out the page. The first call therefore
// lets the process keep up to 32 MB of freed heap: the pages then reuse the
// same memory, and the peak is still that of one page.
//
// libharu reports errors through a callback. Rather than jumping out of the
// library from the callback (which would skip its clean-up and ours), the
// callback only records that an error happened, and every step checks that
// record before the next one: the first error ends the document with
// PdfResult::FAILED, just as a jump back to the start would.
#include "pdf/PdfWriter.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "os/OsCodes.h"
#include "os/OsFile.h"
#include "os/OsStaged.h"
#include "pdf/FileChecks.h"
#include "pdf/HaruInternals.h"
#include "pdf/PdfArchival.h"
#include "pdf/PdfFontProgram.h"
#include "pdf/PdfPageText.h"

namespace {

// The font file in use; set only between runs.
char g_fontFile[kFontPathSize] = "ttfonts/22815_LCOUR.ttf";
const char kProducer[] = "Quillmark 1.00 (by corvane.com)";
const char kCreator[] = "Corvane, LLC";
const char kAuthor[] = "Tamsley Regional Hospital (TRH)";
const char kKeywords[] = "TRH, Meditech, Keepvault";

constexpr HPDF_REAL kFontSize = 10.0f;
constexpr int32_t kMargin = 40;         // left margin, top margin and lowest baseline
constexpr int32_t kLeading = 12;        // between baselines
constexpr int32_t kLetterMaxWidth = 80; // longer reports go on A3 landscape
constexpr size_t kLineSize = 1024;      // a line of up to 1023 characters and its terminator
constexpr int32_t kFontLookEvery = 32;  // pages between looks at the font file

// WritePdf calls are serialised. Each thread has its own document object and
// error record, so pages built with BuildPdfPage on several threads never
// share library state.
std::mutex g_writeLock;
thread_local bool g_errorRaised = false;

std::mutex g_errorTextLock;
char g_lastErrorText[128] = {};

// The library's document object kept between calls, with the name of the
// font parsed into it (null until a load succeeded). One per thread, freed
// by WritePdfRelease, which a thread that builds pages calls before it
// ends. It has no destructor of its own on purpose: where thread-local
// objects are emulated (mingw), a thread's storage may already be gone when
// such destructors run at its end.
struct KeptDocument {
    HPDF_Doc Doc = nullptr;
    const char* FontName = nullptr;
    bool Archival = false;      // the font was loaded for archival pages (embedded)
    OsFileId FontId;            // a change means the font must be parsed again
    int32_t PagesSinceLook = 0; // pages begun since the font file was looked at
    archival::FontProgram* FontProgram = nullptr; // of the kept font, for archival pages
    PdfPageText* Text = nullptr;                  // the content stream's writer, with its deflater

    void Drop() {
        archival::FreeFontProgram(FontProgram);
        archival::Forget();
        delete Text;
        Text = nullptr;
        if (Doc) HPDF_Free(Doc);
        Doc = nullptr;
        FontName = nullptr;
        Archival = false;
        FontId = OsFileId();
        PagesSinceLook = 0;
    }
};
thread_local KeptDocument g_kept;

void KeepFreedHeap() {
#if defined(__GLIBC__)
    static const bool kept = mallopt(M_TRIM_THRESHOLD, 32 << 20) == 1;
    (void)kept;
#endif
}

bool Failed(HPDF_STATUS status) {
    return g_errorRaised || status != HPDF_OK;
}

// Cuts trailing spaces, but not below the second-longest line of the report,
// so that the widest lines keep their shape.
void TrimTrailingSpaces(char* line, int32_t& n, int32_t nextLongest) {
    while (n > nextLongest && n > 0 && line[n - 1] == ' ')
        line[--n] = '\0';
}

// The header line pads "PAGE" out to the report's full width; close the gap
// before " PAGE" (to one space at least) until the line is no wider than the
// second-longest line.
void TightenRunDateLine(char* line, int32_t& n, int32_t nextLongest) {
    const int32_t from = n >= 12 ? n - 12 : 0;
    const char* found = std::strstr(line + from, " PAGE");
    if (!found) return;
    int32_t q = static_cast<int32_t>(found - line);
    while (q > 0 && line[q - 1] == ' ' && n > nextLongest) {
        std::memmove(line + q, line + q + 1, static_cast<size_t>(n - q)); // with the terminator
        --q;
        --n;
    }
}

// The byte drawn for each byte of a report line. The report's text is
// Windows-1252, and the page's font draws it through the WinAnsi encoding,
// which is Windows-1252 for every character it defines. The bytes it leaves
// without a character (the control bytes below 0x20, DEL, and 0x81 0x8D
// 0x8F 0x90 0x9D) are drawn as a blank: a print stream's TAB, ESC or FF
// printed nothing on paper, a viewer would otherwise draw a bullet or an
// empty box of its own choosing for them, and any visible mark the encoding
// has is itself a character of the report's (a '?' or a '\xB7' could not be
// told from one the report holds). The blank keeps the column, so what
// follows stays where the print put it; the .mdf text keeps the byte.
constexpr bool IsUndrawnByte(unsigned byte) {
    return byte < 0x20 || byte == 0x7F || byte == 0x81 || byte == 0x8D || byte == 0x8F ||
           byte == 0x90 || byte == 0x9D;
}

// Puts the blank in place of every byte the font draws no character for.
void BlankUndrawnBytes(char* line, int32_t n) {
    for (int32_t i = 0; i < n; ++i)
        if (IsUndrawnByte(static_cast<unsigned char>(line[i]))) line[i] = ' ';
}

// Deletes the file at `path` when there is one (a directory stays); the
// answer does not matter: afterwards nothing of the old file is there, or
// the write that follows fails and says why.
void DeleteOld(const char* path) {
    OsFileDelete(path);
}

// Where CollectSaved puts the bytes of the document being saved on this thread.
thread_local std::vector<HPDF_BYTE>* t_collected = nullptr;

// Collects what libharu saves, in one buffer for the run's pages (grown to
// the largest page). libharu's own memory stream would copy every byte in a
// loop of its own; this copies each piece with the C library.
HPDF_STATUS CollectSaved(HPDF_Stream, const HPDF_BYTE* piece, HPDF_UINT size) {
    try {
        t_collected->insert(t_collected->end(), piece, piece + size);
    } catch (...) {
        PdfErrorHandler(HPDF_FAILD_TO_ALLOC_MEM, 0, nullptr);
        return HPDF_FAILD_TO_ALLOC_MEM;
    }
    return HPDF_OK;
}

// Saves the built document into `bytes`. False when the library failed or
// the bytes fall short of what it wrote.
bool CollectDocument(HPDF_Doc doc, std::vector<HPDF_BYTE>& bytes) {
    bytes.clear();
    t_collected = &bytes;
    HPDF_UINT32 written = 0;
    const HPDF_STATUS status = haru::SaveThroughWriter(doc, CollectSaved, written);
    t_collected = nullptr;
    const HPDF_UINT32 size = static_cast<HPDF_UINT32>(bytes.size());
    return !Failed(status) && size != 0 && written == size;
}

// libharu's own file writer does not check the closing of its file, so a
// page whose bytes never reached a full disk would pass as saved. The
// document is therefore saved into memory (CollectDocument) and written
// here, whole under a temporary name and then renamed to `path`, so that
// no part-written page is ever found under a report's name. Failures are
// recorded as libharu records its own file errors.
bool WriteSaved(const char* path, const std::vector<HPDF_BYTE>& bytes) {
    const int32_t staged = OsStageFile(path, bytes.data(), static_cast<uint32_t>(bytes.size()));
    if (staged != 0) {
        PdfErrorHandler(HPDF_FILE_OPEN_ERROR, static_cast<HPDF_STATUS>(staged), nullptr);
        return false;
    }
    const int32_t placed = OsPlaceStaged(path, true);
    if (placed != 0) {
        OsDiscardStaged(path);
        PdfErrorHandler(HPDF_FILE_OPEN_ERROR, static_cast<HPDF_STATUS>(placed), nullptr);
        return false;
    }
    return true;
}

// Starts the page's document: in the thread's kept object when its font can
// serve again (`reuse`), else in a new object, as the first call does.
// `fontId` is the font file's identity when it was looked at for this page.
//
// A kept object whose font file is unchanged starts its next document. The
// file is looked at for an object's first page and then every
// kFontLookEvery pages rather than for every page, since each look is a host
// call: a font that goes or changes during a run is noticed within that many
// pages, and until then the pages keep the font parsed.
PdfResult StartDocument(bool archival, bool& reuse, OsFileId& fontId) {
    // An archival page embeds the font, a plain page does not: a kept object
    // holds the one kind of font definition or the other.
    reuse = g_kept.Doc && g_kept.FontName && g_kept.Archival == archival;
    if (!reuse || ++g_kept.PagesSinceLook >= kFontLookEvery) {
        fontId = OsFileIdentity(g_fontFile);
        reuse = reuse && fontId.present && fontId == g_kept.FontId;
        g_kept.PagesSinceLook = 0;
    }
    if (reuse) {
        if (HPDF_NewDoc(g_kept.Doc) != HPDF_OK || g_errorRaised) return PdfResult::FAILED;
        return PdfResult::OK;
    }
    g_kept.Drop();
    KeepFreedHeap();
    g_kept.Doc = HPDF_New(PdfErrorHandler, nullptr);
    if (!g_kept.Doc) {
        std::fputs("error: cannot create PdfDoc object\n", stdout);
        std::fflush(stdout);
        return PdfResult::FAILED;
    }
    return PdfResult::OK;
}

// The document information entries, each of the three that follow the
// Producer with a result of its own, and an archival page's title (`title`).
PdfResult SetDocumentInfo(HPDF_Doc doc, bool archival, const PdfSource& source,
                          std::string& title) {
    // libharu names itself as the producer; the document is ours.
    if (Failed(HPDF_SetInfoAttr(doc, HPDF_INFO_PRODUCER, kProducer))) return PdfResult::FAILED;

    const struct {
        HPDF_InfoType Type;
        const char* Value;
        PdfResult Result;
    } entries[] = {
        {HPDF_INFO_CREATOR, kCreator, PdfResult::CREATOR_FAILED},
        {HPDF_INFO_AUTHOR, kAuthor, PdfResult::AUTHOR_FAILED},
        {HPDF_INFO_KEYWORDS, kKeywords, PdfResult::KEYWORDS_FAILED},
    };
    for (const auto& entry : entries) {
        const HPDF_STATUS status = HPDF_SetInfoAttr(doc, entry.Type, entry.Value);
        if (g_errorRaised) return PdfResult::FAILED;
        if (status != HPDF_OK) return entry.Result;
    }

    if (archival) {
        title = source.Title.empty()
                    ? archival::TitleOf(source.Path.empty() ? nullptr : source.Path.c_str())
                    : archival::TitleText(source.Title);
        if (Failed(archival::SetInfo(doc, title))) return PdfResult::FAILED;
    }
    return PdfResult::OK;
}

// The page's font: parsed from the font file into a new object (kept with
// it for the pages that follow), or made from the kept definition.
PdfResult LoadFont(HPDF_Doc doc, bool archival, bool reuse, const OsFileId& fontId,
                   HPDF_Font& font) {
    if (!reuse) {
        // An embedded font keeps its file open in the definition until the
        // first archival page is saved: from then on the definition holds the
        // file's bytes instead (archival::EmbedFont), and each page's font
        // program is put together from them.
        // The loader trusts the file's every offset: it gets only a font that
        // holds together (FileChecks.h), looked at again whenever it is loaded.
        if (const unsigned long refused = TrueTypeFileRefusal(g_fontFile)) {
            PdfErrorHandler(static_cast<HPDF_STATUS>(refused), 0, nullptr);
            return PdfResult::FAILED;
        }
        const char* fontName =
            HPDF_LoadTTFontFromFile(doc, g_fontFile, archival ? HPDF_TRUE : HPDF_FALSE);
        if (g_errorRaised || !fontName) return PdfResult::FAILED;
        haru::MarkFixedPitch(doc, fontName);
        g_kept.FontName = fontName; // owned by the kept font definition
        g_kept.Archival = archival;
        g_kept.FontId = fontId;
    }
    // The report's bytes are Windows-1252, which the WinAnsi encoding draws
    // letter for letter; it is also one of the two encodings PDF/A allows a
    // TrueType font that is not symbolic. Without an encoding name libharu
    // writes /StandardEncoding, which the PDF standard does not define for a
    // font's dictionary, and each viewer then draws its own guess for the
    // bytes above 0x7F (and curly quotes for 0x27 and 0x60).
    font = HPDF_GetFont(doc, g_kept.FontName, "WinAnsiEncoding");
    if (g_errorRaised || !font) return PdfResult::FAILED;
    return PdfResult::OK;
}

// How far apart a page's baselines are, in thousandths of a point, and the
// font size its lines are drawn at. A plain page has the fixed leading and
// holds what fits. An archival page holds every line of the report: when
// they do not fit at the fixed leading, the leading shrinks until the last
// baseline is at or above the lowest, and the font shrinks with it once the
// leading is below the font size, so that lines never overlap. A report that
// fits is spaced as on a plain page, to the byte.
struct LineSpacing {
    int64_t Leading = int64_t(kLeading) * 1000;
    HPDF_REAL FontSize = kFontSize;
};

LineSpacing SpacingOf(bool archival, size_t lineCount, int32_t firstBaseline) {
    LineSpacing spacing;
    const int64_t room = int64_t(firstBaseline - kMargin) * 1000; // first to lowest baseline
    if (!archival || lineCount < 2 || int64_t(lineCount - 1) * spacing.Leading <= room)
        return spacing;
    // At least a thousandth of a point: a 1 MiB print file holds far fewer
    // lines than the 700,000 that would take.
    spacing.Leading = std::max<int64_t>(room / int64_t(lineCount - 1), 1);
    const HPDF_REAL leading = static_cast<HPDF_REAL>(spacing.Leading) / 1000;
    spacing.FontSize = std::min(kFontSize, leading);
    return spacing;
}

// Adds the one page, Letter portrait or, for a report wider than
// kLetterMaxWidth, A3 landscape, and begins its text in the report font
// (`text`), spaced for its `lineCount` lines (SpacingOf); `y` is the first
// baseline.
PdfResult BeginPage(HPDF_Doc doc, HPDF_Font font, int32_t longest, bool archival, size_t lineCount,
                    PdfPageText& text, HPDF_Page& page, int32_t& y, LineSpacing& spacing) {
    page = HPDF_AddPage(doc);
    if (g_errorRaised || !page) return PdfResult::FAILED;
    const HPDF_STATUS sized =
        longest > kLetterMaxWidth
            ? HPDF_Page_SetSize(page, HPDF_PAGE_SIZE_A3, HPDF_PAGE_LANDSCAPE)
            : HPDF_Page_SetSize(page, HPDF_PAGE_SIZE_LETTER, HPDF_PAGE_PORTRAIT);
    if (Failed(sized)) return PdfResult::FAILED;
    const HPDF_REAL height = HPDF_Page_GetHeight(page);
    if (g_errorRaised) return PdfResult::FAILED;
    y = static_cast<int32_t>(height) - kMargin;
    spacing = SpacingOf(archival, lineCount, y);
    if (Failed(text.Begin(page, font, spacing.FontSize))) return PdfResult::FAILED;
    return PdfResult::OK;
}

// Draws the report's lines top-down from baseline `first`, tidied as the
// longest and second-longest lengths allow, until the page is full. An
// archival page's document ID is made from the lines (`id`).
PdfResult DrawLines(PdfPageText& text, PdfLines lines, int32_t longest, int32_t nextLongest,
                    int32_t first, const LineSpacing& spacing, bool archival,
                    archival::IdDigest& id, int32_t& notDrawn) {
    char line[kLineSize];
    notDrawn = static_cast<int32_t>(lines.size());
    int64_t y = int64_t(first) * 1000; // in thousandths of a point
    for (const std::string_view report : lines) {
        --notDrawn;
        int32_t n = static_cast<int32_t>(std::min(report.size(), sizeof line - 1));
        std::memcpy(line, report.data(), static_cast<size_t>(n));
        line[n] = '\0';
        if (archival) id.AddLine(line, static_cast<size_t>(n));

        if (n < longest && n > nextLongest) TrimTrailingSpaces(line, n, nextLongest);
        if (n >= longest && std::strncmp(line, "RUN DATE:", 9) == 0)
            TightenRunDateLine(line, n, nextLongest);
        BlankUndrawnBytes(line, n);
        if (n >= 1 && Failed(QuillmarkTextOut(&text, static_cast<HPDF_REAL>(kMargin),
                                              static_cast<HPDF_REAL>(y) / 1000, line)))
            return PdfResult::FAILED;

        y -= spacing.Leading;
        // One page per report: on a plain page the rest is not drawn (an
        // archival page is spaced so that every line fits).
        if (y < int64_t(kMargin) * 1000) break;
    }
    return PdfResult::OK;
}

// What an archival page adds once it is drawn: output intent, metadata and
// document ID, and its embedded font program.
PdfResult CompleteArchival(HPDF_Doc doc, HPDF_Font font, const std::string& title,
                           archival::IdDigest& id, const PdfSource& source) {
    unsigned char digest[16];
    id.Finish(digest);
    const archival::DocumentInfo info = {kProducer, kCreator,    kAuthor,
                                         kKeywords, source.Path, source.Sha256};
    if (Failed(archival::Complete(doc, info, title, digest))) return PdfResult::FAILED;
    if (Failed(archival::EmbedFont(doc, font, g_kept.FontProgram))) return PdfResult::FAILED;
    return PdfResult::OK;
}

// Lays the page out in the thread's kept document, ready to be saved. From
// the moment pastInfo is set, an old file at the page's path is to go:
// replaced by the new page, or deleted when the page cannot be made (see
// WritePdf).
PdfResult BuildDocument(PdfLines lines, int32_t longest, int32_t nextLongest,
                        const PdfSource& source, bool& pastInfo, int32_t& notDrawn) {
    const bool archival = archival::On();

    bool reuse = false;
    OsFileId fontId;
    PdfResult result = StartDocument(archival, reuse, fontId);
    if (result != PdfResult::OK) return result;
    HPDF_Doc doc = g_kept.Doc;
    std::string title;
    result = SetDocumentInfo(doc, archival, source, title);
    if (result != PdfResult::OK) return result;

    pastInfo = true;

    HPDF_Font font = nullptr;
    result = LoadFont(doc, archival, reuse, fontId, font);
    if (result != PdfResult::OK) return result;

    // The page's content stream is written and deflated by PdfPageText, an
    // archival page's font program by archival::EmbedFont (mostly ahead of
    // the run): libharu compresses nothing of its own.
    if (!g_kept.Text) g_kept.Text = new (std::nothrow) PdfPageText;
    if (!g_kept.Text) return PdfResult::FAILED;
    PdfPageText& text = *g_kept.Text;

    HPDF_Page page = nullptr;
    int32_t y = 0;
    LineSpacing spacing;
    result = BeginPage(doc, font, longest, archival, lines.size(), text, page, y, spacing);
    if (result != PdfResult::OK) return result;
    archival::IdDigest id(source.Path.empty() ? nullptr : source.Path.c_str());
    result = DrawLines(text, lines, longest, nextLongest, y, spacing, archival, id, notDrawn);
    if (result != PdfResult::OK) return result;
    if (Failed(text.Finish(page))) return PdfResult::FAILED;
    if (archival) return CompleteArchival(doc, font, title, id, source);
    return PdfResult::OK;
}

// Builds the page and saves it into `bytes`; the document's page objects are
// freed again (the font definition stays). After a failure the object may
// hold a half-built document or a stale error: the next page starts from a
// new one.
PdfResult BuildPage(PdfLines lines, int32_t longest, int32_t nextLongest, const PdfSource& source,
                    std::vector<HPDF_BYTE>& bytes, bool& pastInfo, int32_t& notDrawn) {
    PdfResult result = BuildDocument(lines, longest, nextLongest, source, pastInfo, notDrawn);
    if (result == PdfResult::OK && !CollectDocument(g_kept.Doc, bytes)) result = PdfResult::FAILED;
    if (result == PdfResult::OK)
        HPDF_FreeDoc(g_kept.Doc);
    else
        g_kept.Drop();
    return result;
}

} // namespace

void PdfErrorHandler(HPDF_STATUS errorNo, HPDF_STATUS detailNo, void*) {
    // The first error is the cause; libharu may report follow-on errors while
    // it unwinds the failed call.
    if (g_errorRaised) return;
    g_errorRaised = true;
    std::lock_guard<std::mutex> hold(g_errorTextLock);
    std::snprintf(g_lastErrorText, sizeof g_lastErrorText, "ERROR: error_no=%04X, detail_no=%u\n",
                  static_cast<unsigned>(errorNo), static_cast<unsigned>(detailNo));
}

std::string PdfLastErrorText() {
    std::lock_guard<std::mutex> hold(g_errorTextLock);
    return g_lastErrorText;
}

std::vector<std::string_view> PageLinesOf(std::string_view text) {
    // The text ends at its first zero byte.
    const size_t end = std::min(text.find('\0'), text.size());
    std::vector<std::string_view> lines;
    lines.reserve(64); // what a page holds
    for (size_t at = 0;;) {
        const size_t lf = text.find('\n', at);
        if (lf == std::string_view::npos || lf >= end) break;
        lines.push_back(text.substr(at, lf - at));
        at = lf + 1;
    }
    return lines;
}

PdfResult WritePdf(PdfLines lines, int32_t reportLongestLine, int32_t reportNextLongestLine,
                   const char* path, bool deleteFirst) {
    std::lock_guard<std::mutex> hold(g_writeLock);
    // One buffer for the pages of the thread, grown to the largest page.
    static thread_local PdfPage page;
    BuildPdfPage(lines, reportLongestLine, reportNextLongestLine, page);
    return SavePdfPage(page, path, deleteFirst);
}

void BuildPdfPage(PdfLines lines, int32_t reportLongestLine, int32_t reportNextLongestLine,
                  PdfPage& page, const PdfSource& source) {
    g_errorRaised = false;
    page.PastInfo = false;
    page.LinesNotDrawn = 0;
    page.Result = BuildPage(lines, reportLongestLine, reportNextLongestLine, source, page.Bytes,
                            page.PastInfo, page.LinesNotDrawn);
    g_errorRaised = false;
}

PdfResult SavePdfPage(const PdfPage& page, const char* path, bool deleteFirst) {
    if (!path) path = "";
    g_errorRaised = false;
    PdfResult result = page.Result;
    if (result == PdfResult::OK && !WriteSaved(path, page.Bytes)) result = PdfResult::FAILED;
    // A page that could not be made still leaves no old file behind, as if
    // it had been deleted before the page was begun ("nothing there" is
    // fine); a new page has replaced it.
    if (result != PdfResult::OK && deleteFirst && page.PastInfo) DeleteOld(path);
    g_errorRaised = false;
    return result;
}

PdfResult StagePdfPage(const PdfPage& page, const char* path) {
    if (page.Result != PdfResult::OK) return page.Result;
    if (!path) path = "";
    g_errorRaised = false;
    PdfResult result = PdfResult::OK;
    const int32_t staged =
        OsStageFile(path, page.Bytes.data(), static_cast<uint32_t>(page.Bytes.size()));
    if (staged != 0) {
        PdfErrorHandler(HPDF_FILE_OPEN_ERROR, static_cast<HPDF_STATUS>(staged), nullptr);
        result = PdfResult::FAILED;
    }
    g_errorRaised = false;
    return result;
}

PdfResult PlaceStagedPdf(const char* path, bool replace) {
    if (!path) path = "";
    g_errorRaised = false;
    PdfResult result = PdfResult::OK;
    const int32_t placed = OsPlaceStaged(path, replace);
    if (placed == OS_FILE_EXISTS && !replace) {
        result = PdfResult::NAME_TAKEN;
    } else if (placed != 0) {
        PdfErrorHandler(HPDF_FILE_OPEN_ERROR, static_cast<HPDF_STATUS>(placed), nullptr);
        result = PdfResult::FAILED;
    }
    g_errorRaised = false;
    return result;
}

void WritePdfRelease() {
    std::lock_guard<std::mutex> hold(g_writeLock);
    g_kept.Drop();
}

bool SetPdfFontFile(const char* path) {
    const size_t length = std::strlen(path);
    if (length == 0 || length >= sizeof g_fontFile) return false;
    std::memcpy(g_fontFile, path, length + 1);
    return true;
}

const char* PdfFontFile() {
    return g_fontFile;
}

std::string PdfLastErrorLine() {
    std::string text = PdfLastErrorText();
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}
