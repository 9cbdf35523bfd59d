// Damaged copies of the report font and of sRGB.icc, made by a test from the
// real files: each case changes a few bytes where a damaged or planted file
// did harm (libharu's loader wrote past its arrays or divided by zero on the
// font cases; a profile with an impossible tag table was embedded), and
// names the words the check refuses it with.
#pragma once
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace damaged {

inline std::string ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline uint32_t Get32(const std::string& b, size_t at) {
    return uint32_t(uint8_t(b[at])) << 24 | uint32_t(uint8_t(b[at + 1])) << 16 |
           uint32_t(uint8_t(b[at + 2])) << 8 | uint32_t(uint8_t(b[at + 3]));
}
inline uint16_t Get16(const std::string& b, size_t at) {
    return static_cast<uint16_t>(uint8_t(b[at]) << 8 | uint8_t(b[at + 1]));
}
inline void Put32(std::string& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<char>(v >> (24 - 8 * i));
}
inline void Put16(std::string& b, size_t at, uint16_t v) {
    b[at] = static_cast<char>(v >> 8);
    b[at + 1] = static_cast<char>(v);
}

// Where the font's table directory entry of `tag` is; 0 when it has none.
inline size_t Entry(const std::string& font, const char* tag) {
    const size_t count = Get16(font, 4);
    for (size_t i = 0; i < count; ++i)
        if (font.compare(12 + 16 * i, 4, tag) == 0) return 12 + 16 * i;
    return 0;
}
inline size_t TableAt(const std::string& font, const char* tag) {
    return Get32(font, Entry(font, tag) + 8);
}
// The Windows Unicode character map (format 4) of the font.
inline size_t UnicodeMapAt(const std::string& font) {
    const size_t cmap = TableAt(font, "cmap");
    for (size_t i = 0; i < Get16(font, cmap + 2); ++i) {
        const size_t r = cmap + 4 + 8 * i;
        if (Get16(font, r) == 3 && Get16(font, r + 2) == 1) return cmap + Get32(font, r + 4);
    }
    return 0;
}

// The glyph the Unicode character map gives character `c`; 0 when none.
inline uint16_t GlyphOf(const std::string& font, uint16_t c) {
    const size_t map = UnicodeMapAt(font);
    const size_t segments = Get16(font, map + 6) / 2;
    const size_t ends = map + 14, starts = ends + 2 * segments + 2, deltas = starts + 2 * segments,
                 ranges = deltas + 2 * segments;
    for (size_t i = 0; i < segments; ++i) {
        if (c > Get16(font, ends + 2 * i)) continue;
        if (c < Get16(font, starts + 2 * i)) return 0;
        const uint16_t range = Get16(font, ranges + 2 * i), delta = Get16(font, deltas + 2 * i);
        if (range == 0) return static_cast<uint16_t>(c + delta);
        const size_t at = ranges + 2 * i + range + 2 * (c - Get16(font, starts + 2 * i));
        return static_cast<uint16_t>(Get16(font, at) + delta);
    }
    return 0;
}

// Where the bounding box of glyph `glyph` starts (its xMin) in the font.
inline size_t GlyphBoxAt(const std::string& font, uint16_t glyph) {
    const bool longIndex = Get16(font, TableAt(font, "head") + 50) == 1;
    const size_t loca = TableAt(font, "loca");
    const size_t offset = longIndex ? Get32(font, loca + 4 * size_t(glyph))
                                    : 2 * size_t(Get16(font, loca + 2 * size_t(glyph)));
    return TableAt(font, "glyf") + offset + 2;
}

struct Case {
    const char* name;
    void (*damage)(std::string& bytes);
    const char* message; // a part of the refusal
};

inline const std::vector<Case>& FontCases() {
    static const std::vector<Case> cases = {
        {"hhea table at offset 0", [](std::string& f) { Put32(f, Entry(f, "hhea") + 8, 0); },
         "has its hhea table outside the file (offset 0"},
        {"more horizontal metrics than glyphs",
         [](std::string& f) { Put16(f, TableAt(f, "hhea") + 34, 0xFFFF); },
         "has 65535 horizontal metrics in its hhea table"},
        {"maxp table at offset 0xFFFFFFFF",
         [](std::string& f) { Put32(f, Entry(f, "maxp") + 8, 0xFFFFFFFFu); },
         "has its maxp table outside the file (offset 4294967295"},
        {"units per em of 0", [](std::string& f) { Put16(f, TableAt(f, "head") + 18, 0); },
         "has a units per em of 0 in its head table"},
        {"huge cmap table length",
         [](std::string& f) { Put32(f, Entry(f, "cmap") + 12, 0xFFFFFFF0u); },
         "has its cmap table outside the file"},
        {"character map longer than its table",
         [](std::string& f) { Put16(f, UnicodeMapAt(f) + 2, 0xFFFF); },
         "has a character map longer than its cmap table"},
        {"prep table longer than the file (an embedded font copied 1.6 GB of it)",
         [](std::string& f) { Put32(f, Entry(f, "prep") + 12, 1667789421u); },
         "has its prep table outside the file"},
        {"no glyphs", [](std::string& f) { Put16(f, TableAt(f, "maxp") + 4, 0); },
         "has no glyphs in its maxp table"},
        {"glyph index out of order",
         [](std::string& f) { Put16(f, TableAt(f, "loca") + 4, 0xFFFF); },
         "outside its glyf table"},
        {"no name table", [](std::string& f) { f.replace(Entry(f, "name"), 4, "nam_"); },
         "has no name table"},
        {"cut short", [](std::string& f) { f.resize(f.size() / 2); }, "outside the file"},
        // libharu turned -488 into an unsigned 16-bit cap height (undefined;
        // the Release build wrote /CapHeight 65048 into every page).
        {"glyph of 'H' with a top below its baseline (two bytes)",
         [](std::string& f) { Put16(f, GlyphBoxAt(f, GlyphOf(f, 'H')) + 6, 0xFC18); },
         "has a glyph for 'H' whose top is -488 thousandths of an em"},
        {"ascender too tall for 16 bits at 16 units per em",
         [](std::string& f) { Put16(f, TableAt(f, "head") + 18, 16); },
         "has an ascender of 106562 thousandths of an em in its hhea table"},
        {"advance width too wide for 16 bits",
         [](std::string& f) {
             Put16(f, TableAt(f, "head") + 18, 1000);
             Put16(f, TableAt(f, "hmtx") + 4, 0xFFFF);
         },
         "has an advance width of 65535 thousandths of an em for glyph 1"},
        {"not a font at all", [](std::string& f) { f = "not a font\n"; },
         "is not a TrueType font file"},
    };
    return cases;
}

inline const std::vector<Case>& ProfileCases() {
    static const std::vector<Case> cases = {
        {"tag count 0xFFFFFFFF", [](std::string& p) { Put32(p, 128, 0xFFFFFFFFu); },
         "its tag table gives 4294967295 tags"},
        {"a tag outside the file", [](std::string& p) { Put32(p, 132 + 4, 0x7FFFFFF0u); },
         "its tag 1 lies outside the file"},
        {"a tag longer than the file", [](std::string& p) { Put32(p, 132 + 8, 0xFFFFFFF0u); },
         "its tag 1 lies outside the file"},
        {"declared size larger than the file", [](std::string& p) { Put32(p, 0, 0x00100000u); },
         "its header gives a size of 1048576 bytes, the file has"},
        {"declared size smaller than the file", [](std::string& p) { p += std::string(64, '\0'); },
         "the file has"},
        {"no acsp signature", [](std::string& p) { p.replace(36, 4, "xxxx"); },
         "is no ICC profile"},
    };
    return cases;
}

// A small sound profile (RGB, version 2, one tag), for pages that need one
// loaded and do not look at it.
inline std::string SoundProfile() {
    std::string p(128 + 4 + 12 + 20, '\0');
    Put32(p, 0, static_cast<uint32_t>(p.size()));
    p[8] = 2;
    p.replace(12, 4, "mntr");
    p.replace(16, 4, "RGB ");
    p.replace(20, 4, "XYZ ");
    p.replace(36, 4, "acsp");
    Put32(p, 128, 1);
    p.replace(132, 4, "wtpt");
    Put32(p, 136, 144);
    Put32(p, 140, 20);
    p.replace(144, 4, "XYZ ");
    return p;
}

// The damaged copy of `original` (the bytes of the real file) that a case makes.
inline std::string Damaged(const Case& c, std::string original) {
    c.damage(original);
    return original;
}

} // namespace damaged
