// What a reader sees: every byte of a report is drawn as its Windows-1252
// letter, on plain and on archival (--pdfa) pages, in three viewers.
//
// Reports that hold every byte from 0x01 to 0xFF in their lines and in the
// run user that their names are built from are converted with
// quillmark-batch in both modes. Each page is rendered by poppler
// (pdftoppm), Ghostscript and PDFBox, and so is a reference page that
// ReportLab makes from the same lines' Unicode letters, with the report font
// embedded, at the same places (tests/render/glyph_reference.py). Every
// character cell of a page must look like the same cell of the reference
// in the same viewer; the result is a table over bytes that names, for each
// byte drawn wrong, the viewers and modes where it was. pdftotext of both
// modes gives the Windows-1252 text, and PDFBox's PDF/A validator takes
// every archival page.
//
// The bytes Windows-1252 has no letter for (the control bytes, DEL, 0x81
// 0x8D 0x8F 0x90 0x9D) are drawn as blanks, so their reference is a blank.
// A line feed (0x0A) never reaches a drawn line: it starts a new one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "generator/PrintFileGen.h"
#include "support/RunCommand.h"
#include "support/TempDrive.h"

namespace fs = std::filesystem;

namespace {

constexpr int kDpi = 150;
const char* const kPython = "/usr/bin/python3";

std::string PdfBoxClassPath() {
    std::string cp;
    for (const char* jar : {"pdfbox2", "fontbox2", "commons-logging"})
        cp += std::string(cp.empty() ? "" : ":") + "/usr/share/java/" + jar + ".jar";
    return cp;
}

// What the three viewers and the reference maker need (scripts/setup
// installs all of it); empty when everything is there.
std::string MissingTool() {
    if (RunCommand("command -v pdftoppm").status != 0) return "pdftoppm (poppler-utils)";
    if (RunCommand("command -v gs").status != 0) return "gs (ghostscript)";
    if (RunCommand("command -v java").status != 0 || !fs::exists("/usr/share/java/pdfbox2.jar"))
        return "java and PDFBox (libpdfbox2-java)";
    if (RunCommand(std::string(kPython) + " -c 'import reportlab'").status != 0)
        return "ReportLab (python3-reportlab)";
    return "";
}

// The Unicode letter of a Windows-1252 byte, 0 for the bytes drawn as blanks.
char32_t LetterOf(unsigned char byte) {
    static const char16_t kHigh[32] = {
        0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
    };
    if (byte < 0x20 || byte == 0x7F) return 0;
    if (byte >= 0x80 && byte < 0xA0) return kHigh[byte - 0x80];
    return byte;
}

std::string Utf8(char32_t u) {
    std::string out;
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
    return out;
}

std::string ByteName(int byte) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02X", byte);
    const char32_t letter = LetterOf(static_cast<unsigned char>(byte));
    return std::string(hex) + (letter > 0x20 ? " (" + Utf8(letter) + ")" : std::string());
}

