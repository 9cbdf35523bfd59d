// The page's content stream written and deflated here (see PdfPageText.h).
// The deflater is libdeflate where the build has it (scripts/setup; the
// Windows build makes it from Debian's source), else zlib at the same
// level: the pages are then as valid, a little larger, and their bytes
// differ from those of a build with libdeflate.
#include "pdf/PdfPageText.h"

#if QUILLMARK_HAVE_LIBDEFLATE
#include <libdeflate.h>
#else
#include <zlib.h>
#endif

#include <algorithm>
#include <array>
#include <cstring>
#include <new>

namespace {

// libdeflate's fastest level. Measured on 200 generated pages' contents
// (3,092 bytes each on average): 813 bytes deflated in 18 us of processor
// time, where zlib's default level (what libharu uses) made 789 bytes in
// 58 us and zlib's fastest 846 bytes in 32 us; libdeflate's level 6 makes
// 779 bytes in 34 us. So a page is some 24 bytes (about 1%) larger than
// libharu's for a third of the time.
constexpr int kDeflateLevel = 1;

// The bytes a PDF string must escape, as libharu escapes them (an octal
// "\ddd"): those outside printable ASCII, and the delimiters.
constexpr bool Escaped(unsigned char c) {
    return c < 0x20 || c > 0x7E || c == '\\' || c == '%' || c == '#' || c == '/' || c == '(' ||
           c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' || c == '}';
}

constexpr std::array<bool, 256> kEscaped = [] {
    std::array<bool, 256> table{};
    for (unsigned c = 0; c < 256; ++c)
        table[c] = Escaped(static_cast<unsigned char>(c));
    return table;
}();

bool NeedsEscape(unsigned char c) {
    return kEscaped[c];
}

} // namespace

PdfPageText::PdfPageText() {
    std::fill(std::begin(m_width), std::end(m_width), -1);
}

PdfPageText::~PdfPageText() {
#if QUILLMARK_HAVE_LIBDEFLATE
    libdeflate_free_compressor(static_cast<libdeflate_compressor*>(m_compressor));
#endif
}

char* PdfPageText::Room(size_t length) {
    // The buffer only grows (a vector's resize would clear what it adds).
    if (m_content.size() - m_used < length)
        m_content.resize(std::max(m_content.size() * 2, m_used + length));
    return m_content.data() + m_used;
}

void PdfPageText::Append(const char* bytes, size_t length) {
    std::memcpy(Room(length), bytes, length);
    m_used += length;
}

