// FileChecks: the report font and the colour profile are looked at before
// any library parses them. libharu's TrueType loader trusts every offset,
// count and length of the file it is given (a table offset of 0, more
// horizontal metrics than glyphs or a units-per-em of 0 write past its
// arrays or divide by zero), so a font reaches it only when its table
// directory and the tables the loader reads hold together; a colour profile
// is embedded in archival pages only when its header and tag table do.
// Both are read only from a regular file, opened without waiting (a FIFO
// or a device never blocks the program), and only up to a bound.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

// The largest font file taken: the report font is about 100 KB; a font of
// this size would be a whole script's worth of glyphs, not a report face.
inline constexpr size_t kFontFileMax = size_t(16) << 20;

// Reads the file at `path` (as the host opens it) into `bytes`: "" when it
// is a regular file of at most maxBytes bytes that could be read whole,
// otherwise why not, in words that follow the file's name ("is a FIFO, not
// a regular file", "is larger than 1 MB", "cannot be read (Permission
// denied)"); `bytes` is empty then.
std::string ReadRegularFile(const char* path, size_t maxBytes, std::vector<unsigned char>& bytes);

// What is wrong with the bytes of a TrueType font, for libharu 2.3.0's
// loader and the pages made with it: "" when nothing, otherwise words that
// follow the file's name ("is not a TrueType font file", "has a units per
// em of 0 in its head table").
std::string TrueTypeFault(const unsigned char* data, size_t size);

// Both of the above for the font file at `path`.
std::string TrueTypeFileFault(const char* path);

// For the PDF writer, just before libharu's loader opens the font: 0 when
// the file may go to the loader, or is not there at all (the loader then
// fails to open it and says so as it always did); otherwise the libharu
// error the font is refused with instead: HPDF_FILE_OPEN_ERROR for a file
// that is no regular file or cannot be read, HPDF_TTF_INVALID_FOMAT for a
// damaged one.
unsigned long TrueTypeFileRefusal(const char* path);

// A font file the report font's lookup passed by, because another user
// could have put it there (""; none): the two calls above refuse it as
// well, so that the relative default the writer keeps when no font was
// found never loads the file passed by. Set before a run, not during one.
void DistrustFontFile(const std::string& path);

// What is wrong with the bytes of an ICC profile's header and tag table: ""
// when nothing, otherwise words that follow the file's name ("is no ICC
// profile", "has a tag outside the file"). The version and colour space
// that archival pages need are the PDF writer's to judge.
std::string IccProfileFault(const unsigned char* data, size_t size);
