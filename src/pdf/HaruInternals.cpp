// Where the page writer reaches into libharu's private records, and nowhere
// else: the document's stream, memory manager, cross-reference table,
// catalog, trailer, information dictionary, version and error
// (HPDF_Doc_Rec); a dict stream's stream, filter and write function
// (HPDF_Dict_Rec); a stream's size and callback data (HPDF_Stream_Rec); a
// font's definition, filter and write hook (HPDF_Font_Rec, HPDF_FontAttr);
// a page's content stream (HPDF_PageAttr_Rec's contents and stream);
// and a TrueType definition's type, flags, descriptor, memory manager and
// attributes: its file stream, embedding flag, glyph flags, glyph index,
// metrics and program length (HPDF_FontDef_Rec, HPDF_TTFontDefAttr_Rec).
//
// These records are no promise of the library's: a later version may
// rename a field, change what it holds or when it is set, or free what is
// replaced here in another way, and a build against it would still compile
// and then write damaged pages or corrupt memory. Every access below was
// read against the sources of libharu 2.3.0, the version Debian 12 ships
// and the one scripts/windows-build and scripts/fuzz-smoke build from
// Debian's source package (libharu 2.3.0+dfsg-1; its own build names
// itself "2.3.0RC2", Debian's "2.3.0": the same sources). So the build
// stops on any other version, until each access here has been read again
// against that version's sources and the check below moved on to it.
#include "pdf/HaruInternals.h"

#include <hpdf_conf.h>
#include <hpdf_doc.h>
#include <hpdf_font.h>
#include <hpdf_fontdef.h>
#include <hpdf_objects.h>
#include <hpdf_pages.h>
#include <hpdf_streams.h>
#include <hpdf_utils.h>
#include <hpdf_version.h>

#include <cstdint>
#include <cstring>

static_assert(HPDF_MAJOR_VERSION == 2 && HPDF_MINOR_VERSION == 3 && HPDF_BUGFIX_VERSION == 0,
              "libharu's private records are reached into here as version 2.3.0 lays them out: "
              "read every access in HaruInternals.cpp against this version's sources first");

namespace {

// Writes the Filter entry of a stream whose bytes are deflated already (its
// own filter is none, so that libharu copies them as they are).
HPDF_STATUS WriteDeflatedFilter(HPDF_Dict, HPDF_Stream stream) {
    return HPDF_Stream_WriteStr(stream, "/Filter /FlateDecode\012");
}

HPDF_TTFontDefAttr TrueTypeAttrOf(HPDF_FontDef def) {
    return static_cast<HPDF_TTFontDefAttr>(def->attr);
}

// The callbacks of a stream of NewBytesReader.
haru::BytesReader* BytesOf(HPDF_Stream stream) {
    return static_cast<haru::BytesReader*>(stream->attr);
}

HPDF_STATUS ReadBytes(HPDF_Stream stream, HPDF_BYTE* into, HPDF_UINT* size) {
    haru::BytesReader* bytes = BytesOf(stream);
    const size_t left = bytes->Size - bytes->At;
    const size_t n = *size < left ? *size : left;
    if (n > 0) std::memcpy(into, bytes->Data + bytes->At, n);
    bytes->At += n;
    const bool all = n == *size;
    *size = static_cast<HPDF_UINT>(n);
    return all ? HPDF_OK : HPDF_STREAM_EOF;
}

HPDF_STATUS SeekBytes(HPDF_Stream stream, HPDF_INT pos, HPDF_WhenceMode mode) {
    haru::BytesReader* bytes = BytesOf(stream);
    const int64_t from = mode == HPDF_SEEK_CUR   ? int64_t(bytes->At)
                         : mode == HPDF_SEEK_END ? int64_t(bytes->Size)
                                                 : 0;
    const int64_t at = from + pos;
    if (at < 0 || at > int64_t(bytes->Size)) return HPDF_STREAM_EOF;
    bytes->At = static_cast<size_t>(at);
    return HPDF_OK;
}

HPDF_INT32 TellBytes(HPDF_Stream stream) {
    return static_cast<HPDF_INT32>(BytesOf(stream)->At);
}

HPDF_UINT32 SizeOfBytes(HPDF_Stream stream) {
    return static_cast<HPDF_UINT32>(BytesOf(stream)->Size);
}

} // namespace

