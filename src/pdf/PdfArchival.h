// The parts of an archival (PDF/A-1b) page that a plain page does not have,
// for the page writer: the document information's title and dates, and,
// once the page is drawn, the output intent, the XMP metadata and the
// document ID. The mode, the colour profile and the date are set between
// runs (PdfWriter.h) and only read while pages are built.
#pragma once
#include <hpdf.h>

#include <cstddef>
#include <string>

#include "pdf/HaruInternals.h"

namespace archival {

// The document information every page carries, for the metadata to repeat,
// and where the page came from: the print file's drive path (dc:source)
// and its SHA-256 (xmpMM:DerivedFrom's document ID, "sha256:<hex>"); an
// empty one is left out.
struct DocumentInfo {
    const char* producer;
    const char* creator;
    const char* author;
    const char* keywords;
    std::string source;
    std::string sourceSha256;
};

// Archival pages are on (a profile is loaded and SetPdfArchival asked for them).
bool On();

// The title of a page from its print file's path: the file's name, its
// bytes taken as Windows-1252 letters (a control byte shown as '?'). The
// information dictionary holds it in UTF-16 when it has letters beyond
// ASCII, the metadata in UTF-8, so that both read alike in every reader.
std::string TitleOf(const char* source);
// A title given whole (the PDF's name and its volume), shown alike: a
// control byte as '?'.
std::string TitleText(const std::string& text);

// Title, creation and modification date into the document information.
HPDF_STATUS SetInfo(HPDF_Doc doc, const std::string& title);

// The digest that becomes the document ID: of the page's source, date and lines.
class IdDigest {
  public:
    explicit IdDigest(const char* source);
    void AddLine(const char* line, size_t length);
    void Finish(unsigned char out[16]);

  private:
    haru::Md5 m_digest;
};

// Frees what this thread kept for its archival pages (the metadata's
// constant parts, the last page's packet): with the thread's kept document,
// after its last page is saved.
void Forget();

// Output intent, metadata, document ID and version of a drawn page.
HPDF_STATUS Complete(HPDF_Doc doc, const DocumentInfo& info, const std::string& title,
                     const unsigned char id[16]);

} // namespace archival
