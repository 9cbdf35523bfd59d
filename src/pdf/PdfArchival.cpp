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
// This reaches into libharu's private records (the document's catalog,
// trailer, cross-reference table, memory manager and version, and a dict
// stream's filter field), like SaveThroughWriter in PdfWriter.cpp: checked
// against libharu 2.3.0, the version of both the Linux and the Windows
// builds, and to be checked again before any other version is built with.
#include "pdf/PdfArchival.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "pdf/PdfWriter.h"

namespace {

// Set between runs only; read by every thread that builds pages.
bool g_on = false;
std::string g_profileFile;
std::vector<unsigned char> g_profile;
int g_profileComponents = 0; // 3 for RGB, 1 for grey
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

uint32_t BigEndian32(const unsigned char* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// The XMP packet of a page. Every entry repeats one of the document
// information dictionary, as PDF/A asks.
std::string Metadata(const archival::DocumentInfo& info, const std::string& title) {
    std::string x;
    x += "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n";
    x += "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n";
    x += "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n";
    x += "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n";
    x += "<dc:format>application/pdf</dc:format>\n";
    x += "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">" + XmlEscaped(title.c_str()) +
         "</rdf:li></rdf:Alt></dc:title>\n";
    x += "<dc:creator><rdf:Seq><rdf:li>" + XmlEscaped(info.author) +
         "</rdf:li></rdf:Seq></dc:creator>\n";
    x += "</rdf:Description>\n";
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
    return x;
}

HPDF_STATUS AddOutputIntent(HPDF_Doc doc) {
    HPDF_Dict profile = HPDF_DictStream_New(doc->mmgr, doc->xref);
    if (!profile) return HPDF_FAILD_TO_ALLOC_MEM;
    profile->filter = HPDF_STREAM_FILTER_FLATE_DECODE;
    HPDF_STATUS status = HPDF_Dict_AddNumber(profile, "N", g_profileComponents);
    if (status == HPDF_OK)
        status = HPDF_Stream_Write(profile->stream, g_profile.data(),
                                   static_cast<HPDF_UINT>(g_profile.size()));
    if (status != HPDF_OK) return status;

    HPDF_Dict intent = HPDF_Dict_New(doc->mmgr);
    if (!intent) return HPDF_FAILD_TO_ALLOC_MEM;
    if ((status = HPDF_Xref_Add(doc->xref, intent)) != HPDF_OK) return status;
    const char* const condition = g_profileComponents == 3 ? "sRGB" : "Gray";
    status = HPDF_Dict_AddName(intent, "Type", "OutputIntent");
    if (status == HPDF_OK) status = HPDF_Dict_AddName(intent, "S", "GTS_PDFA1");
    if (status == HPDF_OK)
        status = HPDF_Dict_Add(intent, "OutputConditionIdentifier",
                               HPDF_String_New(doc->mmgr, condition, nullptr));
    if (status == HPDF_OK)
        status = HPDF_Dict_Add(intent, "Info", HPDF_String_New(doc->mmgr, condition, nullptr));
    if (status == HPDF_OK) status = HPDF_Dict_Add(intent, "DestOutputProfile", profile);
    if (status != HPDF_OK) return status;

    HPDF_Array intents = HPDF_Array_New(doc->mmgr);
    if (!intents) return HPDF_FAILD_TO_ALLOC_MEM;
    if ((status = HPDF_Dict_Add(doc->catalog, "OutputIntents", intents)) != HPDF_OK) return status;
    return HPDF_Array_Add(intents, intent);
}

HPDF_STATUS AddMetadata(HPDF_Doc doc, const archival::DocumentInfo& info,
                        const std::string& title) {
    // Uncompressed, as PDF/A asks of metadata, so that any tool finds it.
    HPDF_Dict metadata = HPDF_DictStream_New(doc->mmgr, doc->xref);
    if (!metadata) return HPDF_FAILD_TO_ALLOC_MEM;
    HPDF_STATUS status = HPDF_Dict_AddName(metadata, "Type", "Metadata");
    if (status == HPDF_OK) status = HPDF_Dict_AddName(metadata, "Subtype", "XML");
    const std::string packet = Metadata(info, title);
    if (status == HPDF_OK)
        status =
            HPDF_Stream_Write(metadata->stream, reinterpret_cast<const HPDF_BYTE*>(packet.data()),
                              static_cast<HPDF_UINT>(packet.size()));
    if (status == HPDF_OK) status = HPDF_Dict_Add(doc->catalog, "Metadata", metadata);
    return status;
}

HPDF_STATUS AddId(HPDF_Doc doc, const unsigned char id[16]) {
    HPDF_Array ids = HPDF_Array_New(doc->mmgr);
    if (!ids) return HPDF_FAILD_TO_ALLOC_MEM;
    HPDF_STATUS status = HPDF_Dict_Add(doc->trailer, "ID", ids);
    // Both parts alike: the document is new, never an update of another.
    for (int i = 0; i < 2 && status == HPDF_OK; ++i)
        status = HPDF_Array_Add(ids, HPDF_Binary_New(doc->mmgr, const_cast<HPDF_BYTE*>(id), 16));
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
    std::string title;
    for (const char* p = name; *p; ++p) {
        const auto byte = static_cast<unsigned char>(*p);
        title += byte >= 0x20 && byte < 0x7F ? *p : '?';
    }
    return title.empty() ? std::string("report") : title;
}

HPDF_STATUS SetInfo(HPDF_Doc doc, const std::string& title) {
    HPDF_STATUS status = HPDF_SetInfoAttr(doc, HPDF_INFO_TITLE, title.c_str());
    if (status == HPDF_OK) status = HPDF_SetInfoDateAttr(doc, HPDF_INFO_CREATION_DATE, g_date);
    if (status == HPDF_OK) status = HPDF_SetInfoDateAttr(doc, HPDF_INFO_MOD_DATE, g_date);
    return status;
}

IdDigest::IdDigest(const char* source) {
    HPDF_MD5Init(&m_context);
    const char* what = source ? source : "";
    HPDF_MD5Update(&m_context, reinterpret_cast<const HPDF_BYTE*>(what),
                   static_cast<HPDF_UINT32>(std::strlen(what) + 1));
    HPDF_MD5Update(&m_context, reinterpret_cast<const HPDF_BYTE*>(g_xmpDate),
                   static_cast<HPDF_UINT32>(std::strlen(g_xmpDate) + 1));
}

void IdDigest::AddLine(const char* line, size_t length) {
    HPDF_MD5Update(&m_context, reinterpret_cast<const HPDF_BYTE*>(line),
                   static_cast<HPDF_UINT32>(length));
    HPDF_MD5Update(&m_context, reinterpret_cast<const HPDF_BYTE*>("\n"), 1);
}

void IdDigest::Finish(unsigned char out[16]) {
    HPDF_MD5Final(out, &m_context);
}

HPDF_STATUS Complete(HPDF_Doc doc, const DocumentInfo& info, const std::string& title,
                     const unsigned char id[16]) {
    HPDF_STATUS status = AddOutputIntent(doc);
    if (status == HPDF_OK) status = AddMetadata(doc, info, title);
    if (status == HPDF_OK) status = AddId(doc, id);
    // PDF/A-1 is PDF 1.4; nothing on the page is newer than 1.3.
    if (status == HPDF_OK) doc->pdf_version = HPDF_VER_14;
    return status;
}

} // namespace archival

std::string LoadPdfColourProfile(const char* path) {
    const std::string shown = std::string("the colour profile '") + path + "'";
    std::FILE* file = std::fopen(path, "rb");
    if (!file) return shown + " cannot be read";
    std::vector<unsigned char> bytes;
    unsigned char piece[8192];
    size_t got;
    while ((got = std::fread(piece, 1, sizeof piece, file)) > 0) {
        bytes.insert(bytes.end(), piece, piece + got);
        if (bytes.size() > PDF_PROFILE_SIZE_MAX) break;
    }
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) return shown + " cannot be read";
    if (bytes.size() > PDF_PROFILE_SIZE_MAX) return shown + " is larger than 1 MB";
    // The profile header: its size, major version at 8, colour space at 16,
    // the signature "acsp" at 36.
    if (bytes.size() < 128 || std::memcmp(&bytes[36], "acsp", 4) != 0 ||
        BigEndian32(&bytes[0]) != bytes.size())
        return shown + " is no ICC profile";
    if (bytes[8] > 2) return shown + " is of ICC version 4 or later; PDF/A-1 takes version 2";
    int components = 0;
    if (std::memcmp(&bytes[16], "RGB ", 4) == 0) components = 3;
    if (std::memcmp(&bytes[16], "GRAY", 4) == 0) components = 1;
    if (components == 0) return shown + " is neither an RGB nor a grey profile";
    g_profile.swap(bytes);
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