namespace haru {

HPDF_MMgr MemoryOf(HPDF_Doc doc) {
    return doc->mmgr;
}

HPDF_Xref XrefOf(HPDF_Doc doc) {
    return doc->xref;
}

HPDF_Dict CatalogOf(HPDF_Doc doc) {
    return doc->catalog;
}

HPDF_Dict TrailerOf(HPDF_Doc doc) {
    return doc->trailer;
}

HPDF_Dict InfoOf(HPDF_Doc doc) {
    return doc->info;
}

void SetVersion(HPDF_Doc doc, HPDF_PDFVer version) {
    doc->pdf_version = version;
}

HPDF_STATUS ErrorOf(HPDF_Doc doc) {
    return HPDF_Error_GetCode(&doc->error);
}

HPDF_Stream NewMemoryStream(HPDF_Doc doc) {
    return HPDF_MemStream_New(doc->mmgr, HPDF_STREAM_BUF_SIZ);
}

// The library has no public call that saves a document through a writer of
// the caller's, so this puts one in as the document's save stream (the
// stream and memory manager fields of HPDF_Doc_Rec), where
// HPDF_SaveToStream would make its own memory stream, and reads back how
// many bytes the stream was given (the size field of HPDF_Stream_Rec). The
// stream is freed with the document.
HPDF_STATUS SaveThroughWriter(HPDF_Doc doc, HPDF_Stream_Write_Func write, HPDF_UINT32& written) {
    written = 0;
    if (doc->stream) HPDF_Stream_Free(doc->stream);
    doc->stream = HPDF_CallbackWriter_New(doc->mmgr, write, nullptr);
    if (!doc->stream) return HPDF_FAILD_TO_ALLOC_MEM;
    const HPDF_STATUS status = HPDF_SaveToStream(doc);
    written = doc->stream->size;
    return status;
}

HPDF_Stream StreamOf(HPDF_Dict dictStream) {
    return dictStream->stream;
}

void ReplaceStream(HPDF_Dict dictStream, HPDF_Stream stream) {
    HPDF_Stream_Free(dictStream->stream);
    dictStream->stream = stream;
}

void MarkDeflated(HPDF_Dict dictStream) {
    dictStream->filter = HPDF_STREAM_FILTER_NONE;
    dictStream->write_fn = WriteDeflatedFilter;
}

void FilterAsFont(HPDF_Dict dictStream, HPDF_Font font) {
    dictStream->filter = font->filter;
}

HPDF_UINT32 WrittenSize(HPDF_Stream stream) {
    return stream->size;
}

HPDF_STATUS ServeBytes(HPDF_MMgr mmgr, HPDF_Dict dictStream, BytesReader* bytes) {
    bytes->At = 0;
    HPDF_Stream stream =
        HPDF_CallbackReader_New(mmgr, ReadBytes, SeekBytes, TellBytes, SizeOfBytes, bytes);
    if (!stream) return HPDF_FAILD_TO_ALLOC_MEM;
    ReplaceStream(dictStream, stream);
    return HPDF_OK;
}

const char* LocalFontName(HPDF_Page page, HPDF_Font font) {
    return HPDF_Page_GetLocalFontName(page, font);
}

char* FormatReal(char* at, HPDF_REAL value, char* end) {
    return HPDF_FToA(at, value, end);
}

// The page's attr record holds its contents dict stream and, for the
// page's operators to write to, that dict stream's stream: both move to
// the new stream, so that nothing is left pointing at the freed one.
HPDF_STATUS SetDeflatedContent(HPDF_Page page, BytesReader* deflated) {
    auto* attr = static_cast<HPDF_PageAttr>(page->attr);
    const HPDF_STATUS status = ServeBytes(page->mmgr, attr->contents, deflated);
    if (status != HPDF_OK) return status;
    attr->stream = attr->contents->stream;
    MarkDeflated(attr->contents);
    return HPDF_OK;
}

// Says in the font's descriptor that its glyphs are all as wide, when they
// are (every printable ASCII letter has the same advance width; a TrueType
// font's few control glyphs may differ). libharu leaves that flag out, and
// a viewer that draws the page with a font of its own in place of the
// report font (which plain pages do not embed) then takes a proportional
// one: Ghostscript draws the report in Helvetica. With the flag it takes a
// monospaced font, and the report keeps its columns.
//
// Reads the font definition's metrics and sets its flags (the attr record
// of a TrueType HPDF_FontDef; its h_metric holds one entry a glyph) before
// the font object is made from it. The widths are read there rather than
// through HPDF_TTFontDef_GetCharWidth, which also marks the glyph as used,
// so that an embedded font would carry every letter looked at here.
void MarkFixedPitch(HPDF_Doc doc, const char* fontName) {
    HPDF_FontDef def = HPDF_Doc_FindFontDef(doc, fontName);
    if (!def || def->type != HPDF_FONTDEF_TYPE_TRUETYPE || !def->attr) return;
    const auto* attr = static_cast<HPDF_TTFontDefAttr>(def->attr);
    if (!attr->h_metric) return;
    HPDF_UINT16 width = 0;
    for (HPDF_UINT16 letter = ' '; letter <= '~'; ++letter) {
        const HPDF_UINT16 glyph = HPDF_TTFontDef_GetGlyphid(def, letter);
        if (glyph >= attr->num_glyphs) return;
        const HPDF_UINT16 advance = attr->h_metric[glyph].advance_width;
        if (advance == 0 || (width != 0 && advance != width)) return;
        width = advance;
    }
    def->flags |= HPDF_FONT_FIXED_WIDTH;
}

bool EmbeddedGlyphsOf(HPDF_FontDef def, TrueTypeGlyphs& glyphs) {
    const HPDF_TTFontDefAttr attr = TrueTypeAttrOf(def);
    if (!attr || !attr->embedding || !attr->stream || !attr->glyph_tbl.flgs ||
        !attr->glyph_tbl.offsets || attr->num_glyphs == 0)
        return false;
    glyphs.File = attr->stream;
    glyphs.Flags = attr->glyph_tbl.flgs;
    glyphs.Offsets = attr->glyph_tbl.offsets;
    glyphs.GlyphTable = attr->glyph_tbl.base_offset;
    glyphs.Count = attr->num_glyphs;
    glyphs.ShortIndex = attr->header.index_to_loc_format == 0;
    return true;
}

HPDF_BYTE* GlyphFlagsOf(HPDF_FontDef def) {
    const HPDF_TTFontDefAttr attr = TrueTypeAttrOf(def);
    return attr ? attr->glyph_tbl.flgs : nullptr;
}

HPDF_MMgr MemoryOf(HPDF_FontDef def) {
    return def->mmgr;
}

void ReplaceFontFile(HPDF_FontDef def, HPDF_Stream file) {
    const HPDF_TTFontDefAttr attr = TrueTypeAttrOf(def);
    HPDF_Stream_Free(attr->stream);
    attr->stream = file;
}

HPDF_FontDef UndescribedTrueTypeOf(HPDF_Font font) {
    auto* fontAttr = static_cast<HPDF_FontAttr>(font->attr);
    HPDF_FontDef def = fontAttr ? fontAttr->fontdef : nullptr;
    if (!def || def->type != HPDF_FONTDEF_TYPE_TRUETYPE || def->descriptor) return nullptr;
    return def;
}

// The font's write hook makes the descriptor, and with the embedding flag
// set it would read the font file for a program of its own: the flag is
// down while it runs.
HPDF_STATUS DescribeWithoutProgram(HPDF_Font font, HPDF_FontDef def) {
    const HPDF_TTFontDefAttr attr = TrueTypeAttrOf(def);
    attr->embedding = HPDF_FALSE;
    const HPDF_STATUS status = font->before_write_fn(font);
    attr->embedding = HPDF_TRUE;
    return status;
}

HPDF_Dict DescriptorOf(HPDF_FontDef def) {
    return def->descriptor;
}

void SetProgramLength(HPDF_FontDef def, HPDF_UINT length) {
    TrueTypeAttrOf(def)->length1 = length;
}

Md5::Md5() {
    HPDF_MD5Init(&m_context);
}

void Md5::Add(const void* bytes, size_t length) {
    HPDF_MD5Update(&m_context, static_cast<const HPDF_BYTE*>(bytes),
                   static_cast<HPDF_UINT32>(length));
}

void Md5::Finish(unsigned char out[16]) {
    HPDF_MD5Final(out, &m_context);
}

} // namespace haru
