// Archival (PDF/A-1b) pages: what a page needs beyond the plain page's
// objects, added through libharu's object calls before the page is saved.
//
// libharu 2.3.0 has calls for this, but what they write does not pass a
// PDF/A validator: its output intent names its profile under the key
// "DestOutputProfile " (with a trailing blank), its metadata stream says
// "SubType" for "Subtype" and copies the document information into XML
// unescaped, and its document ID is made from the time to the second, the
// same for every page of that second. So the intent, the metadata and the
// ID are made here with the library's dictionary, array and stream calls.
// What this needs beyond libharu's public calls (the document's memory
// manager, cross-reference table, catalog, trailer, information dictionary
// and version; a dict stream's bytes and filter; the library's MD5) it
// reaches through HaruInternals.h. The page's embedded font program is made
// in PdfFontProgram.cpp.
#include "pdf/PdfArchival.h"

#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <vector>

#include "pdf/FileChecks.h"
#include "pdf/HaruInternals.h"
#include "pdf/PdfWriter.h"

namespace {

// Set between runs only; read by every thread that builds pages.
bool g_on = false;
std::string g_profileFile;
std::vector<unsigned char> g_profile;
std::vector<unsigned char> g_profileDeflated; // the same, deflated once for every page
int g_profileComponents = 0;                  // 3 for RGB, 1 for grey
HPDF_Date g_date = {};
char g_xmpDate[80] = {}; // the same instant as the metadata writes it

std::string XmlEscaped(const char* text) {
    std::string out;
    for (const char* p = text; *p; ++p) {
        switch (*p) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&apos;";
            break;
        default:
            out += *p;
        }
    }
    return out;
}

// The Unicode character of a Windows-1252 byte; U+FFFD for the five bytes
// it leaves without one. The print files' names and texts are Windows-1252.
char32_t UnicodeOfWindows1252(unsigned char byte) {
    static const char16_t kHigh[32] = {
        0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178,
    };
    return byte >= 0x80 && byte < 0xA0 ? kHigh[byte - 0x80] : char32_t(byte);
}

