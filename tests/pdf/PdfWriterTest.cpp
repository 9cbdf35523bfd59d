// The PDF page writer, checked through independent readers: qpdf for the
// file's soundness and the page's content stream, pdfinfo for the document
// information and the page size.
#include <gtest/gtest.h>

#include <sys/stat.h> // mkfifo
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "os/OsStaged.h"
#include "win32/Win32Test.h"
#include "pdf/FileChecks.h"
#include "pdf/PdfWriter.h"
#include "support/DamagedFiles.h"
#include "support/RunCommand.h"
#include "support/StagingWays.h"
#include "support/TempDrive.h"
#include "support/TestEnv.h"

namespace {

// The colour profile of icc-profiles-free, which scripts/setup-run installs.
const char kSystemProfile[] = "/usr/share/color/icc/sRGB.icc";

// One text-showing operation on the page, at its absolute position.
struct Shown {
    double x;
    double y;
    std::string text;
};

// Reads a literal string operand "(...)" starting at text[i] == '('.
std::string ReadLiteral(const std::string& text, size_t& i) {
    std::string out;
    int depth = 0;
    for (++i; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\\' && i + 1 < text.size()) {
            char e = text[++i];
            if (e >= '0' && e <= '7') {
                int value = 0, digits = 0;
                while (digits < 3 && i < text.size() && text[i] >= '0' && text[i] <= '7') {
                    value = value * 8 + (text[i++] - '0');
                    ++digits;
                }
                --i;
                out += static_cast<char>(value);
            } else {
                const std::string from = "nrtbf", to = "\n\r\t\b\f";
                size_t k = from.find(e);
                out += k == std::string::npos ? e : to[k];
            }
        } else if (c == '(') {
            ++depth;
            out += c;
        } else if (c == ')') {
            if (depth-- == 0) break;
            out += c;
        } else {
            out += c;
        }
    }
    ++i;
    return out;
}

// The text lines that the page's content stream draws, with the positions
// that its relative "Td" moves add up to.
std::vector<Shown> DrawnLines(const std::string& qdfText) {
    std::vector<Shown> shown;
    size_t begin = qdfText.find("\nBT\n");
    size_t end = qdfText.find("\nET\n", begin);
    if (begin == std::string::npos || end == std::string::npos) return shown;
    const std::string body = qdfText.substr(begin + 4, end - begin - 4);
    double x = 0, y = 0;
    std::vector<std::string> operands;
    std::string pendingText;
    for (size_t i = 0; i < body.size();) {
        char c = body[i];
        if (c == ' ' || c == '\n' || c == '\r') {
            ++i;
        } else if (c == '(') {
            pendingText = ReadLiteral(body, i);
        } else {
            size_t j = i;
            while (j < body.size() && body[j] != ' ' && body[j] != '\n' && body[j] != '(')
                ++j;
            const std::string word = body.substr(i, j - i);
            i = j;
            if (word == "Td") {
                x += std::stod(operands.at(operands.size() - 2));
                y += std::stod(operands.at(operands.size() - 1));
                operands.clear();
            } else if (word == "Tj") {
                shown.push_back({x, y, pendingText});
                operands.clear();
            } else {
                operands.push_back(word);
            }
        }
    }
    return shown;
}

// The page's content stream (of the object its "/Contents" names), inflated
// when it is deflated (and then set in `deflated`); "" when it cannot be
// found or inflated whole.
std::string ContentStream(const std::string& pdf, bool* deflated = nullptr) {
    const size_t contents = pdf.find("/Contents ");
    if (contents == std::string::npos) return "";
    const std::string object =
        "\n" + std::to_string(std::stoul(pdf.substr(contents + 10))) + " 0 obj";
    const size_t at = pdf.find(object);
    const size_t start = pdf.find("stream\r\n", at);
    const size_t end = pdf.find("\nendstream", start);
    if (at == std::string::npos || start == std::string::npos || end == std::string::npos)
        return "";
    const std::string raw = pdf.substr(start + 8, end - start - 8);
    const bool flate = pdf.substr(at, start - at).find("/FlateDecode") != std::string::npos;
    if (deflated) *deflated = flate;
    if (!flate) return raw;
    std::string text(1 << 20, '\0');
    z_stream z = {};
    if (inflateInit(&z) != Z_OK) return "";
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
    z.avail_in = static_cast<uInt>(raw.size());
    z.next_out = reinterpret_cast<Bytef*>(text.data());
    z.avail_out = static_cast<uInt>(text.size());
    const int status = inflate(&z, Z_FINISH); // checks the stream's Adler-32 too
    text.resize(text.size() - z.avail_out);
    const bool whole = status == Z_STREAM_END && z.avail_in == 0;
    inflateEnd(&z);
    return whole ? text : "";
}

class PdfWriterTest : public TempDriveTest {
  protected:
    void SetUp() override {
        ASSERT_TRUE(std::filesystem::exists("ttfonts/22815_LCOUR.ttf"))
            << "run from the source root after scripts/setup";
        drive.MakeDir("Out");
    }

    void SetLines(const std::vector<std::string>& text) {
        held = text;
        lines.assign(held.begin(), held.end());
    }

    PdfResult Write(int32_t longest, int32_t nextLongest, bool deleteFirst = true) {
        return WritePdf(lines, longest, nextLongest, "C:\\Out\\page.pdf", deleteFirst);
    }

