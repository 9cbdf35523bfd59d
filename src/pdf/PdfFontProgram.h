// The embedded font program of an archival page, for the page writer: made
// once a font definition is kept, then put together for each page from the
// glyphs the page draws.
#pragma once
#include <hpdf.h>

namespace archival {

// The embedded font program of a page: the font file's tables with the
// glyphs the page uses, byte for byte what libharu makes when it saves a
// page with an embedded TrueType font. libharu makes it again for every
// page, reading the font file a few bytes at a time; this reads the file's
// glyphs once, takes the tables that never change from one program libharu
// makes, and for each page puts together only the glyph table, its index
// and the checksums. It is stored deflated, which libharu's is not: the
// tables that never change are deflated once, and a page deflates only its
// glyph index (its glyphs hardly deflate and are stored as they are). It
// belongs to the kept font definition it was prepared from (one per
// document object): freed with FreeFontProgram when that goes.
class FontProgram;

// Puts the font program for the glyphs drawn so far into the font's
// descriptor, in place of the one libharu would make when saving; the
// last step before the page is saved. `program` is prepared on the first
// call. A font it cannot take apart (no glyph table, glyphs beyond the
// file's end) is left to libharu, which then embeds it itself as before.
HPDF_STATUS EmbedFont(HPDF_Doc doc, HPDF_Font font, FontProgram*& program);
void FreeFontProgram(FontProgram*& program);

} // namespace archival