bool IsAscii(const std::string& text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

// A Windows-1252 text as UTF-8, the encoding of the XMP packet.
std::string Utf8Of(const std::string& text) {
    std::string out;
    for (const char c : text) {
        const char32_t u = UnicodeOfWindows1252(static_cast<unsigned char>(c));
        if (u < 0x80) {
            out += static_cast<char>(u);
        } else if (u < 0x800) {
            out += static_cast<char>(0xC0 | (u >> 6));
            out += static_cast<char>(0x80 | (u & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (u >> 12));
            out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (u & 0x3F));
        }
    }
    return out;
}

// A Windows-1252 text as a PDF text string in UTF-16BE with its byte order
// mark, which every reader takes as the same letters; a string of bytes
// above 0x7F alone would be read as PDFDocEncoding, which differs from
// Windows-1252 between 0x80 and 0xA0.
std::vector<HPDF_BYTE> Utf16Of(const std::string& text) {
    std::vector<HPDF_BYTE> out = {0xFE, 0xFF};
    for (const char c : text) {
        const char32_t u = UnicodeOfWindows1252(static_cast<unsigned char>(c));
        out.push_back(static_cast<HPDF_BYTE>(u >> 8));
        out.push_back(static_cast<HPDF_BYTE>(u & 0xFF));
    }
    return out;
}

// The parts of a page's XMP packet that are the same on every page of a run
// (the document information's constant entries and the run's date), made
// once a run on each thread that builds pages, and the packet of the page
// being built, which the page's metadata stream serves until it is saved.
struct PacketParts {
    std::string made;    // what they were made of
    std::string creator; // after the title, up to the source
    std::string tail;    // after the source's digest, to the end
};

// What a thread that builds archival pages keeps from page to page. On the
// heap, freed by archival::Forget (with the thread's kept document): a
// thread-local object with a destructor may outlive its own storage where
// thread-local objects are emulated (mingw).
struct ThreadKept {
    PacketParts parts;
    std::string packet;
    haru::BytesReader packetReader;
    haru::BytesReader profileReader;
};
thread_local ThreadKept* t_kept = nullptr;

// The thread's kept parts (std::bad_alloc when they cannot be made).
ThreadKept& Kept() {
    if (!t_kept) t_kept = new ThreadKept;
    return *t_kept;
}

const PacketParts& PartsOf(const archival::DocumentInfo& info) {
    std::string made = info.producer;
    for (const char* part :
         {info.creator, info.author, info.keywords, static_cast<const char*>(g_xmpDate)}) {
        made += '\n';
        made += part;
    }
    PacketParts& kept = Kept().parts;
    if (made == kept.made) return kept;
    PacketParts parts;
    parts.creator = "</rdf:li></rdf:Alt></dc:title>\n<dc:creator><rdf:Seq><rdf:li>" +
                    XmlEscaped(info.author) + "</rdf:li></rdf:Seq></dc:creator>\n";
    std::string& x = parts.tail;
    x += "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\">\n";
    x += "<xmp:CreatorTool>" + XmlEscaped(info.creator) + "</xmp:CreatorTool>\n";
    x += std::string("<xmp:CreateDate>") + g_xmpDate + "</xmp:CreateDate>\n";
    x += std::string("<xmp:ModifyDate>") + g_xmpDate + "</xmp:ModifyDate>\n";
    x += "</rdf:Description>\n";
    x += "<rdf:Description rdf:about=\"\" xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\">\n";
    x += "<pdf:Producer>" + XmlEscaped(info.producer) + "</pdf:Producer>\n";
    x += "<pdf:Keywords>" + XmlEscaped(info.keywords) + "</pdf:Keywords>\n";
    x += "</rdf:Description>\n";
    x += "<rdf:Description rdf:about=\"\" xmlns:pdfaid=\"http://www.aiim.org/pdfa/ns/id/\">\n";
    x += "<pdfaid:part>1</pdfaid:part>\n<pdfaid:conformance>B</pdfaid:conformance>\n";
    x += "</rdf:Description>\n";
    x += "</rdf:RDF>\n</x:xmpmeta>\n<?xpacket end=\"r\"?>";
    parts.made = std::move(made);
    kept = std::move(parts);
    return kept;
}

// The XMP packet of a page, into `x`. Every entry repeats one of the
// document information dictionary, as PDF/A asks.
void Metadata(const archival::DocumentInfo& info, const std::string& title, std::string& x) {
    const PacketParts& parts = PartsOf(info);
    x.assign("<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
             "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
             "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
             "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n"
             "<dc:format>application/pdf</dc:format>\n"
             "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">");
    x += XmlEscaped(Utf8Of(title).c_str());
    x += parts.creator;
    // The print file the page was made from, by its drive path (Windows-1252
    // bytes, in UTF-8 here), so that a page names its source years later.
    if (!info.source.empty())
        x += "<dc:source>" + XmlEscaped(Utf8Of(info.source).c_str()) + "</dc:source>\n";
    x += "</rdf:Description>\n";
    // And what that file held: its SHA-256 as the document it derives from.
    if (!info.sourceSha256.empty()) {
        x += "<rdf:Description rdf:about=\"\" xmlns:xmpMM=\"http://ns.adobe.com/xap/1.0/mm/\" "
             "xmlns:stRef=\"http://ns.adobe.com/xap/1.0/sType/ResourceRef#\">\n";
        x += "<xmpMM:DerivedFrom rdf:parseType=\"Resource\"><stRef:documentID>sha256:" +
             XmlEscaped(info.sourceSha256.c_str()) + "</stRef:documentID></xmpMM:DerivedFrom>\n";
        x += "</rdf:Description>\n";
    }
    x += parts.tail;
}

HPDF_STATUS AddOutputIntent(HPDF_Doc doc) {
    // The profile is the same on every page: deflated once, when it was
    // loaded, and served from there.
    HPDF_Dict profile = HPDF_DictStream_New(haru::MemoryOf(doc), haru::XrefOf(doc));
    if (!profile) return HPDF_FAILD_TO_ALLOC_MEM;
    haru::MarkDeflated(profile);
    HPDF_STATUS status = HPDF_Dict_AddNumber(profile, "N", g_profileComponents);
    haru::BytesReader* reader = nullptr;
    try {
        reader = &Kept().profileReader;
    } catch (const std::bad_alloc&) {
        return HPDF_FAILD_TO_ALLOC_MEM;
    }
    reader->Data = g_profileDeflated.data();
    reader->Size = g_profileDeflated.size();
    if (status == HPDF_OK) status = haru::ServeBytes(haru::MemoryOf(doc), profile, reader);
    if (status != HPDF_OK) return status;

    HPDF_Dict intent = HPDF_Dict_New(haru::MemoryOf(doc));
    if (!intent) return HPDF_FAILD_TO_ALLOC_MEM;
    if ((status = HPDF_Xref_Add(haru::XrefOf(doc), intent)) != HPDF_OK) return status;
    const char* const condition = g_profileComponents == 3 ? "sRGB" : "Gray";
    status = HPDF_Dict_AddName(intent, "Type", "OutputIntent");
    if (status == HPDF_OK) status = HPDF_Dict_AddName(intent, "S", "GTS_PDFA1");
    if (status == HPDF_OK)
        status = HPDF_Dict_Add(intent, "OutputConditionIdentifier",
                               HPDF_String_New(haru::MemoryOf(doc), condition, nullptr));
    if (status == HPDF_OK)
        status =
            HPDF_Dict_Add(intent, "Info", HPDF_String_New(haru::MemoryOf(doc), condition, nullptr));
    if (status == HPDF_OK) status = HPDF_Dict_Add(intent, "DestOutputProfile", profile);
    if (status != HPDF_OK) return status;

    HPDF_Array intents = HPDF_Array_New(haru::MemoryOf(doc));
    if (!intents) return HPDF_FAILD_TO_ALLOC_MEM;
    if ((status = HPDF_Dict_Add(haru::CatalogOf(doc), "OutputIntents", intents)) != HPDF_OK)
        return status;
    return HPDF_Array_Add(intents, intent);
}

HPDF_STATUS AddMetadata(HPDF_Doc doc, const archival::DocumentInfo& info,
                        const std::string& title) {
    // Uncompressed, as PDF/A asks of metadata, so that any tool finds it.
    HPDF_Dict metadata = HPDF_DictStream_New(haru::MemoryOf(doc), haru::XrefOf(doc));
    if (!metadata) return HPDF_FAILD_TO_ALLOC_MEM;
    HPDF_STATUS status = HPDF_Dict_AddName(metadata, "Type", "Metadata");
    if (status == HPDF_OK) status = HPDF_Dict_AddName(metadata, "Subtype", "XML");
    ThreadKept* kept = nullptr;
    try {
        kept = &Kept();
        Metadata(info, title, kept->packet);
    } catch (const std::bad_alloc&) {
        return HPDF_FAILD_TO_ALLOC_MEM;
    }
    kept->packetReader.Data = reinterpret_cast<const unsigned char*>(kept->packet.data());
    kept->packetReader.Size = kept->packet.size();
    if (status == HPDF_OK)
        status = haru::ServeBytes(haru::MemoryOf(doc), metadata, &kept->packetReader);
    if (status == HPDF_OK) status = HPDF_Dict_Add(haru::CatalogOf(doc), "Metadata", metadata);
    return status;
}

HPDF_STATUS AddId(HPDF_Doc doc, const unsigned char id[16]) {
    HPDF_Array ids = HPDF_Array_New(haru::MemoryOf(doc));
    if (!ids) return HPDF_FAILD_TO_ALLOC_MEM;
    HPDF_STATUS status = HPDF_Dict_Add(haru::TrailerOf(doc), "ID", ids);
    // Both parts alike: the document is new, never an update of another.
    for (int i = 0; i < 2 && status == HPDF_OK; ++i)
        status = HPDF_Array_Add(
            ids, HPDF_Binary_New(haru::MemoryOf(doc), const_cast<HPDF_BYTE*>(id), 16));
    return status;
}

} // namespace

namespace archival {

bool On() {
    return g_on;
}

std::string TitleOf(const char* source) {
    if (!source) return "report";
    const char* name = source;
    for (const char* p = source; *p; ++p)
        if (*p == '\\' || *p == '/') name = p + 1;
    return TitleText(name);
}

std::string TitleText(const std::string& text) {
    std::string title;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        title += byte < 0x20 || byte == 0x7F ? '?' : c;
    }
    return title.empty() ? std::string("report") : title;
}

HPDF_STATUS SetInfo(HPDF_Doc doc, const std::string& title) {
    HPDF_STATUS status = HPDF_SetInfoAttr(doc, HPDF_INFO_TITLE, title.c_str());
    // A title with letters beyond ASCII replaces the entry just made (the
    // information dictionary exists from then on) with its UTF-16 form.
    if (status == HPDF_OK && !IsAscii(title)) {
        const std::vector<HPDF_BYTE> text = Utf16Of(title);
        HPDF_Binary value =
            HPDF_Binary_New(haru::MemoryOf(doc), const_cast<HPDF_BYTE*>(text.data()),
                            static_cast<HPDF_UINT>(text.size()));
        status = value ? HPDF_Dict_Add(haru::InfoOf(doc), "Title", value) : HPDF_FAILD_TO_ALLOC_MEM;
    }
    if (status == HPDF_OK) status = HPDF_SetInfoDateAttr(doc, HPDF_INFO_CREATION_DATE, g_date);
    if (status == HPDF_OK) status = HPDF_SetInfoDateAttr(doc, HPDF_INFO_MOD_DATE, g_date);
    return status;
}

IdDigest::IdDigest(const char* source) {
    const char* what = source ? source : "";
    m_digest.Add(what, std::strlen(what) + 1);
    m_digest.Add(g_xmpDate, std::strlen(g_xmpDate) + 1);
}

void IdDigest::AddLine(const char* line, size_t length) {
    m_digest.Add(line, length);
    m_digest.Add("\n", 1);
}

void IdDigest::Finish(unsigned char out[16]) {
    m_digest.Finish(out);
}

void Forget() {
    delete t_kept;
    t_kept = nullptr;
}

HPDF_STATUS Complete(HPDF_Doc doc, const DocumentInfo& info, const std::string& title,
                     const unsigned char id[16]) {
    HPDF_STATUS status = AddOutputIntent(doc);
    if (status == HPDF_OK) status = AddMetadata(doc, info, title);
    if (status == HPDF_OK) status = AddId(doc, id);
    // PDF/A-1 is PDF 1.4; nothing on the page is newer than 1.3.
    if (status == HPDF_OK) haru::SetVersion(doc, HPDF_VER_14);
    return status;
}

} // namespace archival

