// The PDF page writer. One document per call: created, filled with the
// report's lines top-down at a fixed leading, saved and freed again.
//
// libharu reports errors through a callback. Rather than jumping out of the
// library from the callback (which would skip its clean-up and ours), the
// callback only records that an error happened, and every step checks that
// record before the next one: the first error ends the document with
// result 1, just as a jump back to the start would.
#include "pdf/PdfWriter.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <type_traits>

#include "os/OsFile.h"
#ifndef _WIN32
#include "win32/Win32Drives.h"
#endif

namespace {

const char kFontFile[] = "ttfonts/22815_LCOUR.ttf";
const char kProducer[] = "Quillmark 1.00 (by corvane.com)";
const char kCreator[] = "Corvane, LLC";
const char kAuthor[] = "Tamsley Regional Hospital (TRH)";
const char kKeywords[] = "TRH, Meditech, Keepvault";

constexpr HPDF_REAL kFontSize = 10.0f;
constexpr int32_t kMargin = 40;         // left margin, top margin and lowest baseline
constexpr int32_t kLeading = 12;        // between baselines
constexpr int32_t kLetterMaxWidth = 80; // longer reports go on A3 landscape
constexpr size_t kLineSize = 1024;      // a line of up to 1023 characters and its terminator

// One document at a time: the error record below belongs to it.
std::mutex g_writeLock;
bool g_errorRaised = false;

std::mutex g_errorTextLock;
char g_lastErrorText[128] = {};

struct DocFree {
    void operator()(HPDF_Doc doc) const { HPDF_Free(doc); }
};
using DocHandle = std::unique_ptr<std::remove_pointer_t<HPDF_Doc>, DocFree>;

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

std::string HostPath(const char* path) {
#ifdef _WIN32
    return path;
#else
    // An unmapped drive gives an empty path, which the save then fails to open.
    return Win32HostPath(path);
#endif
}

int32_t BuildAndSave(CStreamMemory& mdf, int32_t longest, int32_t nextLongest, const char* path,
                     bool deleteFirst) {
    mdf.Rewind();

    DocHandle doc(HPDF_New(PdfErrorHandler, nullptr));
    if (!doc) {
        std::fputs("error: cannot create PdfDoc object\n", stdout);
        std::fflush(stdout);
        return PDF_FAILED;
    }
    // libharu names itself as the producer; the document is ours.
    if (Failed(HPDF_SetInfoAttr(doc.get(), HPDF_INFO_PRODUCER, kProducer))) return PDF_FAILED;

    const struct {
        HPDF_InfoType type;
        const char* value;
        int32_t result;
    } entries[] = {
        {HPDF_INFO_CREATOR, kCreator, PDF_CREATOR_FAILED},
        {HPDF_INFO_AUTHOR, kAuthor, PDF_AUTHOR_FAILED},
        {HPDF_INFO_KEYWORDS, kKeywords, PDF_KEYWORDS_FAILED},
    };
    for (const auto& entry : entries) {
        const HPDF_STATUS status = HPDF_SetInfoAttr(doc.get(), entry.type, entry.value);
        if (g_errorRaised) return PDF_FAILED;
        if (status != HPDF_OK) return entry.result;
    }

    if (deleteFirst) OsFileDelete(path); // nothing to delete is fine

    const char* fontName = HPDF_LoadTTFontFromFile(doc.get(), kFontFile, HPDF_FALSE);
    if (g_errorRaised || !fontName) return PDF_FAILED;
    HPDF_Font font = HPDF_GetFont(doc.get(), fontName, nullptr);
    if (g_errorRaised || !font) return PDF_FAILED;

    // Before the page exists, so that its content stream is compressed.
    if (Failed(HPDF_SetCompressionMode(doc.get(), HPDF_COMP_TEXT))) return PDF_FAILED;

    HPDF_Page page = HPDF_AddPage(doc.get());
    if (g_errorRaised || !page) return PDF_FAILED;
    const HPDF_STATUS sized =
        longest > kLetterMaxWidth
            ? HPDF_Page_SetSize(page, HPDF_PAGE_SIZE_A3, HPDF_PAGE_LANDSCAPE)
            : HPDF_Page_SetSize(page, HPDF_PAGE_SIZE_LETTER, HPDF_PAGE_PORTRAIT);
    if (Failed(sized)) return PDF_FAILED;
    if (Failed(HPDF_Page_SetFontAndSize(page, font, kFontSize))) return PDF_FAILED;
    if (Failed(HPDF_Page_BeginText(page))) return PDF_FAILED;

    const HPDF_REAL height = HPDF_Page_GetHeight(page);
    if (g_errorRaised) return PDF_FAILED;
    int32_t y = static_cast<int32_t>(height) - kMargin;

    char line[kLineSize];
    for (;;) {
        int32_t n = mdf.GetLine(line, sizeof line);
        if (n < 0) break;
        if (n > static_cast<int32_t>(sizeof line) - 1) n = static_cast<int32_t>(sizeof line) - 1;
        line[n] = '\0';

        if (n < longest && n > nextLongest) TrimTrailingSpaces(line, n, nextLongest);
        if (n >= longest && std::strncmp(line, "RUN DATE:", 9) == 0)
            TightenRunDateLine(line, n, nextLongest);
        if (n >= 1 && Failed(HPDF_Page_TextOut(page, static_cast<HPDF_REAL>(kMargin),
                                               static_cast<HPDF_REAL>(y), line)))
            return PDF_FAILED;

        y -= kLeading;
        if (y < kMargin) break; // one page per report: the rest is not drawn
    }

    if (Failed(HPDF_Page_EndText(page))) return PDF_FAILED;
    if (Failed(HPDF_SaveToFile(doc.get(), HostPath(path).c_str()))) return PDF_FAILED;
    return PDF_OK;
}

} // namespace

void PdfErrorHandler(HPDF_STATUS error_no, HPDF_STATUS detail_no, void* user_data) {
    // The first error is the cause; libharu may report follow-on errors while
    // it unwinds the failed call.
    if (g_errorRaised) return;
    g_errorRaised = true;
    std::lock_guard<std::mutex> hold(g_errorTextLock);
    std::snprintf(g_lastErrorText, sizeof g_lastErrorText, "ERROR: error_no=%04X, detail_no=%u\n",
                  static_cast<unsigned>(error_no), static_cast<unsigned>(detail_no));
}

std::string PdfLastErrorText() {
    std::lock_guard<std::mutex> hold(g_errorTextLock);
    return g_lastErrorText;
}

int32_t WritePdf(CStreamMemory& mdf, int32_t reportLongestLine, int32_t reportNextLongestLine,
                 const char* path, bool deleteFirst) {
    std::lock_guard<std::mutex> hold(g_writeLock);
    g_errorRaised = false;
    const int32_t result =
        BuildAndSave(mdf, reportLongestLine, reportNextLongestLine, path ? path : "", deleteFirst);
    g_errorRaised = false;
    return result;
}
