// The embedded font program of an archival page, made here rather than by
// libharu: the font file's glyphs are read once, the tables that never
// change are taken (and deflated) once from a program libharu makes, and
// each page puts together only its glyph table, the glyphs' index and the
// checksums (see PdfFontProgram.h).
//
// What it needs of libharu's font definition and dict streams beyond the
// public calls (the glyph flags and index, the font file stream, the
// descriptor) it reaches through HaruInternals.h.
#include "pdf/PdfFontProgram.h"

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <list>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "pdf/HaruInternals.h"

namespace {

uint32_t BigEndian32(const unsigned char* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

void PutBigEndian32(unsigned char* p, uint32_t value) {
    p[0] = static_cast<unsigned char>(value >> 24);
    p[1] = static_cast<unsigned char>(value >> 16);
    p[2] = static_cast<unsigned char>(value >> 8);
    p[3] = static_cast<unsigned char>(value);
}

// The sum of the whole big-endian 32-bit words at `p` (any bytes after the
// last whole word left out), taken byte column by byte column, which
// compilers turn into vector code.
uint32_t WholeWordSum(const unsigned char* p, size_t length) {
    uint32_t column[4] = {};
    for (; length >= 4; p += 4, length -= 4)
        for (int c = 0; c < 4; ++c)
            column[c] += p[c];
    return (column[0] << 24) + (column[1] << 16) + (column[2] << 8) + column[3];
}

// The sum of a TrueType table's big-endian 32-bit words, a last short word
// filled with zeros.
uint32_t TableSum(const unsigned char* p, size_t length) {
    uint32_t sum = WholeWordSum(p, length);
    if (length % 4 != 0) {
        unsigned char last[4] = {};
        std::memcpy(last, p + length / 4 * 4, length % 4);
        sum += BigEndian32(last);
    }
    return sum;
}

} // namespace

namespace archival {

// The parts of the font program that stay the same from page to page, taken
// from the program libharu makes for the missing glyph alone, and the font
// file's glyphs. libharu's program is the offset table, a directory of its
// tables and the tables one after the other, unpadded, in the directory's
// order; its glyph table holds the glyphs flagged in the font definition,
// the others left empty in the index ("loca"), and the head table's
// checkSumAdjustment makes the words of the tables (not of the directory)
// add up to 0xB1B0AFBA, a last short word left out.
// A font file larger than this is left to libharu.
constexpr HPDF_UINT32 kFontSizeMax = 64u << 20;
// The font programs kept for pages of glyphs drawn before: at most this many
// bytes a kept font (one for each thread that builds archival pages).
constexpr size_t kKeptBytesMax = 8u << 20;

class FontProgram {
  public:
    bool usable = false; // prepared: the programs are made here, not by libharu

    // False when the program cannot be made here (libharu makes it then).
    bool Prepare(HPDF_Doc doc, HPDF_FontDef def) {
        haru::TrueTypeGlyphs font;
        if (!haru::EmbeddedGlyphsOf(def, font)) return false;
        m_glyphCount = font.Count;
        m_shortIndex = font.ShortIndex;
        m_offsets.assign(font.Offsets, font.Offsets + m_glyphCount + 1);
        for (size_t i = 0; i < m_glyphCount; ++i)
            if (m_offsets[i + 1] < m_offsets[i]) return false;
        // The whole font file, read once: the glyphs are copied from here.
        // libharu then reads it from memory too, instead of seeking in the
        // file for every new glyph of every page (to see whether the glyph
        // is made of others).
        const HPDF_UINT32 size = HPDF_Stream_Size(font.File);
        const uint64_t glyphsEnd =
            uint64_t(font.GlyphTable) + uint64_t(m_offsets[m_glyphCount]) * (m_shortIndex ? 2 : 1);
        if (haru::ErrorOf(doc) != HPDF_OK || size == 0 || size > kFontSizeMax || glyphsEnd > size) {
            HPDF_ResetError(doc);
            return false;
        }
        m_font.resize(size);
        HPDF_UINT got = size;
        HPDF_Stream inMemory = nullptr;
        if (HPDF_Stream_Seek(font.File, 0, HPDF_SEEK_SET) != HPDF_OK ||
            HPDF_Stream_Read(font.File, m_font.data(), &got) != HPDF_OK || got != size ||
            !(inMemory = HPDF_MemStream_New(haru::MemoryOf(def), size)) ||
            HPDF_Stream_Write(inMemory, m_font.data(), size) != HPDF_OK) {
            if (inMemory) HPDF_Stream_Free(inMemory);
            HPDF_ResetError(doc);
            return false;
        }
        haru::ReplaceFontFile(def, inMemory);
        m_glyphs = m_font.data() + font.GlyphTable;
        if (!ReadLibraryProgram(doc, def) || !TakeApart()) return false;
        PlanDeflate();
        return true;
    }