    std::string HostPdf() const { return drive.Host("Out/page.pdf"); }

    // The page's content stream, uncompressed, as qpdf rewrites it.
    std::vector<Shown> Drawn() const {
        const std::string qdf = drive.Host("Out/page.qdf.pdf");
        Command c =
            RunCommand("qpdf --qdf --object-streams=disable '" + HostPdf() + "' '" + qdf + "'");
        EXPECT_EQ(c.status, 0) << c.output;
        return DrawnLines(drive.ReadFile("Out/page.qdf.pdf"));
    }

    std::vector<std::string> held;
    std::vector<std::string_view> lines; // the page's lines, views into held
};

std::vector<std::string> Numbered(int count) {
    std::vector<std::string> lines;
    for (int i = 1; i <= count; ++i)
        lines.push_back("line " + std::to_string(i));
    return lines;
}

TEST_F(PdfWriterTest, PageFormatFollowsTheLongestLine) {
    QUILLMARK_NEEDS_PDF_TOOLS();
    const struct {
        int32_t longest;
        const char* pageSize;
        double firstBaseline;
    } cases[] = {
        {0, "612 x 792 pts (letter)", 752},
        {80, "612 x 792 pts (letter)", 752},
        {81, "1190.55 x 841.89 pts (A3)", 801},
        {200, "1190.55 x 841.89 pts (A3)", 801},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.longest);
        SetLines({"RUN DATE: 01/02/03", "body"});
        ASSERT_EQ(Write(c.longest, 0), PdfResult::OK);

        Command check = RunCommand("qpdf --check '" + HostPdf() + "'");
        EXPECT_EQ(check.status, 0) << check.output;

        Command info = RunCommand("pdfinfo '" + HostPdf() + "'");
        ASSERT_EQ(info.status, 0) << info.output;
        EXPECT_NE(info.output.find("Page size:       " + std::string(c.pageSize)),
                  std::string::npos)
            << info.output;
        EXPECT_NE(info.output.find("Pages:           1\n"), std::string::npos) << info.output;
        EXPECT_NE(info.output.find("PDF version:     1.3\n"), std::string::npos) << info.output;

        const std::vector<Shown> drawn = Drawn();
        ASSERT_EQ(drawn.size(), 2u);
        EXPECT_EQ(drawn[0].text, "RUN DATE: 01/02/03");
        EXPECT_EQ(drawn[0].x, 40);
        EXPECT_EQ(drawn[0].y, c.firstBaseline);
        EXPECT_EQ(drawn[1].y, c.firstBaseline - 12);
    }
}

TEST_F(PdfWriterTest, DocumentCarriesTheFourInformationEntries) {
    QUILLMARK_NEEDS_PDF_TOOLS();
    SetLines({"x"});
    ASSERT_EQ(Write(1, 0), PdfResult::OK);
    Command info = RunCommand("pdfinfo '" + HostPdf() + "'");
    ASSERT_EQ(info.status, 0) << info.output;
    for (const char* entry :
         {"Producer:        Quillmark 1.00 (by corvane.com)\n", "Creator:         Corvane, LLC\n",
          "Author:          Tamsley Regional Hospital (TRH)\n",
          "Keywords:        TRH, Meditech, Keepvault\n"})
        EXPECT_NE(info.output.find(entry), std::string::npos) << entry << info.output;
    for (const char* absent : {"Title:", "Subject:", "CreationDate:", "ModDate:"})
        EXPECT_EQ(info.output.find(absent), std::string::npos) << absent << info.output;
    // The content stream is stored deflated (one this short in a block of
    // its bytes as they are, which is what deflates it best).
    bool deflated = false;
    EXPECT_NE(ContentStream(drive.ReadFile("Out/page.pdf"), &deflated).find("(x) Tj"),
              std::string::npos);
    EXPECT_TRUE(deflated);
}

TEST_F(PdfWriterTest, LinesThatDoNotFitThePageAreDropped) {
    QUILLMARK_NEEDS_PDF_TOOLS();
    const struct {
        int32_t longest;
        size_t drawn;
        double first;
        double last;
    } cases[] = {{80, 60, 752, 44}, {81, 64, 801, 45}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.longest);
        SetLines(Numbered(100));
        ASSERT_EQ(Write(c.longest, 0), PdfResult::OK);
        const std::vector<Shown> drawn = Drawn();
        ASSERT_EQ(drawn.size(), c.drawn);
        for (size_t i = 0; i < drawn.size(); ++i) {
            EXPECT_EQ(drawn[i].text, "line " + std::to_string(i + 1));
            EXPECT_EQ(drawn[i].x, 40);
            EXPECT_EQ(drawn[i].y, c.first - 12.0 * i);
        }
        EXPECT_EQ(drawn.back().y, c.last);
    }
}

// The font size the page's text is set in ("/F1 10 Tf").
double FontSizeOf(const std::string& qdfText) {
    const size_t tf = qdfText.find(" Tf\n");
    if (tf == std::string::npos) return 0;
    const size_t before = qdfText.rfind(' ', tf - 1);
    return std::stod(qdfText.substr(before + 1, tf - before - 1));
}

