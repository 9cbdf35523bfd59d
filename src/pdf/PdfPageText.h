// A page's content stream for the page writer: the report's lines in one
// font, written here and deflated with a fast deflater, instead of through
// libharu's text calls and its page compression.
//
// libharu's text call clears a 512-byte buffer a byte at a time for every
// line and copies each byte through its own stream functions, and the
// library deflates the content at zlib's default level when the page is
// saved: the deflating was some 52 us of a 141 us file, and the clearing
// 11% of all the instructions of a run. The content written
// here is byte for byte what libharu's calls write ("/F1 10 Tf", "BT", a
// "Td" and a "Tj" a line, "ET"), and the font's used letters and widths are
// marked as its text calls mark them, so the page's font dictionary and an
// archival page's embedded glyphs stay as they were; only the deflated
// bytes differ.
#pragma once
#include <hpdf.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "pdf/HaruInternals.h"

class PdfPageText {
  public:
    PdfPageText();
    ~PdfPageText();
    PdfPageText(const PdfPageText&) = delete;
    PdfPageText& operator=(const PdfPageText&) = delete;

    // Begins the page's content: `font` at `size` (added to the page's
    // resources) and the text object. Any failure is recorded in the
    // document's error (as libharu's calls record theirs) and returned.
    HPDF_STATUS Begin(HPDF_Page page, HPDF_Font font, HPDF_REAL size);

    // Draws `text` (bytes up to its terminator) with its start at (x, y) on
    // the page, as HPDF_Page_TextOut does: nothing for an empty text or one
    // whose letters are all of no width.
    HPDF_STATUS TextOut(HPDF_REAL x, HPDF_REAL y, const char* text);

    // Ends the text object and gives the page its content, deflated. The
    // content's bytes belong to this object until the page is saved.
    HPDF_STATUS Finish(HPDF_Page page);

  private:
    // Room for `length` more bytes of content, at its end.
    char* Room(size_t length);
    void Append(const char* bytes, size_t length);
    void AppendReal(HPDF_REAL value);
    bool Deflate();

    HPDF_Font m_font = nullptr;
    HPDF_REAL m_x = 0, m_y = 0;  // the text position, as the text matrix holds it
    int32_t m_width[256];        // a letter's width on this page; -1: not yet asked
    std::vector<char> m_content; // the content, its first m_used bytes
    size_t m_used = 0;
    std::vector<unsigned char> m_deflated; // deflated, its first m_deflatedSize bytes
    size_t m_deflatedSize = 0;
    haru::BytesReader m_reader;
    void* m_compressor = nullptr; // the deflater, kept for the thread's pages
};

// What the page writer calls for each line; a function of its own so that
// the benchmark's page recorder can wrap it at link time.
extern "C" HPDF_STATUS QuillmarkTextOut(PdfPageText* text, HPDF_REAL x, HPDF_REAL y,
                                        const char* line);
