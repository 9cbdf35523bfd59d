// The TrueType font check (see FileChecks.h). It reads what libharu 2.3.0's
// loader (hpdf_fontdef_tt.c) reads, in the same order and with the same
// choices where a font offers more than one (the first table of a tag, the
// first Windows Unicode character map, the last name record of each kind),
// and asks of every offset, count and length what the loader never asks:
// that it lies inside its table and the table inside the file, that the
// counts the loader sizes its arrays by agree with what it then writes into
// them, and that the measures it keeps in narrower types fit them. Every sum
// is made in 64 bits, so that no offset wraps round.
#include "pdf/FileChecks.h"

#include <hpdf.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace {

uint32_t U32(const unsigned char* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}
uint16_t U16(const unsigned char* p) {
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

// More tables than any real font has; the loader keeps 16 bytes for each.
constexpr uint32_t kTablesMax = 256;
std::string g_distrusted; // DistrustFontFile

// libharu's longest base font name (HPDF_LIMIT_MAX_NAME_LEN).
constexpr uint32_t kNameMax = 127;

struct Table {
    const unsigned char* at = nullptr; // null: not in the font
    uint32_t length = 0;
};

class Font {
  public:
    Font(const unsigned char* data, size_t size) : m_data(data), m_size(size) {}

    std::string Fault() {
        // A TrueType file starts with its version, 0x00010000 or "true".
        static const unsigned char kTrueType[2][4] = {{0, 1, 0, 0}, {'t', 'r', 'u', 'e'}};
        if (m_size < 4 || (std::memcmp(m_data, kTrueType[0], 4) != 0 &&
                           std::memcmp(m_data, kTrueType[1], 4) != 0))
            return "is not a TrueType font file";
        if (m_size < 12) return "is too short for a TrueType font file";
        std::string why = Directory();
        if (why.empty()) why = Head();
        if (why.empty()) why = Counts();
        if (why.empty()) why = CharacterMap();
        if (why.empty()) why = Metrics();
        if (why.empty()) why = GlyphIndex();
        if (why.empty()) why = Measures();
        if (why.empty()) why = Names();
        if (why.empty()) why = Os2();
        if (why.empty() && m_post.length < 32) why = "has a post table too short for its header";
        return why;
    }

  private:
    static std::string In(const char* tag) { return std::string(" in its ") + tag + " table"; }

    // The table directory: every table the loader reads or copies inside
    // the file and after the directory, each there once.
    std::string Directory() {
        const uint32_t count = U16(m_data + 4);
        if (count == 0 || count > kTablesMax)
            return "has " + std::to_string(count) + " tables in its table directory";
        const uint64_t end = 12 + uint64_t(16) * count;
        if (end > m_size) return "has a table directory longer than the file";
        // The last three are not needed, but an embedded font copies them
        // (as many bytes as their length says) when they are there.
        Table cvt, fpgm, prep;
        struct Wanted {
            const char* Tag;
            Table* Into;
            bool Needed;
        } wanted[] = {{"head", &m_head, true}, {"hhea", &m_hhea, true}, {"maxp", &m_maxp, true},
                      {"hmtx", &m_hmtx, true}, {"loca", &m_loca, true}, {"glyf", &m_glyf, true},
                      {"cmap", &m_cmap, true}, {"name", &m_name, true}, {"OS/2", &m_os2, true},
                      {"post", &m_post, true}, {"cvt ", &cvt, false},   {"fpgm", &fpgm, false},
                      {"prep", &prep, false}};
        for (uint32_t i = 0; i < count; ++i) {
            const unsigned char* record = m_data + 12 + 16 * size_t(i);
            const uint64_t offset = U32(record + 8), length = U32(record + 12);
            for (Wanted& w : wanted) {
                if (std::memcmp(record, w.Tag, 4) != 0) continue;
                if (w.Into->at) return std::string("has two ") + w.Tag + " tables";
                if (offset < end || offset + length > m_size)
                    return std::string("has its ") + w.Tag + " table outside the file (offset " +
                           std::to_string(offset) + ", length " + std::to_string(length) + ")";
                w.Into->at = m_data + offset;
                w.Into->length = static_cast<uint32_t>(length);
            }
        }
        for (const Wanted& w : wanted)
            if (w.Needed && !w.Into->at) return std::string("has no ") + w.Tag + " table";
        return std::string();
    }

    std::string Head() {
        if (m_head.length < 54) return "has a head table too short for its fields";
        if (U32(m_head.at + 12) != 0x5F0F3CF5u) return "has no magic number" + In("head");
        m_unitsPerEm = U16(m_head.at + 18);
        // Every width and height is divided by it.
        if (m_unitsPerEm < 16 || m_unitsPerEm > 16384)
            return "has a units per em of " + std::to_string(m_unitsPerEm) + In("head") +
                   " (16 to 16384 are valid)";
        const uint16_t format = U16(m_head.at + 50);
        if (format > 1) return "has an unknown glyph index format " + std::to_string(format);
        m_longIndex = format == 1;
        return std::string();
    }

    // The counts the loader sizes its arrays by: the number of glyphs, and
    // the horizontal metrics it writes into an array of that many.
    std::string Counts() {
        if (m_maxp.length < 6) return "has a maxp table too short for its glyph count";
        m_glyphs = U16(m_maxp.at + 4);
        if (m_glyphs == 0) return "has no glyphs" + In("maxp");
        if (m_hhea.length < 36) return "has an hhea table too short for its fields";
        m_metrics = U16(m_hhea.at + 34);
        if (m_metrics == 0 || m_metrics > m_glyphs)
            return "has " + std::to_string(m_metrics) + " horizontal metrics" + In("hhea") +
                   " for " + std::to_string(m_glyphs) + " glyphs";
        return std::string();
    }

    // The character map the loader takes: the first of platform 3, encoding
    // 1 whose format is 4 (it looks at every record up to that one), with
    // segments that end in order at 0xFFFF and glyph index references that
    // stay inside the subtable's glyph array.
    std::string CharacterMap() {
        const unsigned char* cmap = m_cmap.at;
        if (m_cmap.length < 4 || U16(cmap) != 0) return "has an unknown cmap table version";
        const uint32_t records = U16(cmap + 2);
        if (4 + uint64_t(8) * records > m_cmap.length)
            return "has more character maps than its cmap table holds";
        const unsigned char* sub = nullptr;
        uint32_t subLength = 0;
        for (uint32_t i = 0; i < records && !sub; ++i) {
            const unsigned char* record = cmap + 4 + 8 * size_t(i);
            const uint64_t offset = U32(record + 4);
            if (offset + 2 > m_cmap.length) return "has a character map outside its cmap table";
            if (U16(record) != 3 || U16(record + 2) != 1 || U16(cmap + offset) != 4) continue;
            if (offset + 14 > m_cmap.length) return "has a character map outside its cmap table";
            sub = cmap + offset;
            subLength = U16(sub + 2);
            if (offset + subLength > m_cmap.length)
                return "has a character map longer than its cmap table (" +
                       std::to_string(subLength) + " bytes)";
        }
        if (!sub) return "has no Windows Unicode character map (format 4)";
        const uint32_t doubled = U16(sub + 6);
        if (doubled == 0 || doubled % 2 != 0)
            return "has a segment count of " + std::to_string(doubled) + "/2 in its character map";
        const uint32_t segments = doubled / 2;
        const uint64_t arrays = 16 + uint64_t(4) * doubled;
        if (arrays > subLength) return "has a character map shorter than its segments";
        const uint32_t glyphIds = static_cast<uint32_t>((subLength - arrays) / 2);
        const unsigned char* ends = sub + 14;
        const unsigned char* starts = ends + doubled + 2;
        const unsigned char* deltas = starts + doubled;
        const unsigned char* rangeOffsets = deltas + doubled;
        const unsigned char* glyphArray = rangeOffsets + doubled;
        for (uint32_t i = 0; i < segments; ++i) {
            const uint32_t end = U16(ends + 2 * i), start = U16(starts + 2 * i);
            if (start > end || (i > 0 && end <= U16(ends + 2 * (i - 1))))
                return "has character map segments out of order";
            // Every character of the segment as the loader maps it: the
            // glyph it finds must be one of the font's, since it reads the
            // glyph's index entry without asking.
            const uint32_t delta = U16(deltas + 2 * i), range = U16(rangeOffsets + 2 * i);
            for (uint32_t c = start; c <= end; ++c) {
                uint32_t glyph;
                if (range == 0) {
                    glyph = (c + delta) & 0xFFFF;
                } else {
                    // In the loader's unsigned arithmetic: below zero wraps
                    // round, and anything past the array gives glyph 0,
                    // except the one place just past it, which it reads.
                    const uint32_t index = range / 2 + (c - start) - (segments - i);
                    if (index == glyphIds)
                        return "has a character map segment that points past its glyph array";
                    glyph = index > glyphIds
                                ? 0
                                : (U16(glyphArray + 2 * size_t(index)) + delta) & 0xFFFF;
                }
                if (glyph >= m_glyphs)
                    return "maps character " + std::to_string(c) + " to glyph " +
                           std::to_string(glyph) + ", which it does not have";
                if (c == 'H') m_glyphH = glyph;
                if (c == 'x') m_glyphX = glyph;
            }
        }
        if (U16(ends + 2 * (segments - 1)) != 0xFFFF)
            return "has a character map whose last segment does not end at 0xFFFF";
        return std::string();
    }

    std::string Metrics() {
        const uint64_t need = uint64_t(4) * m_metrics + uint64_t(2) * (m_glyphs - m_metrics);
        if (need > m_hmtx.length) return "has an hmtx table shorter than its glyphs' metrics";
        return std::string();
    }

    // The glyph index: one offset more than there are glyphs, in order, each
    // glyph inside the glyph table and long enough for the bounding box the
    // loader reads from it.
    std::string GlyphIndex() {
        const uint64_t entry = m_longIndex ? 4 : 2, unit = m_longIndex ? 1 : 2;
        if (entry * (uint64_t(m_glyphs) + 1) > m_loca.length)
            return "has a loca table shorter than its glyphs";
        uint64_t before = 0;
        for (uint32_t i = 0; i <= m_glyphs; ++i) {
            const unsigned char* p = m_loca.at + entry * i;
            const uint64_t at = (m_longIndex ? U32(p) : U16(p)) * unit;
            if (at < before || at > m_glyf.length)
                return "has glyph " + std::to_string(i) + " outside its glyf table";
            if (i > 0 && at != before && at - before < 10)
                return "has glyph " + std::to_string(i - 1) + " too short for its header";
            before = at;
        }
        return std::string();
    }

    // What the loader keeps in types narrower than the font's own, each
    // scaled to 1000 units per em (the integer division truncates): the
    // ascender and the descender (16 bits with a sign), the heights of the
    // glyphs of 'H' and 'x' (the top of their boxes, kept as the cap height
    // and the x-height in 16 bits without a sign, from a floating-point
    // value: out of range, the conversion is undefined, and a page then says
    // /CapHeight 65048) and every advance width (16 bits without a
    // sign, then with one; the first is also the missing glyph's width).
    std::string Measures() {
        const struct {
            uint32_t Offset;
            const char* Name;
        } vertical[] = {{4, "an ascender"}, {6, "a descender"}};
        for (const auto& v : vertical) {
            const int64_t value = Scaled(static_cast<int16_t>(U16(m_hhea.at + v.Offset)));
            if (value < -32768 || value > 32767)
                return "has " + std::string(v.Name) + " of " + std::to_string(value) +
                       " thousandths of an em in its hhea table (-32768 to 32767 are taken)";
        }
        const struct {
            char Letter;
            uint32_t Glyph;
            const char* Kept;
        } heights[] = {{'H', m_glyphH, "cap height"}, {'x', m_glyphX, "x-height"}};
        for (const auto& h : heights) {
            if (h.Glyph == 0) continue; // not mapped: the loader takes 0
            const uint64_t entry = m_longIndex ? 4 : 2, unit = m_longIndex ? 1 : 2;
            const unsigned char* p = m_loca.at + entry * h.Glyph;
            const uint64_t at =
                uint64_t(m_glyf.at - m_data) + (m_longIndex ? U32(p) : U16(p)) * unit + 2;
            if (at + 8 > m_size) continue; // the loader's read fails: it takes 0
            const int64_t top = Scaled(static_cast<int16_t>(U16(m_data + at + 6)));
            if (top < 0 || top > 0xFFFF)
                return std::string("has a glyph for '") + h.Letter + "' whose top is " +
                       std::to_string(top) + " thousandths of an em in its glyf table (its " +
                       h.Kept + ", which must lie between 0 and 65535)";
        }
        for (uint32_t i = 0; i < m_metrics; ++i) {
            const int64_t width = Scaled(U16(m_hmtx.at + 4 * size_t(i)));
            if (width > 32767)
                return "has an advance width of " + std::to_string(width) +
                       " thousandths of an em for glyph " + std::to_string(i) +
                       " in its hmtx table (up to 32767 are taken)";
        }
        return std::string();
    }

    // A length in font units as the loader scales it to thousandths of an em.
    int64_t Scaled(int64_t units) const { return units * 1000 / int64_t(m_unitsPerEm); }

    // The names the loader makes the base font's name of: the PostScript
    // name (6) and the subfamily (2), each from the Macintosh Roman record
    // or else the Windows Unicode one (US English), the last of each kind.
    // Every record lies inside the table: an embedded font copies them all.
    std::string Names() {
        const unsigned char* name = m_name.at;
        if (m_name.length < 6) return "has a name table too short for its header";
        const uint32_t count = U16(name + 2), strings = U16(name + 4);
        if (6 + uint64_t(12) * count > m_name.length)
            return "has more name records than its name table holds";
        uint32_t mac[2] = {}, win[2] = {};
        bool macSeen[2] = {}, winSeen[2] = {};
        for (uint32_t i = 0; i < count; ++i) {
            const unsigned char* r = name + 6 + 12 * size_t(i);
            const uint32_t platform = U16(r), encoding = U16(r + 2), language = U16(r + 4),
                           id = U16(r + 6), length = U16(r + 8), offset = U16(r + 10);
            if (uint64_t(strings) + offset + length > m_name.length)
                return "has a name outside its name table";
            const int kind = id == 6 ? 0 : id == 2 ? 1 : -1;
            if (kind < 0) continue;
            if (platform == 1 && encoding == 0) {
                mac[kind] = length;
                macSeen[kind] = true;
            }
            if (platform == 3 && encoding == 1 && language == 0x0409) {
                win[kind] = length;
                winSeen[kind] = true;
            }
        }
        uint32_t length[2];
        for (int kind = 0; kind < 2; ++kind) {
            if (!macSeen[kind] && !winSeen[kind])
                return kind == 0 ? "has no PostScript name in its name table"
                                 : "has no subfamily name in its name table";
            // The loader's length: the Macintosh one, or half the Unicode one.
            length[kind] = mac[kind] != 0 ? mac[kind] : (win[kind] + 1) / 2;
            if (length[kind] == 0) return "has an empty name in its name table";
            // The Unicode name is read whole into a buffer of twice the
            // longest name.
            if (!macSeen[kind] && win[kind] > 2 * kNameMax)
                return "has a name too long for a PDF font name";
        }
        if (length[0] + length[1] + 8 > kNameMax) return "has a name too long for a PDF font name";
        return std::string();
    }

    std::string Os2() {
        if (m_os2.length < 78) return "has an OS/2 table too short for its fields";
        if (U16(m_os2.at) > 0 && m_os2.length < 86)
            return "has an OS/2 table too short for its version";
        return std::string();
    }

    const unsigned char* m_data;
    size_t m_size;
    Table m_head, m_hhea, m_maxp, m_hmtx, m_loca, m_glyf, m_cmap, m_name, m_os2, m_post;
    uint32_t m_unitsPerEm = 0;
    bool m_longIndex = false;
    uint32_t m_glyphs = 0;
    uint32_t m_metrics = 0;
    uint32_t m_glyphH = 0, m_glyphX = 0; // the glyphs the loader measures
};

} // namespace

std::string TrueTypeFault(const unsigned char* data, size_t size) {
    if (!data) return "is empty";
    return Font(data, size).Fault();
}

std::string TrueTypeFileFault(const char* path) {
    if (!g_distrusted.empty() && g_distrusted == path)
        return "was passed by: another user could have put it there";
    std::vector<unsigned char> bytes;
    const std::string why = ReadRegularFile(path, kFontFileMax, bytes);
    if (!why.empty()) return why;
    return TrueTypeFault(bytes.data(), bytes.size());
}

unsigned long TrueTypeFileRefusal(const char* path) {
    if (!g_distrusted.empty() && g_distrusted == path) return HPDF_FILE_OPEN_ERROR;
    std::vector<unsigned char> bytes;
    if (!ReadRegularFile(path, kFontFileMax, bytes).empty()) {
        std::error_code ec;
        return std::filesystem::exists(path, ec) ? HPDF_FILE_OPEN_ERROR : 0;
    }
    return TrueTypeFault(bytes.data(), bytes.size()).empty() ? 0 : HPDF_TTF_INVALID_FOMAT;
}

void DistrustFontFile(const std::string& path) {
    g_distrusted = path;
}