// A plain page holds 60 lines (Letter) or 64 (A3 landscape) at a 12-point
// leading and says how many it left out. An archival page holds every line:
// one that fits is drawn as it always was (to the byte: the digests are of
// the pages made before archival pages held every line, their content
// deflated as now), one that does not
// is drawn closer, evenly, its last baseline at 40 or above, in a font no
// larger than its leading; PDFBox's Preflight still calls it PDF/A-1b.
TEST_F(PdfWriterTest, ArchivalPagesHoldEveryLinePlainPagesCountWhatTheyLeaveOut) {
    QUILLMARK_NEEDS_PDF_TOOLS();
    drive.WriteFile("profile.icc", damaged::SoundProfile());
    ASSERT_EQ(LoadPdfColourProfile(drive.Host("profile.icc").c_str()), "");
    const std::map<std::pair<int32_t, int>, std::string> unchanged = {
        {{80, 59}, "5ed724ae32e726b7d4c97cf46ab6c74fd34ccae048c9fc6e9ff8e182292cf23f"},
        {{80, 60}, "fdb6a7ce6f63f0910b10b8a309c02a81dbb2aa02fa688a506c420909bc59ed04"},
        {{81, 59}, "567bdc0044f318ee17f9bedd794f480dcad0832940b734df603918806c222b6b"},
        {{81, 60}, "09a9cae3ce09271447db3c3aab04078ff89a414ffc71d14cf8233817a026044c"},
        {{81, 61}, "4d7ff6a80fddc027146044fd13dec2b2a5c9107c4ca998d90d2f11c012919d74"},
        {{81, 64}, "dc50dc9ee46fdb2f63be55a148c90537daaec229a9e97183b3d1807289e33543"},
    };
    const bool preflight = RunCommand("command -v java").status == 0 &&
                           std::filesystem::exists("/usr/share/java/preflight.jar");
    drive.MakeDir("Archival");
    for (const int32_t longest : {80, 81}) {
        const int holds = longest > 80 ? 64 : 60;
        const double first = longest > 80 ? 801 : 752;
        for (const int count : {59, 60, 61, 64, 65, 100, 200}) {
            SCOPED_TRACE(std::to_string(count) + " lines, longest " + std::to_string(longest));
            SetLines(Numbered(count));
            for (const bool archival : {false, true}) {
                SCOPED_TRACE(archival ? "archival" : "plain");
                ASSERT_TRUE(SetPdfArchival(archival, 1500000000));
                WritePdfRelease();
                PdfPage page;
                BuildPdfPage(lines, longest, 0, page, "C:\\In\\report.md");
                ASSERT_EQ(page.Result, PdfResult::OK);
                ASSERT_EQ(SavePdfPage(page, "C:\\Out\\page.pdf", true), PdfResult::OK);
                const int shown = archival ? count : std::min(count, holds);
                EXPECT_EQ(page.LinesNotDrawn, count - shown);

                const std::vector<Shown> drawn = Drawn();
                ASSERT_EQ(drawn.size(), static_cast<size_t>(shown));
                const double leading = shown > 1 ? (drawn[0].y - drawn.back().y) / (shown - 1) : 12;
                for (size_t i = 0; i < drawn.size(); ++i) {
                    EXPECT_EQ(drawn[i].text, "line " + std::to_string(i + 1));
                    EXPECT_NEAR(drawn[i].y, first - leading * i, 0.01);
                }
                EXPECT_EQ(drawn[0].y, first);
                EXPECT_GE(drawn.back().y, 40);
                const double size = FontSizeOf(drive.ReadFile("Out/page.qdf.pdf"));
                if (count <= holds || !archival) {
                    EXPECT_EQ(leading, 12);
                    EXPECT_EQ(size, 10);
                } else {
                    EXPECT_LT(leading, 12);
                    EXPECT_GT(drawn.back().y, 39.99);
                    EXPECT_LT(drawn.back().y, 40 + leading); // no closer than it must be
                    EXPECT_LE(size, std::min(10.0, leading) + 0.001);
                }
                const auto digest = unchanged.find({longest, count});
                if (archival && digest != unchanged.end()) {
                    EXPECT_EQ(RunCommand("sha256sum '" + HostPdf() + "'").output.substr(0, 64),
                              digest->second);
                }
                if (archival)
                    std::filesystem::copy_file(HostPdf(),
                                               drive.Host("Archival/" + std::to_string(longest) +
                                                          "-" + std::to_string(count) + ".pdf"));
            }
        }
    }
    SetPdfArchival(false, 0);
    WritePdfRelease();
    if (!preflight) GTEST_SKIP() << "Java or PDFBox's Preflight is missing (scripts/setup)";
    const Command check = RunCommand("scripts/pdfa-check '" + drive.Host("Archival") + "'");
    EXPECT_EQ(check.status, 0) << check.output;
}

TEST_F(PdfWriterTest, EmptyLinesDrawNothingButTakeTheirPlace) {
    QUILLMARK_NEEDS_PDF_TOOLS();
    SetLines({"first", "", "", "fourth", ""});
    ASSERT_EQ(Write(10, 0), PdfResult::OK);
    const std::vector<Shown> drawn = Drawn();
    ASSERT_EQ(drawn.size(), 2u);
    EXPECT_EQ(drawn[0].text, "first");
    EXPECT_EQ(drawn[0].y, 752);
    EXPECT_EQ(drawn[1].text, "fourth");
    EXPECT_EQ(drawn[1].y, 716);
}

