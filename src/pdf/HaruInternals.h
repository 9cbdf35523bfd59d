// The few things the page writer needs of libharu that its public calls do
// not give: fields of the library's private records (the document, a dict
// stream, a stream, a font and a TrueType font definition), read or set
// through the small functions below, and its MD5, whose context is a
// private record too. HaruInternals.cpp is the only file that reaches into
// those records, and it builds only against the libharu version they were
// checked against (see there). Every other file of the writer includes
// <hpdf.h> alone (scripts/check-layers holds it to that).
#pragma once
#include <hpdf.h>
#include <hpdf_encrypt.h>

#include <cstddef>

namespace haru {

// The document's memory manager, cross-reference table, catalog, trailer
// and information dictionary (the last exists once an entry was set).
HPDF_MMgr MemoryOf(HPDF_Doc doc);
HPDF_Xref XrefOf(HPDF_Doc doc);
HPDF_Dict CatalogOf(HPDF_Doc doc);
HPDF_Dict TrailerOf(HPDF_Doc doc);
HPDF_Dict InfoOf(HPDF_Doc doc);

// The PDF version the document's header names.
void SetVersion(HPDF_Doc doc, HPDF_PDFVer version);

// The error the document has recorded, HPDF_OK when none.
HPDF_STATUS ErrorOf(HPDF_Doc doc);

// A memory stream in the document's memory, of the library's own block size.
HPDF_Stream NewMemoryStream(HPDF_Doc doc);

// Saves the document through `write` (HPDF_SaveToStream's own memory
// stream replaced by a writer stream); `written` is what the stream was
// given.
HPDF_STATUS SaveThroughWriter(HPDF_Doc doc, HPDF_Stream_Write_Func write, HPDF_UINT32& written);

// The bytes of a dict stream (HPDF_DictStream_New).
HPDF_Stream StreamOf(HPDF_Dict dictStream);
// Frees the dict stream's bytes and gives it `stream` in their place.
void ReplaceStream(HPDF_Dict dictStream, HPDF_Stream stream);
// The dict stream's bytes are deflated already: libharu copies them as they
// are and writes "/Filter /FlateDecode" in its dictionary.
void MarkDeflated(HPDF_Dict dictStream);
// The dict stream is compressed as the font's own streams are.
void FilterAsFont(HPDF_Dict dictStream, HPDF_Font font);

// How many bytes a stream was given (a memory or writer stream).
HPDF_UINT32 WrittenSize(HPDF_Stream stream);

// Bytes of the caller's that a dict stream serves to libharu in place of
// its own stream (ServeBytes), with no copy into the library's memory (its
// memory stream copies them in and out again a byte at a time). The bytes
// and the BytesReader must stay as they are until the document is saved;
// the reader's stream (allocated in `mmgr`, the document's memory) is freed
// with the dict stream.
struct BytesReader {
    const unsigned char* Data = nullptr;
    size_t Size = 0;
    size_t At = 0; // where the next read starts
};
HPDF_STATUS ServeBytes(HPDF_MMgr mmgr, HPDF_Dict dictStream, BytesReader* bytes);

// A page's content stream, written by the caller rather than through the
// page's text calls:
// The name the page's resources give `font` (added to them if it is not yet
// there), as the page's "Tf" operator names it; null on failure.
const char* LocalFontName(HPDF_Page page, HPDF_Font font);
// Writes `value` at `at` as libharu writes a number into a content stream
// (at most five decimals, no trailing zeros), `end` the last byte it may
// write, and returns where the number ends (it writes no terminator there).
char* FormatReal(char* at, HPDF_REAL value, char* end);
// The page's content stream served from `deflated` (see ServeBytes), which holds it deflated
// already (written as it is, with
// "/Filter /FlateDecode").
HPDF_STATUS SetDeflatedContent(HPDF_Page page, BytesReader* deflated);

// Says in the TrueType font definition `fontName` that its glyphs are all
// as wide, when they are (see HaruInternals.cpp).
void MarkFixedPitch(HPDF_Doc doc, const char* fontName);

// What the font-program rebuilder reads of an embedded TrueType font
// definition.
struct TrueTypeGlyphs {
    HPDF_Stream File = nullptr;           // the font file, as the definition reads it
    HPDF_BYTE* Flags = nullptr;           // one a glyph, 1: drawn since the document began
    const HPDF_UINT32* Offsets = nullptr; // the glyph index: Count + 1 entries, in its unit
    HPDF_UINT32 GlyphTable = 0;           // where the glyph table starts in the file
    HPDF_UINT16 Count = 0;                // the font's glyphs
    bool ShortIndex = true;               // the index in its short form (half the bytes)
};

// The glyphs of a TrueType definition loaded for embedding; false when it
// is none, or its file, glyph flags or glyph index are missing, or it has
// no glyphs.
bool EmbeddedGlyphsOf(HPDF_FontDef def, TrueTypeGlyphs& glyphs);
// The definition's glyph flags (null when it has none).
HPDF_BYTE* GlyphFlagsOf(HPDF_FontDef def);
// The definition's memory manager.
HPDF_MMgr MemoryOf(HPDF_FontDef def);
// Frees the definition's font file stream and gives it `file` in its place.
void ReplaceFontFile(HPDF_FontDef def, HPDF_Stream file);

// The font's TrueType definition while it has no descriptor yet (the first
// save of a document), else null.
HPDF_FontDef UndescribedTrueTypeOf(HPDF_Font font);
// Makes the font's descriptor as libharu makes it for a font it does not
// embed: without a font program, which the caller then adds.
HPDF_STATUS DescribeWithoutProgram(HPDF_Font font, HPDF_FontDef def);
// The definition's descriptor (null before it is made).
HPDF_Dict DescriptorOf(HPDF_FontDef def);
// Records the length of the embedded font program, as libharu does for its own.
void SetProgramLength(HPDF_FontDef def, HPDF_UINT length);

// libharu's MD5.
class Md5 {
  public:
    Md5();
    void Add(const void* bytes, size_t length);
    void Finish(unsigned char out[16]);

  private:
    HPDF_MD5_CTX m_context;
};

} // namespace haru