    // The program for the glyphs flagged in `flags` (one a glyph, 1: used),
    // ready for Serve; its length (before it is deflated). Taken from
    // the kept programs when one of the same glyphs was made before.
    size_t Make(const HPDF_BYTE* flags) {
        m_key.clear();
        for (size_t i = 0; i < m_glyphCount; ++i)
            if (flags[i] == 1) {
                m_key.push_back(static_cast<char>(i & 0xFF));
                m_key.push_back(static_cast<char>(i >> 8));
            }
        const auto kept = m_kept.find(m_key);
        if (kept != m_kept.end()) {
            m_ages.splice(m_ages.begin(), m_ages, kept->second.age);
            m_served = &kept->second.served;
            return kept->second.length;
        }
        Build(flags);
        const std::vector<unsigned char>& served = Deflated() ? m_deflated : m_program;
        m_served = &served;
        Keep(served, m_program.size());
        return m_program.size();
    }

    // Whether the stream holds the program deflated (else as it is).
    bool Deflated() const { return !m_runs.empty(); }

    FontProgram() = default;
    FontProgram(const FontProgram&) = delete;
    FontProgram& operator=(const FontProgram&) = delete;
    ~FontProgram() {
        if (m_indexDeflaterReady) deflateEnd(&m_indexDeflater);
    }

    // The program last made, served to the page's font file object.
    HPDF_STATUS Serve(HPDF_MMgr mmgr, HPDF_Dict fontFile) {
        m_reader.Data = m_served->data();
        m_reader.Size = m_served->size();
        return haru::ServeBytes(mmgr, fontFile, &m_reader);
    }

  private:
    // The program for `flags` into m_program (m_made its tables), and
    // deflated into m_deflated when the program is stored deflated.
    void Build(const HPDF_BYTE* flags) {
        m_flags = flags;
        const size_t directoryEnd = 12 + 16 * m_tables.size();
        m_program.resize(directoryEnd);
        std::memcpy(m_program.data(), m_library.data(), 12);
        std::vector<Table>& tables = m_made;
        tables = m_tables;
        for (size_t t = 0; t < tables.size(); ++t) {
            const size_t at = m_program.size();
            if (t == m_glyf) {
                AppendGlyphs(flags);
            } else if (t == m_loca) {
                AppendIndex();
            } else {
                const unsigned char* from = m_library.data() + m_tables[t].offset;
                m_program.insert(m_program.end(), from, from + m_tables[t].length);
                if (t == m_head) PutBigEndian32(&m_program[at + 8], 0);
            }
            tables[t].offset = static_cast<uint32_t>(at);
            tables[t].length = static_cast<uint32_t>(m_program.size() - at);
            if (t == m_glyf || t == m_loca)
                tables[t].checkSum = TableSum(&m_program[at], tables[t].length);
        }
        const uint32_t sum =
            WholeWordSum(m_program.data() + directoryEnd, m_program.size() - directoryEnd);
        PutBigEndian32(&m_program[tables[m_head].offset + 8], 0xB1B0AFBAu - sum);
        for (size_t t = 0; t < tables.size(); ++t) {
            unsigned char* entry = &m_program[12 + 16 * t];
            std::memcpy(entry, tables[t].tag, 4);
            PutBigEndian32(entry + 4, tables[t].checkSum);
            PutBigEndian32(entry + 8, tables[t].offset);
            PutBigEndian32(entry + 12, tables[t].length);
        }
        if (!m_runs.empty()) Deflate();
    }