TEST_F(PdfWriterTest, EmptyLinesCountTowardsTheEndOfThePage) {
    QUILLMARK_NEEDS_PDF_TOOLS();
    std::vector<std::string> lines(59, "");
    lines.push_back("sixtieth");
    lines.push_back("sixty-first");
    SetLines(lines);
    ASSERT_EQ(Write(80, 0), PdfResult::OK);
    const std::vector<Shown> drawn = Drawn();
    ASSERT_EQ(drawn.size(), 1u);
    EXPECT_EQ(drawn[0].text, "sixtieth");
    EXPECT_EQ(drawn[0].y, 44);
}

TEST_F(PdfWriterTest, TidiesTrailingSpacesAndTheRunDateLine) {
    QUILLMARK_NEEDS_PDF_TOOLS();
    const std::string spaces10(10, ' ');
    const struct {
        const char* what;
        int32_t longest;
        int32_t nextLongest;
        std::string line;
        std::string drawn;
    } cases[] = {
        {"cut to the second-longest", 40, 20, std::string(15, 'a') + std::string(15, ' '),
         std::string(15, 'a') + std::string(5, ' ')},
        {"all spaces go when allowed", 40, 2, "abc   ", "abc"},
        {"not longer than the second-longest", 40, 20, std::string(14, 'a') + "    ",
         std::string(14, 'a') + "    "},
        {"a longest line keeps its spaces", 40, 20, std::string(36, 'a') + "    ",
         std::string(36, 'a') + "    "},
        {"run date line to the second-longest", 29, 24, "RUN DATE: 1/2" + spaces10 + "PAGE 1",
         "RUN DATE: 1/2     PAGE 1"},
        {"run date line keeps one space", 29, 10, "RUN DATE: 1/2" + spaces10 + "PAGE 1",
         "RUN DATE: 1/2 PAGE 1"},
        {"PAGE too far from the end", 30, 10, "RUN DATE: 1/2" + spaces10 + "PAGE 1 of 9x",
         "RUN DATE: 1/2" + spaces10 + "PAGE 1 of 9x"},
        {"PAGE exactly 12 from the end", 20, 10, "RUN DATE:" + spaces10 + "PAGE 1 of 9",
         "RUN DATE: PAGE 1 of 9"},
        {"run date shorter than the longest", 40, 10, "RUN DATE: 1/2" + spaces10 + "PAGE 1",
         "RUN DATE: 1/2" + spaces10 + "PAGE 1"},
        {"label is case-sensitive", 29, 10, "Run Date: 1/2" + spaces10 + "PAGE 1",
         "Run Date: 1/2" + spaces10 + "PAGE 1"},
        {"short run date line", 9, 0, "RUN DATE: PAGE", "RUN DATE: PAGE"},
        {"bytes go as they are, a control byte as a blank", 10, 0, "a(b)\\c\t\xe9", "a(b)\\c \xe9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetLines({c.line, "next"});
        ASSERT_EQ(Write(c.longest, c.nextLongest), PdfResult::OK);
        const std::vector<Shown> drawn = Drawn();
        ASSERT_EQ(drawn.size(), 2u);
        EXPECT_EQ(drawn[0].text, c.drawn);
        EXPECT_EQ(drawn[1].text, "next");
    }
}

TEST_F(PdfWriterTest, OverlongLineIsDrawnCutTo1023Characters) {
    QUILLMARK_NEEDS_PDF_TOOLS();
    std::string longLine;
    for (int i = 0; i < 1500; ++i)
        longLine += static_cast<char>('a' + i % 26);
    SetLines({longLine, "after"});
    ASSERT_EQ(Write(200, 0), PdfResult::OK);
    const std::vector<Shown> drawn = Drawn();
    ASSERT_EQ(drawn.size(), 2u);
    EXPECT_EQ(drawn[0].text, longLine.substr(0, 1023));
    EXPECT_EQ(drawn[1].text, "after");
    EXPECT_EQ(drawn[1].y, 789);
}

// A page of text that compresses badly is saved in several blocks of the
// library's memory; every block reaches the file, in order.
TEST_F(PdfWriterTest, PageLargerThanOneSaveBlockIsWrittenWhole) {
    QUILLMARK_NEEDS_PDF_TOOLS();
    std::vector<std::string> lines;
    uint32_t x = 12345;
    for (int i = 0; i < 60; ++i) {
        std::string line;
        for (int j = 0; j < 200; ++j) {
            x = x * 1103515245u + 12345u;
            line += static_cast<char>('!' + (x >> 16) % 90);
        }
        lines.push_back(line);
    }
    SetLines(lines);
    ASSERT_EQ(Write(200, 200), PdfResult::OK);
    EXPECT_GT(std::filesystem::file_size(HostPdf()), 3 * 4096u);
    const Command check = RunCommand("qpdf --check '" + HostPdf() + "'");
    EXPECT_EQ(check.status, 0) << check.output;
    const std::vector<Shown> drawn = Drawn();
    ASSERT_EQ(drawn.size(), lines.size());
    for (size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ(drawn[i].text, lines[i]) << "line " << i + 1;
}

TEST_F(PdfWriterTest, ReplacesAnEarlierFile) {
    QUILLMARK_NEEDS_PDF_TOOLS();
    drive.WriteFile("Out/page.pdf", "old contents");
    SetLines({"new"});
    ASSERT_EQ(Write(3, 0, false), PdfResult::OK);
    EXPECT_EQ(RunCommand("qpdf --check '" + HostPdf() + "'").status, 0);
}

// Whatever stood at the path is replaced by a new file that holds the page,
// with deleteFirst or without; a link there is replaced as a name, never
// written through to its target.
TEST_F(PdfWriterTest, DeleteFirstReplacesWhatIsThere) {
    QUILLMARK_NEEDS_PDF_TOOLS();
    namespace fs = std::filesystem;
    const struct {
        const char* name;
        bool deleteFirst;
        bool link;       // a symbolic link to Out/target stands at the path
        bool targetKept; // the link's target keeps its bytes
    } cases[] = {
        {"nothing there", true, false, true},
        {"an old file", true, false, true},
        {"a link, deleted first", true, true, true},
        {"a link, not written through", false, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(HostPdf());
        drive.WriteFile("Out/target", "target bytes");
        if (c.link)
            fs::create_symlink(drive.Host("Out/target"), HostPdf());
        else if (std::string(c.name) != "nothing there")
            drive.WriteFile("Out/page.pdf", "old contents");
        SetLines({"new"});
        ASSERT_EQ(Write(3, 0, c.deleteFirst), PdfResult::OK);
        EXPECT_FALSE(fs::is_symlink(HostPdf()));
        EXPECT_EQ(RunCommand("qpdf --check '" + HostPdf() + "'").status, 0);
        EXPECT_EQ(drive.ReadFile("Out/target") == "target bytes", c.targetKept);
    }
}

// A staged page is placed only where nothing is, and otherwise the answer is
// that the name is taken, without touching what has it; a failure to stage
// is a failed page as with the other saves. Nothing but the page is left.
PdfResult SaveIfNew(const PdfPage& page, const char* path) {
    PdfResult result = StagePdfPage(page, path);
    if (result == PdfResult::OK) result = PlaceStagedPdf(path, false);
    if (result != PdfResult::OK) OsDiscardStaged(path);
    return result;
}

TEST_F(PdfWriterTest, StagedPageIsPlacedOnlyWhereNothingIs) {
    namespace fs = std::filesystem;
    SetLines({"new"});
    PdfPage page;
    BuildPdfPage(lines, 3, 0, page);
    ASSERT_EQ(page.Result, PdfResult::OK);
    ASSERT_EQ(SavePdfPage(page, "C:\\Out\\reference.pdf", true), PdfResult::OK);
    const std::string reference = drive.ReadFile("Out/reference.pdf");
    ASSERT_EQ(std::string(page.Bytes.begin(), page.Bytes.end()), reference);

    enum There { kNothing, kFile, kDirectory, kLinkToNothing, kNoDirectory };
    const struct {
        const char* name;
        There there;
        PdfResult result;
    } cases[] = {
        {"nothing there", kNothing, PdfResult::OK},
        {"a file", kFile, PdfResult::NAME_TAKEN},
        {"a directory", kDirectory, PdfResult::NAME_TAKEN},
#ifndef _WIN32 // no symbolic links there for a test to make
        {"a link to nothing", kLinkToNothing, PdfResult::NAME_TAKEN},
#endif
        {"no such directory", kNoDirectory, PdfResult::FAILED},
    };
    // Every way of staging: a file with no name linked into place, and a
    // temporary name renamed (or linked) into place where the host has no
    // such files (or no rename flags).
#ifndef _WIN32
    for (const StagingWay& way : kStagingWays) {
        SCOPED_TRACE(way.name);
        UseStagingWay(way);
#else
    {
#endif
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            fs::remove_all(HostPdf());
            if (c.there == kFile) drive.WriteFile("Out/page.pdf", "old contents");
            if (c.there == kDirectory) drive.MakeDir("Out/page.pdf");
            if (c.there == kLinkToNothing) fs::create_symlink(drive.Host("Out/gone"), HostPdf());
            const char* path =
                c.there == kNoDirectory ? "C:\\NoSuchDir\\page.pdf" : "C:\\Out\\page.pdf";
            ASSERT_EQ(SaveIfNew(page, path), c.result);
            for (const std::string& name : drive.Entries("Out"))
                EXPECT_FALSE(OsIsStagedName(name.c_str())) << name << " left behind";
            switch (c.there) {
            case kNothing:
                EXPECT_EQ(drive.ReadFile("Out/page.pdf"), reference);
                break;
            case kFile:
                EXPECT_EQ(drive.ReadFile("Out/page.pdf"), "old contents");
                break;
            case kDirectory:
                EXPECT_TRUE(fs::is_directory(HostPdf()));
                break;
            case kLinkToNothing:
                EXPECT_TRUE(fs::is_symlink(HostPdf()));
                EXPECT_FALSE(drive.Exists("Out/gone"));
                break;
            case kNoDirectory:
                EXPECT_FALSE(drive.Exists("NoSuchDir"));
                EXPECT_EQ(PdfLastErrorText().rfind("ERROR: error_no=1017, detail_no=", 0), 0u)
                    << PdfLastErrorText();
                break;
            }
        }
    }
#ifndef _WIN32
    UseStagingWay(kStagingWays[0]);
#endif

    // A page that could not be built keeps its result and creates nothing.
    fs::remove_all(HostPdf());
    const fs::path sourceRoot = fs::current_path();
    WritePdfRelease();              // a run begins without the font
    fs::current_path(drive.Root()); // no ttfonts/ here
    PdfPage failed;
    BuildPdfPage(lines, 3, 0, failed);
    fs::current_path(sourceRoot);
    EXPECT_EQ(failed.Result, PdfResult::FAILED);
    EXPECT_EQ(SaveIfNew(failed, "C:\\Out\\page.pdf"), PdfResult::FAILED);
    EXPECT_FALSE(drive.Exists("Out/page.pdf"));
}

// The font program embedded in a page: its font file stream, from the
// object that has "/Length1 N" (the program's length) to the stream after it,
// inflated when the object says it is deflated (and then set in `deflated`).
std::string EmbeddedFontProgram(const std::string& pdf, bool* deflated = nullptr) {
    const size_t entry = pdf.find("/Length1 ");
    const size_t object = pdf.rfind(" obj", entry);
    if (entry == std::string::npos || object == std::string::npos) return "";
    const size_t length = std::stoul(pdf.substr(entry + 9, 12));
    const size_t start = pdf.find("stream\r\n", entry);
    if (start == std::string::npos) return "";
    const bool flate = pdf.substr(object, start - object).find("/FlateDecode") != std::string::npos;
    if (deflated) *deflated = flate;
    if (!flate) return pdf.substr(start + 8, length);
    std::string program(length, '\0');
    z_stream z = {};
    if (inflateInit(&z) != Z_OK) return "";
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(pdf.data() + start + 8));
    z.avail_in = static_cast<uInt>(pdf.size() - start - 8);
    z.next_out = reinterpret_cast<Bytef*>(program.data());
    z.avail_out = static_cast<uInt>(program.size());
    const int status = inflate(&z, Z_FINISH); // checks the stream's Adler-32 too
    const bool whole = status == Z_STREAM_END && z.avail_out == 0;
    inflateEnd(&z);
    return whole ? program : "";
}

// A document libharu saves of its own, with `lines` drawn as the writer
// draws them (from the top, 12 points apart, at the same margin, in the
// same font and encoding, the bytes that Windows-1252 has no letter for
// drawn as blanks) through its own text calls, its content uncompressed;
// the font embedded when `embed` is set.
std::string LibraryPdf(std::vector<std::string> lines, bool embed) {
    for (std::string& line : lines)
        for (char& c : line) {
            const auto byte = static_cast<unsigned char>(c);
            if (byte < 0x20 || byte == 0x7F || byte == 0x81 || byte == 0x8D || byte == 0x8F ||
                byte == 0x90 || byte == 0x9D)
                c = ' ';
        }
    HPDF_Doc doc = HPDF_New(nullptr, nullptr);
    const char* name =
        HPDF_LoadTTFontFromFile(doc, "ttfonts/22815_LCOUR.ttf", embed ? HPDF_TRUE : HPDF_FALSE);
    HPDF_Font font = HPDF_GetFont(doc, name, "WinAnsiEncoding");
    HPDF_Page page = HPDF_AddPage(doc);
    HPDF_Page_SetFontAndSize(page, font, 10);
    HPDF_Page_BeginText(page);
    float y = 752;
    for (const std::string& line : lines) {
        if (!line.empty()) HPDF_Page_TextOut(page, 40, y, line.c_str());
        y -= 12;
    }
    HPDF_Page_EndText(page);
    std::string bytes;
    if (HPDF_SaveToStream(doc) == HPDF_OK) {
        bytes.resize(HPDF_GetStreamSize(doc));
        HPDF_UINT32 size = static_cast<HPDF_UINT32>(bytes.size());
        HPDF_ReadFromStream(doc, reinterpret_cast<HPDF_BYTE*>(bytes.data()), &size);
        bytes.resize(size);
    }
    HPDF_Free(doc);
    return bytes;
}

// What libharu embeds of the report font for the same lines.
std::string LibraryFontProgram(const std::vector<std::string>& lines) {
    return EmbeddedFontProgram(LibraryPdf(lines, true));
}

// The font dictionary's widths: the letters the page's font was asked for.
std::string Widths(const std::string& pdf) {
    const size_t at = pdf.find("/Widths [");
    const size_t end = pdf.find(']', at);
    return at == std::string::npos || end == std::string::npos ? "" : pdf.substr(at, end - at);
}

// The page's text is written and deflated by the writer itself: inflated, it
// is byte for byte what libharu's own text calls write for the same lines
// (positions, escapes, empty lines), and the font is asked for the same
// letters, on a plain and on an archival page.
TEST_F(PdfWriterTest, ContentIsWhatTheLibraryTextCallsWrite) {
    std::string everyByte;
    for (int b = 0x01; b <= 0xFF; ++b)
        everyByte += static_cast<char>(b);
    const std::vector<std::string> text = {
        "RUN DATE: 01/02/03       TAMSLEY REGIONAL        PAGE 1",
        "",
        "(parentheses) \\back\\slash [brackets] {braces} <angles> 50% #1 a/b",
        everyByte.substr(0, 64),
        everyByte.substr(64, 64),
        everyByte.substr(128, 64),
        everyByte.substr(192),
        "",
        "",
        "last line",
    };
    int32_t longest = 0;
    for (const std::string& line : text)
        longest = std::max(longest, static_cast<int32_t>(line.size()));
    drive.WriteFile("profile.icc", damaged::SoundProfile());
    ASSERT_EQ(LoadPdfColourProfile(drive.Host("profile.icc").c_str()), "");
    for (const bool archival : {false, true}) {
        SCOPED_TRACE(archival ? "archival" : "plain");
        ASSERT_TRUE(SetPdfArchival(archival, 1500000000));
        WritePdfRelease();
        SetLines(text);
        PdfPage page;
        // A Letter page (no line longer than 80), every line as long as the
        // second-longest: none is trimmed.
        BuildPdfPage(lines, longest, longest, page, "C:\\In\\report.md");
        ASSERT_EQ(page.Result, PdfResult::OK);
        const std::string pdf(page.Bytes.begin(), page.Bytes.end());
        const std::string library = LibraryPdf(text, archival);
        const std::string content = ContentStream(pdf);
        ASSERT_FALSE(content.empty());
        EXPECT_EQ(content, ContentStream(library));
        EXPECT_EQ(Widths(pdf), Widths(library));
        EXPECT_NE(Widths(pdf), "");
    }
    SetPdfArchival(false, 0);
    WritePdfRelease();
}

// An archival page embeds the glyphs it draws exactly as libharu would (the
// program deflated, which libharu's would not be): page after page on the
// same kept font, so glyphs of one page neither linger in the next nor go
// missing from it, accented letters made of other glyphs included.
TEST_F(PdfWriterTest, ArchivalPageEmbedsTheGlyphsItDrawsAsTheLibraryWould) {
    QUILLMARK_NEEDS_PDF_TOOLS();
    drive.WriteFile("profile.icc", damaged::SoundProfile());
    ASSERT_EQ(LoadPdfColourProfile(drive.Host("profile.icc").c_str()), "");
    ASSERT_TRUE(SetPdfArchival(true, 1500000000));
    WritePdfRelease();

    std::string everyByte;
    for (int b = 0x21; b <= 0xFF; ++b)
        everyByte += static_cast<char>(b);
    const struct {
        const char* name;
        std::vector<std::string> lines;
    } cases[] = {
        {"report lines", {"RUN DATE: 01/02/03", "", "PATIENT: DOE,JANE   MR# 0012345"}},
        {"every byte from 0x21", {everyByte.substr(0, 80), everyByte.substr(80)}},
        {"one letter", {"x"}},
        {"nothing drawn", {""}},
        {"report lines again", {"RUN DATE: 01/02/03", "", "PATIENT: DOE,JANE   MR# 0012345"}},
    };
    std::vector<std::string> programs;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetLines(c.lines);
        PdfPage page;
        BuildPdfPage(lines, 80, 0, page, "C:\\In\\report.md");
        ASSERT_EQ(page.Result, PdfResult::OK);
        bool deflated = false;
        const std::string program =
            EmbeddedFontProgram(std::string(page.Bytes.begin(), page.Bytes.end()), &deflated);
        ASSERT_FALSE(program.empty());
        EXPECT_TRUE(deflated);
        EXPECT_TRUE(program == LibraryFontProgram(c.lines))
            << "the embedded font program differs from libharu's (" << program.size() << " bytes)";
        programs.push_back(program);
        ASSERT_EQ(SavePdfPage(page, "C:\\Out\\page.pdf", true), PdfResult::OK);
        const Command check = RunCommand("qpdf --check '" + HostPdf() + "'");
        EXPECT_EQ(check.status, 0) << check.output;
    }
    EXPECT_LT(programs[2].size(), programs[0].size());
    EXPECT_LT(programs[0].size(), programs[1].size());
    EXPECT_EQ(programs[4], programs[0]);
    SetPdfArchival(false, 0);
    WritePdfRelease();
}

TEST_F(PdfWriterTest, MissingFontFails) {
    const struct {
        bool deleteFirst;
        bool oldFileKept;
    } cases[] = {{true, false}, {false, true}};
    const std::filesystem::path sourceRoot = std::filesystem::current_path();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.deleteFirst);
        drive.WriteFile("Out/page.pdf", "old contents");
        SetLines({"text"});
        WritePdfRelease();                           // a run begins without the font
        std::filesystem::current_path(drive.Root()); // no ttfonts/ here
        const PdfResult result = Write(3, 0, c.deleteFirst);
        std::filesystem::current_path(sourceRoot);
        EXPECT_EQ(result, PdfResult::FAILED);
        EXPECT_EQ(drive.Exists("Out/page.pdf"), c.oldFileKept);
        if (c.oldFileKept) {
            EXPECT_EQ(drive.ReadFile("Out/page.pdf"), "old contents");
        }
        EXPECT_EQ(PdfLastErrorText(), "ERROR: error_no=1017, detail_no=2\n");
    }
}

