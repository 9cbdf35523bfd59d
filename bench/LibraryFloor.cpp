// quillmark-libfloor: the least a conversion run can cost. For every print
// file of a page list written by quillmark-pagedump it reads the file, and
// for every report that has a PDF it writes a one-page PDF with libharu
// holding the same lines at the same positions, in the same font, size,
// compression and document entries as the PDF writer. Everything that can be
// paid once is paid once: the font is parsed into one kept document object
// (HPDF_NewDoc/HPDF_FreeDoc between pages), the read buffer is reused, and
// the heap keeps what the page compressor frees, as the PDF writer arranges.
// Nothing is decoded, named, filed or logged: the lines come from the list,
// which is loaded before the clock starts.
//
// Usage: quillmark-libfloor [--out-suffix S] <page list>
// Run from the directory that holds ttfonts/. The PDFs go to the paths in the
// list (with S appended to their directory names when given); the
// directories must exist. Prints the files read, the PDFs written and the
// seconds (wall and CPU) the per-file loop took.
#include <fcntl.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <unistd.h>

#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <hpdf.h>

#include "pdf/HaruInternals.h"

#include "PageList.h"

namespace {

bool g_error = false;

void OnError(HPDF_STATUS error_no, HPDF_STATUS detail_no, void*) {
    if (!g_error)
        std::fprintf(stderr, "libharu error %04X, detail %u\n", static_cast<unsigned>(error_no),
                     static_cast<unsigned>(detail_no));
    g_error = true;
}

// Reads the whole file into `buffer` (grown only when a file is larger).
bool ReadWhole(const char* path, std::vector<char>& buffer) {
    const int fd = open(path, O_RDONLY);
    if (fd < 0) return false;
    size_t used = 0;
    for (;;) {
        if (used == buffer.size()) buffer.resize(buffer.empty() ? 65536 : buffer.size() * 2);
        const ssize_t got = read(fd, buffer.data() + used, buffer.size() - used);
        if (got < 0) {
            close(fd);
            return false;
        }
        if (got == 0) break;
        used += static_cast<size_t>(got);
    }
    close(fd);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    std::string suffix;
    int arg = 1;
    if (argc == 4 && std::strcmp(argv[1], "--out-suffix") == 0) {
        suffix = argv[2];
        arg = 3;
    }
    if (arg != argc - 1) {
        std::fputs("usage: quillmark-libfloor [--out-suffix S] <page list>\n", stderr);
        return 2;
    }
    std::vector<PageListEntry> entries;
    if (!ReadPageList(argv[arg], entries, suffix)) return 1;

#if defined(__GLIBC__)
    mallopt(M_TRIM_THRESHOLD, 32 << 20);
#endif
    HPDF_Doc doc = HPDF_New(OnError, nullptr);
    if (!doc) return 1;
    const char* fontName = HPDF_LoadTTFontFromFile(doc, "ttfonts/22815_LCOUR.ttf", HPDF_FALSE);
    if (!fontName || g_error) {
        std::fputs("quillmark-libfloor: cannot load ttfonts/22815_LCOUR.ttf\n", stderr);
        return 1;
    }
    // The page writer marks the report font as fixed-pitch in its descriptor
    // (its glyphs are all as wide), as here, once for the whole run.
    haru::MarkFixedPitch(doc, fontName);

    const LoopClock clock;
    std::vector<char> input;
    size_t read = 0, written = 0;
    for (const PageListEntry& entry : entries) {
        if (!ReadWhole(entry.input.c_str(), input)) {
            std::fprintf(stderr, "quillmark-libfloor: cannot read %s\n", entry.input.c_str());
            return 1;
        }
        ++read;
        if (entry.pdf.empty()) continue;

        if (HPDF_NewDoc(doc) != HPDF_OK) return 1;
        HPDF_SetInfoAttr(doc, HPDF_INFO_PRODUCER, "Quillmark 1.00 (by corvane.com)");
        HPDF_SetInfoAttr(doc, HPDF_INFO_CREATOR, "Corvane, LLC");
        HPDF_SetInfoAttr(doc, HPDF_INFO_AUTHOR, "Tamsley Regional Hospital (TRH)");
        HPDF_SetInfoAttr(doc, HPDF_INFO_KEYWORDS, "TRH, Meditech, Keepvault");
        HPDF_Font font = HPDF_GetFont(doc, fontName, "WinAnsiEncoding");
        HPDF_SetCompressionMode(doc, HPDF_COMP_TEXT);
        HPDF_Page page = HPDF_AddPage(doc);
        if (entry.width > entry.height)
            HPDF_Page_SetSize(page, HPDF_PAGE_SIZE_A3, HPDF_PAGE_LANDSCAPE);
        else
            HPDF_Page_SetSize(page, HPDF_PAGE_SIZE_LETTER, HPDF_PAGE_PORTRAIT);
        HPDF_Page_SetFontAndSize(page, font, 10.0f);
        HPDF_Page_BeginText(page);
        for (const PageLine& line : entry.lines)
            HPDF_Page_TextOut(page, line.x, line.y, line.text);
        HPDF_Page_EndText(page);
        HPDF_SaveToFile(doc, entry.pdf.c_str());
        HPDF_FreeDoc(doc);
        if (g_error) {
            std::fprintf(stderr, "quillmark-libfloor: cannot write %s\n", entry.pdf.c_str());
            return 1;
        }
        ++written;
    }
    HPDF_Free(doc);
    std::printf(
        "files read: %zu, PDFs written: %zu, loop: %.3f s wall, %.3f s cpu (user %.2f, sys %.2f)\n",
        read, written, clock.Wall(), clock.Cpu(), clock.User(), clock.Sys());
    return 0;
}