    // Keeps the program just made (as served, and its length) for the
    // pages of the same glyphs, the longest unused ones given up to stay
    // within kKeptBytesMax.
    void Keep(const std::vector<unsigned char>& served, size_t length) {
        const size_t cost = KeptCost(m_key, served);
        if (cost > kKeptBytesMax) return;
        while (m_keptBytes + cost > kKeptBytesMax && !m_ages.empty()) {
            const auto oldest = m_kept.find(*m_ages.back());
            m_keptBytes -= KeptCost(oldest->first, oldest->second.served);
            m_ages.pop_back();
            m_kept.erase(oldest);
        }
        const auto made = m_kept.emplace(m_key, KeptProgram{served, length, {}}).first;
        m_ages.push_front(&made->first);
        made->second.age = m_ages.begin();
        m_served = &made->second.served;
        m_keptBytes += cost;
    }

    // What a kept program takes from the heap: its bytes and key, and about
    // as much again as its entry's bookkeeping.
    static size_t KeptCost(const std::string& key, const std::vector<unsigned char>& served) {
        return served.size() + key.size() + 128;
    }
    struct Table {
        char tag[4];
        uint32_t checkSum;
        uint32_t offset;
        uint32_t length;
    };

    // libharu's program with the missing glyph alone, into m_library.
    bool ReadLibraryProgram(HPDF_Doc doc, HPDF_FontDef def) {
        HPDF_BYTE* const used = haru::GlyphFlagsOf(def);
        std::vector<HPDF_BYTE> flags(used, used + m_glyphCount);
        std::memset(used, 0, m_glyphCount);
        used[0] = 1;
        HPDF_Stream stream = haru::NewMemoryStream(doc);
        bool made = stream && HPDF_TTFontDef_SaveFontData(def, stream) == HPDF_OK;
        std::memcpy(used, flags.data(), m_glyphCount);
        if (made) {
            const HPDF_UINT32 size = haru::WrittenSize(stream);
            m_library.resize(size);
            HPDF_UINT got = size;
            made = HPDF_Stream_Seek(stream, 0, HPDF_SEEK_SET) == HPDF_OK &&
                   HPDF_Stream_Read(stream, m_library.data(), &got) == HPDF_OK && got == size;
        }
        if (stream) HPDF_Stream_Free(stream);
        if (!made) HPDF_ResetError(doc); // libharu meets the same fault and reports it
        return made;
    }

    // The directory of m_library, checked against the layout described above.
    bool TakeApart() {
        if (m_library.size() < 12) return false;
        const size_t count = (size_t(m_library[4]) << 8) | m_library[5];
        size_t next = 12 + 16 * count;
        if (count == 0 || next > m_library.size()) return false;
        m_tables.resize(count);
        m_glyf = m_loca = m_head = count;
        for (size_t t = 0; t < count; ++t) {
            const unsigned char* entry = &m_library[12 + 16 * t];
            Table& table = m_tables[t];
            std::memcpy(table.tag, entry, 4);
            table.checkSum = BigEndian32(entry + 4);
            table.offset = BigEndian32(entry + 8);
            table.length = BigEndian32(entry + 12);
            if (table.offset != next || table.length > m_library.size() - next) return false;
            next += table.length;
            if (std::memcmp(table.tag, "glyf", 4) == 0) m_glyf = t;
            if (std::memcmp(table.tag, "loca", 4) == 0) m_loca = t;
            if (std::memcmp(table.tag, "head", 4) == 0) m_head = t;
        }
        const size_t indexEntry = m_shortIndex ? 2 : 4;
        return next == m_library.size() && m_glyf < count && m_loca < count && m_head < count &&
               m_tables[m_head].length >= 12 &&
               m_tables[m_loca].length == (m_glyphCount + 1) * indexEntry;
    }