// The font is parsed once and kept, but a font that goes away during a run
// is still noticed within a few pages: from then on every page fails, until
// the font is back.
TEST_F(PdfWriterTest, AFontThatGoesDuringARunFailsThePagesSoonAfter) {
    namespace fs = std::filesystem;
    const fs::path sourceRoot = fs::current_path();
    SetLines({"text"});
    PdfPage page;
    BuildPdfPage(lines, 4, 0, page);
    ASSERT_EQ(page.Result, PdfResult::OK);
    fs::current_path(drive.Root()); // no ttfonts/ here
    std::vector<PdfResult> results;
    for (int i = 0; i < 40; ++i) {
        BuildPdfPage(lines, 4, 0, page);
        results.push_back(page.Result);
    }
    fs::current_path(sourceRoot);
    const auto firstFailure = std::find(results.begin(), results.end(), PdfResult::FAILED);
    ASSERT_NE(firstFailure, results.end()) << "the missing font was never noticed";
    EXPECT_LE(firstFailure - results.begin(), 32);
    EXPECT_TRUE(std::all_of(firstFailure, results.end(),
                            [](PdfResult r) { return r == PdfResult::FAILED; }));
    BuildPdfPage(lines, 4, 0, page);
    EXPECT_EQ(page.Result, PdfResult::OK);
}