// A line's words in UTF-8, its bytes read as Windows-1252, the bytes drawn
// as blanks taken as blanks: what a text extraction of the page gives.
std::vector<std::string> Words(const std::string& line, bool windows1252) {
    std::string text;
    if (windows1252) {
        for (const char c : line) {
            const char32_t letter = LetterOf(static_cast<unsigned char>(c));
            // A no-break space is a blank to a text extraction as well, and
            // the soft hyphen is the WinAnsi encoding's "hyphen", a '-'.
            text += letter == 0 || letter == 0xA0 ? std::string(" ")
                    : letter == 0xAD              ? std::string("-")
                                                  : Utf8(letter);
        }
    } else {
        text = line;
        for (size_t at; (at = text.find("\xC2\xA0")) != std::string::npos;)
            text.replace(at, 2, " ");
    }
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A grey image (PGM, P5, 8 bits).
struct Gray {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> pixels;

    bool Load(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::string magic;
        int most = 0;
        if (!(in >> magic) || magic != "P5") return false;
        // Header numbers, with the comment lines some writers put between them.
        int* const fields[] = {&width, &height, &most};
        for (int* field : fields) {
            while (in >> std::ws && in.peek() == '#')
                in.ignore(1 << 16, '\n');
            if (!(in >> *field)) return false;
        }
        if (most != 255) return false;
        in.get();
        pixels.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
        in.read(reinterpret_cast<char*>(pixels.data()),
                static_cast<std::streamsize>(pixels.size()));
        return in.gcount() == static_cast<std::streamsize>(pixels.size());
    }
    int At(int x, int y) const {
        if (x < 0 || y < 0 || x >= width || y >= height) return 255;
        return pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
    }
};

// How far a character cell of `page` is from the same cell of `reference`:
// the summed difference of their pixels, and the ink of the darker of the
// two, both in pixels' worth of black. The cell of the character in column
// `column` on the baseline `y` (points, from the foot of a Letter page) is
// 6 points wide (the font is 10 points and monospaced) and reaches from the
// descenders to the accents over capitals.
struct CellDistance {
    double difference = 0;
    double ink = 0;
};

CellDistance CompareCell(const Gray& page, const Gray& reference, int column, int y) {
    const double scale = kDpi / 72.0;
    const int left = static_cast<int>(std::floor((40 + 6.0 * column) * scale));
    const int right = static_cast<int>(std::ceil((40 + 6.0 * (column + 1)) * scale));
    const int top = static_cast<int>(std::floor((792 - (y + 9.5)) * scale));
    const int bottom = static_cast<int>(std::ceil((792 - (y - 2.5)) * scale));
    CellDistance d;
    double inkPage = 0, inkReference = 0;
    for (int py = top; py < bottom; ++py)
        for (int px = left; px < right; ++px) {
            const int a = page.At(px, py), b = reference.At(px, py);
            d.difference += std::abs(a - b) / 255.0;
            inkPage += (255 - a) / 255.0;
            inkReference += (255 - b) / 255.0;
        }
    d.ink = std::max(inkPage, inkReference);
    return d;
}

// A cell is drawn as its reference when they differ by no more than the
// edge of a glyph that sits a fraction of a pixel elsewhere: far less than
// an accent, a stroke or another letter.
bool SameCell(const CellDistance& d) {
    return d.difference <= 1.5 + 0.12 * d.ink;
}

// A viewer, and the reference it draws a plain page like. A plain page does
// not embed its font, so each viewer draws it with a font its own lookup
// finds: poppler and PDFBox find the report font itself on the system by its
// name; Ghostscript takes its standby for a monospaced font, its Courier.
struct Viewer {
    const char* name;
    const char* plainReference;
};
const Viewer kViewers[] = {{"poppler", "ref"}, {"ghostscript", "courier"}, {"pdfbox", "ref"}};
const char* const kModes[] = {"plain", "pdfa", "ref", "courier"};

class GlyphRenderTest : public ::testing::Test {
  protected:
    Command Batch(const std::string& args) {
        return RunCommand("env -u QUILLMARK_FONT -u QUILLMARK_ICC_PROFILE QUILLMARK_DRIVES=" +
                          ShellQuoted("C=" + drive.Root()) + " " + ShellQuoted(BatchCommandPath()) +
                          " " + args);
    }

    TempDrive drive;
};

// The reports, one print file each.
std::vector<std::string> Reports() {
    using namespace quillmark::gen;
    std::vector<ReportSpec> reports;

    // Every byte but NUL (which ends a line) and LF, sixteen to a line in
    // the order of their values.
    ReportSpec every;
    for (int row = 0; row < 16; ++row) {
        std::string line;
        for (int b = row * 16; b < row * 16 + 16; ++b)
            if (b != 0x00 && b != 0x0A) line += static_cast<char>(b);
        every.body.emplace_back(line);
    }
    reports.push_back(every);

    // Names of patients and a run user as the archive has them.
    ReportSpec names;
    names.header.runUser = "\xC4\xD6\xDC\xDF\xE5"; // ÄÖÜßå
    names.body = {BodyLine("PATIENT: M\xDCLLER,BJ\xD8RNA  WARD: \xC6RE\xD8"),
                  BodyLine("PATIENT: GAR\xC7ON,JOS\xC9  N\xB0 12  \x80 30,00"),
                  BodyLine("O'BRIEN `QUOTED` \x93THIS\x94 \x84THAT\x93 \x96 \x97 \x85"),
                  BodyLine("  \xE4\xF6\xFC\xE5\xE6\xF8\xE9\xE8\xDF  \xC4\xD6\xDC\xC6\xD8\xC5")};
    reports.push_back(names);

    // Run users that hold the bytes from 0x80 to 0xFF (the PDFs' names are
    // built from them), eight to a user, and one with control bytes.
    for (int from = 0x80; from <= 0xF8; from += 8) {
        ReportSpec user;
        user.header.runUser = "U";
        for (int b = from; b < from + 8; ++b)
            user.header.runUser += static_cast<char>(b);
        user.body = {BodyLine("RESULT NORMAL")};
        reports.push_back(user);
    }
    ReportSpec control;
    control.header.runUser = "C\x01\x09\x1B\x7F";
    control.body = {BodyLine("RESULT NORMAL")};
    reports.push_back(control);

    std::vector<std::string> files;
    for (const ReportSpec& shape : reports)
        files.push_back(BuildReport(shape).bytes);
    return files;
}

// The PDF and the text that a run of a volume of one report left in `dir`
// (its PDF directory or its unknown directory), when it left them there.
void FindOutputs(const fs::path& dir, fs::path& pdf, fs::path& mdf) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
        if (e.path().extension() == ".pdf") pdf = e.path();
        if (e.path().extension() == ".mdf") mdf = e.path();
    }
}