    // The flagged glyphs, and where each glyph starts in the new glyph table
    // (an unflagged one at the end of the flagged one before it), in the
    // index's unit: half the bytes in the short form.
    void AppendGlyphs(const HPDF_BYTE* flags) {
        const size_t unit = m_shortIndex ? 2 : 1;
        const size_t start = m_program.size();
        m_newOffsets.resize(m_glyphCount + 1);
        uint32_t after = 0;
        for (size_t i = 0; i < m_glyphCount; ++i) {
            if (flags[i] == 1) {
                m_newOffsets[i] = static_cast<uint32_t>((m_program.size() - start) / unit);
                const unsigned char* from = m_glyphs + size_t(m_offsets[i]) * unit;
                m_program.insert(m_program.end(), from,
                                 from + size_t(m_offsets[i + 1] - m_offsets[i]) * unit);
                after = static_cast<uint32_t>((m_program.size() - start) / unit);
            } else {
                m_newOffsets[i] = after;
            }
        }
        m_newOffsets[m_glyphCount] = after;
    }

    bool Changes(size_t table) const {
        return table == m_glyf || table == m_loca || table == m_head;
    }

    // Raw deflate of `length` bytes at `from` onto `out`, ended with a sync
    // flush (an empty stored block: the next block starts on a byte).
    static bool DeflateOnto(z_stream& z, const unsigned char* from, size_t length,
                            std::vector<unsigned char>& out) {
        const size_t at = out.size();
        out.resize(at + deflateBound(&z, static_cast<uLong>(length)) + 16);
        z.next_in = const_cast<Bytef*>(from);
        z.avail_in = static_cast<uInt>(length);
        z.next_out = out.data() + at;
        z.avail_out = static_cast<uInt>(out.size() - at);
        const bool done = deflate(&z, Z_SYNC_FLUSH) == Z_OK && z.avail_in == 0 && z.avail_out > 0;
        out.resize(done ? out.size() - z.avail_out : at);
        return done;
    }

    // Stored blocks (of at most 65,535 bytes each), not the last.
    static void StoreOnto(const unsigned char* from, size_t length,
                          std::vector<unsigned char>& out) {
        do {
            const size_t n = length < 65535 ? length : 65535;
            const unsigned char header[5] = {
                0, static_cast<unsigned char>(n), static_cast<unsigned char>(n >> 8),
                static_cast<unsigned char>(~n), static_cast<unsigned char>(~n >> 8)};
            out.insert(out.end(), header, header + 5);
            out.insert(out.end(), from, from + n);
            from += n;
            length -= n;
        } while (length > 0);
    }

    // The runs of tables, and the unchanging ones deflated (best compression).
    // Without zlib's help the program is stored as it is.
    void PlanDeflate() {
        std::vector<Run> runs;
        runs.push_back(Run{kDirectory, 0, {}, 0, 0});
        for (size_t t = 0; t < m_tables.size(); ++t) {
            if (Changes(t) || runs.back().first == kDirectory || Changes(runs.back().first))
                runs.push_back(Run{t, t + 1, {}, 0, 0});
            else
                runs.back().end = t + 1;
        }
        for (Run& run : runs) {
            if (run.first == kDirectory || Changes(run.first)) continue;
            z_stream z = {};
            if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) !=
                Z_OK)
                return;
            const Table& last = m_tables[run.end - 1];
            const size_t from = m_tables[run.first].offset;
            run.length = last.offset + last.length - from;
            run.adler = adler32(adler32(0, nullptr, 0), m_library.data() + from,
                                static_cast<uInt>(run.length));
            const bool done = DeflateOnto(z, m_library.data() + from, run.length, run.deflated);
            deflateEnd(&z);
            if (!done) return;
        }
        // The glyphs' checksums, to be joined for each page's glyph table.
        const size_t unit = m_shortIndex ? 2 : 1;
        m_glyphAdler.resize(m_glyphCount);
        for (size_t i = 0; i < m_glyphCount; ++i)
            m_glyphAdler[i] =
                adler32(adler32(0, nullptr, 0), m_glyphs + size_t(m_offsets[i]) * unit,
                        static_cast<uInt>(size_t(m_offsets[i + 1] - m_offsets[i]) * unit));
        // The index is short and repeats itself: a small, fast deflater, kept.
        if (deflateInit2(&m_indexDeflater, Z_BEST_SPEED, Z_DEFLATED, -15, 1, Z_DEFAULT_STRATEGY) !=
            Z_OK)
            return;
        m_indexDeflaterReady = true;
        m_runs.swap(runs);
    }