TEST_F(PdfWriterTest, UnwritablePathFails) {
    drive.MakeDir("Out/taken.pdf"); // a directory where the file should go
    const char* paths[] = {"C:\\NoSuchDir\\page.pdf", "C:\\Out\\taken.pdf", "Q:\\page.pdf", ""};
    for (const char* path : paths) {
        SCOPED_TRACE(path);
        SetLines({"text"});
        EXPECT_EQ(WritePdf(lines, 4, 0, path, true), PdfResult::FAILED);
        EXPECT_EQ(PdfLastErrorText().rfind("ERROR: error_no=1017, detail_no=", 0), 0u)
            << PdfLastErrorText();
    }
    EXPECT_FALSE(drive.Exists("NoSuchDir"));
    // A failure leaves the writer ready for the next document.
    SetLines({"text"});
    EXPECT_EQ(Write(4, 0), PdfResult::OK);
}

// A file the writer is to refuse: where it is, and what the refusal says.
struct FileCase {
    std::string name, path, message;
};

// The damaged copies of `original` that `kinds` make, written to the drive
// as <kind><extension>, then a FIFO and a directory in a file's place (no
// FIFOs on Windows, where a directory cannot be opened at all).
std::vector<FileCase> DamagedFileCases(const DriveFiles& drive,
                                       const std::vector<damaged::Case>& kinds,
                                       const std::string& original, const std::string& extension) {
    std::vector<FileCase> cases;
    for (const damaged::Case& c : kinds) {
        drive.WriteFile(std::string(c.name) + extension, damaged::Damaged(c, original));
        cases.push_back({c.name, drive.Host(std::string(c.name) + extension), c.message});
    }
#ifndef _WIN32
    const std::string fifo = drive.Host("fifo" + extension);
    if (mkfifo(fifo.c_str(), 0600) == 0)
        cases.push_back({"a FIFO", fifo, "is a FIFO, not a regular file"});
    else
        ADD_FAILURE() << "mkfifo " << fifo;
    cases.push_back({"a directory", drive.Host("Out"), "is a directory, not a regular file"});
#endif
    return cases;
}