void PdfPageText::AppendReal(HPDF_REAL value) {
    char number[32];
    char* end = number + sizeof number;
    // A whole number within libharu's range (the page's positions and
    // leading are) is written as libharu writes it, without its general
    // conversion: its digits, a minus before them, "0" for zero.
    const auto whole = static_cast<int32_t>(value);
    if (static_cast<HPDF_REAL>(whole) == value && whole >= -32767 && whole <= 32767) {
        char* at = end;
        uint32_t magnitude = static_cast<uint32_t>(whole < 0 ? -whole : whole);
        do {
            *--at = static_cast<char>('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude != 0);
        if (whole < 0) *--at = '-';
        Append(at, static_cast<size_t>(end - at));
        return;
    }
    end = haru::FormatReal(number, value, number + sizeof number - 1);
    Append(number, static_cast<size_t>(end - number));
}

HPDF_STATUS PdfPageText::Begin(HPDF_Page page, HPDF_Font font, HPDF_REAL size) {
    const char* name = haru::LocalFontName(page, font);
    if (!name) return HPDF_PAGE_INVALID_FONT;
    m_font = font;
    m_x = m_y = 0;
    std::fill(std::begin(m_width), std::end(m_width), -1);
    try {
        m_used = 0;
        // "/<name> <size> Tf", the name escaped as a PDF name.
        Append("/", 1);
        for (const char* p = name; *p; ++p) {
            const auto c = static_cast<unsigned char>(*p);
            if (NeedsEscape(c)) {
                static const char kHex[] = "0123456789ABCDEF";
                const char escaped[3] = {'#', kHex[c >> 4], kHex[c & 0x0F]};
                Append(escaped, 3);
            } else {
                Append(p, 1);
            }
        }
        Append(" ", 1);
        AppendReal(size);
        Append(" Tf\012BT\012", 7);
    } catch (const std::bad_alloc&) {
        return HPDF_FAILD_TO_ALLOC_MEM;
    }
    return HPDF_OK;
}

HPDF_STATUS PdfPageText::TextOut(HPDF_REAL x, HPDF_REAL y, const char* text) {
    if (!m_font) return HPDF_PAGE_FONT_NOT_FOUND;
    // The move to the line's start, relative to the last (the text matrix
    // is never scaled or turned here), even for a line that shows nothing.
    const HPDF_REAL dx = x - m_x;
    const HPDF_REAL dy = y - m_y;
    m_x += dx;
    m_y += dy;
    try {
        AppendReal(dx);
        Append(" ", 1);
        AppendReal(dy);
        Append(" Td\012", 4);
        if (!text || !*text) return HPDF_OK;

        // The line's width: libharu marks each letter it measures as used
        // by the page's font (and its glyph as drawn, when the font is
        // embedded); each letter is measured once a page here.
        int64_t width = 0;
        size_t length = 0;
        for (const char* p = text; *p; ++p, ++length) {
            const auto c = static_cast<unsigned char>(*p);
            if (m_width[c] < 0) {
                const HPDF_BYTE letter = c;
                m_width[c] = static_cast<int32_t>(HPDF_Font_TextWidth(m_font, &letter, 1).width);
            }
            width += m_width[c];
        }
        if (width == 0) return HPDF_OK;

        char* const start = Room(1 + 4 * length + 5);
        char* out = start;
        *out++ = '(';
        for (size_t i = 0; i < length; ++i) {
            const auto c = static_cast<unsigned char>(text[i]);
            if (NeedsEscape(c)) {
                *out++ = '\\';
                *out++ = static_cast<char>('0' + (c >> 6));
                *out++ = static_cast<char>('0' + ((c >> 3) & 7));
                *out++ = static_cast<char>('0' + (c & 7));
            } else {
                *out++ = static_cast<char>(c);
            }
        }
        std::memcpy(out, ") Tj\012", 5);
        out += 5;
        m_used += static_cast<size_t>(out - start);
    } catch (const std::bad_alloc&) {
        return HPDF_FAILD_TO_ALLOC_MEM;
    }
    return HPDF_OK;
}

bool PdfPageText::Deflate() {
#if QUILLMARK_HAVE_LIBDEFLATE
    if (!m_compressor) m_compressor = libdeflate_alloc_compressor(kDeflateLevel);
    auto* compressor = static_cast<libdeflate_compressor*>(m_compressor);
    if (!compressor) return false;
    const size_t bound = libdeflate_zlib_compress_bound(compressor, m_used);
    if (m_deflated.size() < bound) m_deflated.resize(std::max(m_deflated.size() * 2, bound));
    m_deflatedSize = libdeflate_zlib_compress(compressor, m_content.data(), m_used,
                                              m_deflated.data(), m_deflated.size());
    return m_deflatedSize != 0;
#else
    const uLong bound = compressBound(static_cast<uLong>(m_used));
    if (m_deflated.size() < bound)
        m_deflated.resize(std::max<size_t>(m_deflated.size() * 2, bound));
    uLongf size = static_cast<uLongf>(m_deflated.size());
    if (compress2(m_deflated.data(), &size, reinterpret_cast<const Bytef*>(m_content.data()),
                  static_cast<uLong>(m_used), kDeflateLevel) != Z_OK)
        return false;
    m_deflatedSize = size;
    return true;
#endif
}

HPDF_STATUS PdfPageText::Finish(HPDF_Page page) {
    try {
        Append("ET\012", 3);
        if (!Deflate()) return HPDF_FAILD_TO_ALLOC_MEM;
    } catch (const std::bad_alloc&) {
        return HPDF_FAILD_TO_ALLOC_MEM;
    }
    m_reader.Data = m_deflated.data();
    m_reader.Size = m_deflatedSize;
    m_font = nullptr;
    return haru::SetDeflatedContent(page, &m_reader);
}

extern "C" HPDF_STATUS QuillmarkTextOut(PdfPageText* text, HPDF_REAL x, HPDF_REAL y,
                                        const char* line) {
    return text->TextOut(x, y, line);
}