    // The page's program (m_program, m_made) deflated into m_deflated.
    void Deflate() {
        m_deflated.assign({0x78, 0xDA});
        uLong check = adler32(0, nullptr, 0); // of the whole program, run by run
        for (const Run& run : m_runs) {
            if (run.first != kDirectory && !Changes(run.first)) {
                m_deflated.insert(m_deflated.end(), run.deflated.begin(), run.deflated.end());
                check = adler32_combine(check, run.adler, static_cast<z_off_t>(run.length));
                continue;
            }
            const size_t from = run.first == kDirectory ? 0 : m_made[run.first].offset;
            const size_t to = run.first == kDirectory
                                  ? 12 + 16 * m_made.size()
                                  : m_made[run.end - 1].offset + m_made[run.end - 1].length;
            if (run.first == m_glyf && run.end == m_glyf + 1)
                check = GlyphsAdler(check);
            else
                check = adler32(check, m_program.data() + from, static_cast<uInt>(to - from));
            if (run.first == m_loca && deflateReset(&m_indexDeflater) == Z_OK &&
                DeflateOnto(m_indexDeflater, m_program.data() + from, to - from, m_deflated))
                continue;
            StoreOnto(m_program.data() + from, to - from, m_deflated);
        }
        const unsigned char last[5] = {1, 0, 0, 0xFF, 0xFF}; // an empty last block
        m_deflated.insert(m_deflated.end(), last, last + 5);
        const size_t at = m_deflated.size();
        m_deflated.resize(at + 4);
        PutBigEndian32(&m_deflated[at], static_cast<uint32_t>(check));
    }

    // `check` followed by the page's glyph table, from the glyphs' own.
    uLong GlyphsAdler(uLong check) const {
        const size_t unit = m_shortIndex ? 2 : 1;
        for (size_t i = 0; i < m_glyphCount; ++i)
            if (m_flags[i] == 1)
                check = adler32_combine(
                    check, m_glyphAdler[i],
                    static_cast<z_off_t>(size_t(m_offsets[i + 1] - m_offsets[i]) * unit));
        return check;
    }

    void AppendIndex() {
        for (const uint32_t offset : m_newOffsets) {
            unsigned char entry[4];
            PutBigEndian32(entry, offset);
            if (m_shortIndex)
                m_program.insert(m_program.end(), entry + 2, entry + 4);
            else
                m_program.insert(m_program.end(), entry, entry + 4);
        }
    }

    size_t m_glyphCount = 0;
    bool m_shortIndex = true;
    std::vector<uint32_t> m_offsets;         // the font file's index, in its unit
    std::vector<unsigned char> m_font;       // the font file
    const unsigned char* m_glyphs = nullptr; // its glyph table
    std::vector<unsigned char> m_library;
    std::vector<Table> m_tables; // of m_library
    size_t m_glyf = 0, m_loca = 0, m_head = 0;
    std::vector<uint32_t> m_newOffsets;
    std::vector<unsigned char> m_program;
    std::vector<Table> m_made; // of m_program