// A damaged font never reaches libharu's loader (which wrote past its
// arrays, or divided by zero, on these): the check names what is wrong, and
// a page set in it fails as one without a font does, while the next page in
// the real font is made as before. A FIFO or a directory in the font's place
// fails at once instead of waiting for a writer.
TEST_F(PdfWriterTest, DamagedFontIsRefusedBeforeTheLoaderReadsIt) {
    const std::string font = damaged::ReadAll("ttfonts/22815_LCOUR.ttf");
    ASSERT_EQ(TrueTypeFault(reinterpret_cast<const unsigned char*>(font.data()), font.size()), "");
    drive.WriteFile("profile.icc", damaged::SoundProfile());
    std::vector<FileCase> cases = DamagedFileCases(drive, damaged::FontCases(), font, ".ttf");
    SetLines({"text"});
    for (const FileCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NE(TrueTypeFileFault(c.path.c_str()).find(c.message), std::string::npos)
            << TrueTypeFileFault(c.path.c_str());
        for (bool archival : {false, true}) {
            if (archival) {
                ASSERT_EQ(LoadPdfColourProfile(drive.Host("profile.icc").c_str()), "");
            }
            ASSERT_TRUE(SetPdfArchival(archival, 1500000000));
            ASSERT_TRUE(SetPdfFontFile(c.path.c_str()));
            WritePdfRelease();
            PdfPage page;
            BuildPdfPage(lines, 4, 0, page, "C:\\In\\report.md");
            EXPECT_EQ(page.Result, PdfResult::FAILED);
            ASSERT_TRUE(SetPdfFontFile(kDefaultFontFile));
            WritePdfRelease();
            BuildPdfPage(lines, 4, 0, page, "C:\\In\\report.md");
            EXPECT_EQ(page.Result, PdfResult::OK);
            SetPdfArchival(false, 0);
        }
    }
    WritePdfRelease();
}

// A colour profile is embedded only when its header and tag table hold
// together; a FIFO is refused at once. The profile loaded before stays.
TEST_F(PdfWriterTest, DamagedColourProfileIsRefused) {
    const std::string profile = damaged::ReadAll(kSystemProfile);
    if (profile.empty()) GTEST_SKIP() << kSystemProfile << " is not here (icc-profiles-free)";
    drive.WriteFile("sRGB.icc", profile);
    const std::string sound = drive.Host("sRGB.icc");
    ASSERT_EQ(LoadPdfColourProfile(sound.c_str()), "");
    std::vector<FileCase> cases = DamagedFileCases(drive, damaged::ProfileCases(), profile, ".icc");
    cases.push_back({"the report font", "ttfonts/22815_LCOUR.ttf", "is no ICC profile"});
    for (const FileCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string why = LoadPdfColourProfile(c.path.c_str());
        EXPECT_NE(why.find(c.message), std::string::npos) << why;
        EXPECT_EQ(PdfColourProfileFile(), sound);
    }
}

} // namespace