// One page and what is made of it for the comparison, under plain names in
// the work directory: N.plain.pdf, N.pdfa.pdf, N.ref.pdf, their renderings
// N.<mode>.<viewer>.pgm, and the text N.mdf.
struct Page {
    std::string name; // the PDF's name in the run's output directory
    std::string stem; // its number in the work directory
    std::string mdf;  // the lines the page draws
};

TEST_F(GlyphRenderTest, EveryByteIsDrawnAsItsWindows1252LetterInEveryViewer) {
    const std::string missing = MissingTool();
    if (!missing.empty()) GTEST_SKIP() << missing << " is missing (scripts/setup installs it)";
    drive.MakeDir("Corvane");

    // Each report alone in a volume, converted plainly (V002001) and with
    // --pdfa (V002002); its outputs are kept in the work directory under
    // plain names, and its archival PDF under its own name in `archival`.
    const fs::path work = drive.Host("work");
    const fs::path archival = drive.Host("archival");
    fs::create_directories(work);
    fs::create_directories(archival);
    std::vector<Page> pages;
    for (const std::string& report : Reports()) {
        Page page;
        page.stem = std::to_string(pages.size());
        for (const char* volume : {"V002001", "V002002"})
            drive.WriteFile(std::string("KvExports/") + volume + "/R0000001.md", report);
        const Command plain = Batch("--mdf 'C:\\KvExports\\V002001'");
        ASSERT_EQ(plain.status, 0) << plain.output;
        const Command pdfa = Batch("--mdf --pdfa 'C:\\KvExports\\V002002'");
        ASSERT_EQ(pdfa.status, 0) << pdfa.output;
        fs::path plainPdf, plainMdf, pdfaPdf, pdfaMdf;
        for (const char* suffix : {"_PDF", "_PDFUnknown"}) {
            FindOutputs(drive.Host(std::string("KvExports/V002001") + suffix), plainPdf, plainMdf);
            FindOutputs(drive.Host(std::string("KvExports/V002002") + suffix), pdfaPdf, pdfaMdf);
        }
        ASSERT_FALSE(plainPdf.empty() || pdfaPdf.empty() || plainMdf.empty())
            << plain.output << pdfa.output;
        page.name = plainPdf.filename().string();
        EXPECT_EQ(pdfaPdf.filename(), plainPdf.filename());
        page.mdf = ReadAll(plainMdf);
        EXPECT_EQ(ReadAll(pdfaMdf), page.mdf) << "the text keeps the report's bytes";
        fs::copy_file(plainPdf, work / (page.stem + ".plain.pdf"));
        fs::copy_file(pdfaPdf, work / (page.stem + ".pdfa.pdf"));
        fs::copy_file(pdfaPdf, archival / pdfaPdf.filename());
        fs::copy_file(plainMdf, work / (page.stem + ".mdf"));
        for (const char* font : {"ttfonts/22815_LCOUR.ttf", "--courier"}) {
            const std::string kind = font[0] == '-' ? "courier" : "ref";
            const Command ref =
                RunCommand(std::string(kPython) + " tests/render/glyph_reference.py " + font + " " +
                           ShellQuoted((work / (page.stem + ".mdf")).string()) + " " +
                           ShellQuoted((work / (page.stem + "." + kind + ".pdf")).string()));
            ASSERT_EQ(ref.status, 0) << ref.output;
        }
        pages.push_back(page);
    }
    ASSERT_GE(pages.size(), 10u);

    // Every page in every viewer.
    std::string pdfboxFiles;
    for (const Page& page : pages)
        for (const char* mode : kModes) {
            const std::string pdf =
                ShellQuoted((work / (page.stem + "." + mode + ".pdf")).string());
            const std::string out = (work / (page.stem + "." + mode)).string();
            Command r = RunCommand("pdftoppm -r " + std::to_string(kDpi) + " -gray -singlefile " +
                                   pdf + " " + ShellQuoted(out + ".poppler"));
            ASSERT_EQ(r.status, 0) << r.output;
            r = RunCommand("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pgmraw -r" +
                           std::to_string(kDpi) + " -dTextAlphaBits=4 -dGraphicsAlphaBits=4 -o " +
                           ShellQuoted(out + ".ghostscript.pgm") + " " + pdf);
            ASSERT_EQ(r.status, 0) << r.output;
            pdfboxFiles += " " + pdf;
        }
    const Command box = RunCommand("java -Dorg.apache.commons.logging.Log="
                                   "org.apache.commons.logging.impl.NoOpLog -cp " +
                                   PdfBoxClassPath() + " tests/render/RenderPgm.java " +
                                   std::to_string(kDpi) + pdfboxFiles);
    ASSERT_EQ(box.status, 0) << box.output;

    // Cell by cell against the reference: where each byte was drawn wrong.
    std::map<int, std::set<std::string>> wrong;
    std::set<int> drawn;
    for (const Page& page : pages) {
        for (const Viewer& viewer : kViewers) {
            for (const char* mode : {"plain", "pdfa"}) {
                const std::string kind = mode[1] == 'l' ? viewer.plainReference : "ref";
                Gray reference;
                ASSERT_TRUE(
                    reference.Load(work / (page.stem + "." + kind + "." + viewer.name + ".pgm")))
                    << page.name << " " << viewer.name;
                Gray image;
                ASSERT_TRUE(
                    image.Load(work / (page.stem + "." + mode + "." + viewer.name + ".pgm")))
                    << page.name << " " << mode << " " << viewer.name;
                ASSERT_EQ(image.width, reference.width);
                ASSERT_EQ(image.height, reference.height);
                int y = 752;
                for (const std::string& line : Lines(page.mdf)) {
                    if (y < 40) break;
                    if (line.rfind("RUN DATE:", 0) != 0) {
                        for (size_t column = 0; column < line.size(); ++column) {
                            const int byte = static_cast<unsigned char>(line[column]);
                            drawn.insert(byte);
                            const CellDistance d =
                                CompareCell(image, reference, static_cast<int>(column), y);
                            if (!SameCell(d))
                                wrong[byte].insert(std::string(viewer.name) + "/" + mode + " (" +
                                                   page.name + ")");
                        }
                    }
                    y -= 12;
                }
            }
        }
    }
    for (int byte = 0x01; byte <= 0xFF; ++byte) {
        if (byte == 0x0A) continue;
        SCOPED_TRACE(ByteName(byte));
        EXPECT_TRUE(drawn.count(byte)) << "never reached a drawn line";
        std::string where;
        for (const std::string& w : wrong[byte])
            where += " " + w;
        EXPECT_TRUE(wrong[byte].empty()) << "drawn as another glyph in:" << where;
    }

    // The text of both modes is the report's, read as Windows-1252.
    for (const Page& page : pages) {
        std::vector<std::string> expected;
        int y = 752;
        for (const std::string& line : Lines(page.mdf)) {
            if (y < 40) break;
            for (const std::string& word : Words(line, true))
                expected.push_back(word);
            y -= 12;
        }
        for (const char* mode : {"plain", "pdfa"}) {
            const Command text =
                RunCommand("pdftotext -layout -enc UTF-8 " +
                           ShellQuoted((work / (page.stem + "." + mode + ".pdf")).string()) + " -");
            ASSERT_EQ(text.status, 0) << text.output;
            std::vector<std::string> got;
            for (const std::string& line : Lines(text.output))
                for (const std::string& word : Words(line, false))
                    got.push_back(word);
            EXPECT_EQ(got, expected) << page.name << " " << mode;
        }
    }

    // And every archival page is PDF/A, its Windows-1252 name included.
    // pdfa-check opens them by their own names, Windows-1252 letters and all.
    if (fs::exists("/usr/share/java/preflight.jar") && fs::exists("/usr/share/java/jaxb-api.jar")) {
        const Command preflight =
            RunCommand("scripts/pdfa-check " + ShellQuoted(archival.string()));
        EXPECT_EQ(preflight.status, 0) << preflight.output;
        const std::string all = std::to_string(pages.size());
        EXPECT_NE(preflight.output.find(all + " of " + all + " PDF files are valid PDF/A-1b"),
                  std::string::npos)
            << preflight.output;
    }
}

} // namespace