    // The deflated program: a zlib stream of blocks that each end on a byte
    // boundary and refer to nothing before them, so that the tables that never
    // change are deflated once (m_runs) and each page adds only its own parts:
    // the directory, the glyphs (which hardly deflate: stored as they are),
    // the head table and the index (deflated for the page). Empty when the
    // program is stored as it is.
    struct Run {
        size_t first, end; // tables [first, end); first == kDirectory: the directory
        std::vector<unsigned char> deflated; // of a run that never changes,
        uLong adler = 0;                     // the Adler-32 of its bytes
        size_t length = 0;                   // and their count
    };
    static constexpr size_t kDirectory = ~size_t(0);
    std::vector<Run> m_runs;
    std::vector<unsigned char> m_deflated;
    std::vector<uLong> m_glyphAdler;    // of each glyph of the font file
    const HPDF_BYTE* m_flags = nullptr; // the glyphs of the page last made
    z_stream m_indexDeflater = {};
    bool m_indexDeflaterReady = false;

    // The programs made, by their glyphs (the glyph numbers, two bytes
    // each), the most recently used first in m_ages. Pages of one report
    // kind draw the same few letters: a volume's pages come in a few hundred
    // glyph sets, and a page of a set made before costs a look-up here.
    struct KeptProgram {
        std::vector<unsigned char> served; // as the stream serves it
        size_t length = 0;                 // the program's own length
        std::list<const std::string*>::iterator age;
    };
    std::unordered_map<std::string, KeptProgram> m_kept;
    std::list<const std::string*> m_ages;
    size_t m_keptBytes = 0;
    std::string m_key; // of the page's glyphs

    const std::vector<unsigned char>* m_served = &m_program; // by the reader
    haru::BytesReader m_reader;
};

HPDF_STATUS EmbedFont(HPDF_Doc doc, HPDF_Font font, FontProgram*& program) {
    HPDF_FontDef def = haru::UndescribedTrueTypeOf(font);
    if (!def) return HPDF_OK;
    if (!program) {
        program = new (std::nothrow) FontProgram;
        if (!program) return HPDF_FAILD_TO_ALLOC_MEM;
        try {
            program->usable = program->Prepare(doc, def);
        } catch (const std::bad_alloc&) {
            program->usable = false;
        }
    }
    if (!program->usable) return HPDF_OK;

    size_t length = 0;
    try {
        length = program->Make(haru::GlyphFlagsOf(def));
    } catch (const std::bad_alloc&) {
        return HPDF_FAILD_TO_ALLOC_MEM;
    }
    // libharu's own descriptor, made now without a program (as for a font
    // not embedded) and then given this one; saving finds it made.
    HPDF_STATUS status = haru::DescribeWithoutProgram(font, def);
    if (status != HPDF_OK) return status;
    HPDF_Dict descriptor = haru::DescriptorOf(def);
    if (!descriptor) return HPDF_FAILD_TO_ALLOC_MEM;
    HPDF_Dict data = HPDF_DictStream_New(haru::MemoryOf(doc), haru::XrefOf(doc));
    if (!data) return HPDF_FAILD_TO_ALLOC_MEM;
    status = program->Serve(haru::MemoryOf(doc), data);
    if (status != HPDF_OK) return status;
    status = HPDF_Dict_Add(descriptor, "FontFile2", data);
    if (status == HPDF_OK)
        status = HPDF_Dict_AddNumber(data, "Length1", static_cast<HPDF_INT32>(length));
    if (status == HPDF_OK) status = HPDF_Dict_AddNumber(data, "Length2", 0);
    if (status == HPDF_OK) status = HPDF_Dict_AddNumber(data, "Length3", 0);
    if (program->Deflated())
        haru::MarkDeflated(data);
    else
        haru::FilterAsFont(data, font);
    haru::SetProgramLength(def, static_cast<HPDF_UINT>(length));
    return status;
}

void FreeFontProgram(FontProgram*& program) {
    delete program;
    program = nullptr;
}

} // namespace archival