std::string LoadPdfColourProfile(const char* path) {
    const std::string shown = std::string("the colour profile '") + path + "'";
    // A regular file only, read to a bound, its header and tags checked
    // (FileChecks.h); then the major version at 8 and the colour space at 16.
    std::vector<unsigned char> bytes;
    std::string why = ReadRegularFile(path, kProfileSizeMax, bytes);
    if (why.empty()) why = IccProfileFault(bytes.data(), bytes.size());
    if (!why.empty()) return shown + " " + why;
    if (bytes[8] > 2) return shown + " is of ICC version 4 or later; PDF/A-1 takes version 2";
    int components = 0;
    if (std::memcmp(&bytes[16], "RGB ", 4) == 0) components = 3;
    if (std::memcmp(&bytes[16], "GRAY", 4) == 0) components = 1;
    if (components == 0) return shown + " is neither an RGB nor a grey profile";
    uLongf deflatedSize = compressBound(static_cast<uLong>(bytes.size()));
    std::vector<unsigned char> deflated(deflatedSize);
    if (compress2(deflated.data(), &deflatedSize, bytes.data(), static_cast<uLong>(bytes.size()),
                  Z_BEST_COMPRESSION) != Z_OK)
        return shown + " cannot be compressed";
    deflated.resize(deflatedSize);
    g_profile.swap(bytes);
    g_profileDeflated.swap(deflated);
    g_profileComponents = components;
    g_profileFile = path;
    return std::string();
}

bool SetPdfArchival(bool on, int64_t when) {
    if (on && g_profile.empty()) return false;
    g_on = on;
    if (!on) return true;
    const std::time_t seconds = static_cast<std::time_t>(when);
    std::tm utc = {};
#ifdef _WIN32
    gmtime_s(&utc, &seconds);
#else
    gmtime_r(&seconds, &utc);
#endif
    g_date = HPDF_Date{utc.tm_year + 1900,
                       utc.tm_mon + 1,
                       utc.tm_mday,
                       utc.tm_hour,
                       utc.tm_min,
                       utc.tm_sec,
                       '+',
                       0,
                       0};
    std::snprintf(g_xmpDate, sizeof g_xmpDate, "%04d-%02d-%02dT%02d:%02d:%02d+00:00", g_date.year,
                  g_date.month, g_date.day, g_date.hour, g_date.minutes, g_date.seconds);
    return true;
}

bool PdfArchival() {
    return g_on;
}

const std::string& PdfColourProfileFile() {
    return g_profileFile;
}
