// Tests of quillmark-batch --pdfa: a generated volume with every kind of page
// (Letter and A3, edge cases, hostile names, a line of every byte from 0x20
// to 0xFF, the longest line) is converted plainly and with --pdfa, and every
// archival PDF must pass PDFBox's PDF/A-1b validator, qpdf --check and
// pdffonts (font embedded), and give the plain PDF's text. The refusals of
// --pdfa without a usable colour profile leave the disk untouched.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "generator/PrintFileGen.h"
#include "support/DamagedFiles.h"
#include "support/RunCommand.h"
#include "support/TempDrive.h"
#include "support/TextAndNames.h"

namespace fs = std::filesystem;

namespace {

// Whether Java and PDFBox's validator are there (scripts/setup installs them).
bool HavePreflight() {
    return RunCommand("command -v java").status == 0 &&
           fs::exists("/usr/share/java/preflight.jar") &&
           fs::exists("/usr/share/java/jaxb-api.jar");
}

// One print line of text records holding `text` (no CR, LF or NUL in it).
std::string PrintLine(const std::string& text) {
    std::string line;
    for (size_t at = 0; at < text.size(); at += 200) {
        const std::string piece = text.substr(at, 200);
        line += "\x04S\x02"
                "10";
        line += static_cast<char>(piece.size());
        line += piece;
    }
    return line + "\r\n";
}

// The lines of a page's text that hold something, their trailing blanks cut.
std::vector<std::string> Written(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        line.erase(line.find_last_not_of(" \f") + 1);
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> PdfNames(const fs::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec))
        if (e.path().extension() == ".pdf") names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class PdfACommandTest : public ::testing::Test {
  protected:
    // Runs the command with C: mapped to the test's drive, from the source root.
    Command Batch(const std::string& args, const std::string& env = "") {
        return RunCommand("env -u QUILLMARK_FONT -u QUILLMARK_ICC_PROFILE QUILLMARK_DRIVES=" +
                          ShellQuoted("C=" + drive.Root()) + " " + env + " " +
                          ShellQuoted(BatchCommandPath()) + " " + args);
    }

    // The generated volume and the pages only a test makes, in two volumes of
    // the same files: V002001 converted plainly, V002002 with --pdfa.
    void MakeVolumes() {
        for (const char* volume : {"V002001", "V002002"}) {
            quillmark::gen::VolumeOptions options;
            options.count = 40;
            options.seed = 24;
            options.widePct = 30;
            options.edgeCases = true;
            quillmark::gen::VolumeGenerator gen(options);
            quillmark::gen::GeneratedFile file;
            std::string known;
            while (gen.Next(file)) {
                if (!file.converted) continue;
                drive.WriteFile(std::string("KvExports/") + volume + "/" + file.name, file.bytes);
                if (file.truth.known && known.empty()) known = file.bytes;
            }
            // Hostile names, as a known report and as an unknown one.
            for (const std::string& name : {std::string("O'Brien & Sons (1).md"),
                                            std::string("caf\xE9 %s #1.md"), std::string("-n .md")})
                drive.WriteFile(std::string("KvExports/") + volume + "/" + name, known);
            // Every byte from 0x20 to 0xFF, on lines of an unknown report.
            std::string every, lines;
            for (int b = 0x20; b <= 0xFF; ++b)
                every += static_cast<char>(b);
            for (size_t at = 0; at < every.size(); at += 32)
                lines += PrintLine(every.substr(at, 32));
            lines += PrintLine(every);
            lines += PrintLine(std::string(3000, 'W')); // the longest line: A3, cut
            lines += PrintLine("end");
            drive.WriteFile(std::string("KvExports/") + volume + "/ZZ every byte.md", lines);
        }
    }

    TempDrive drive;
};

TEST_F(PdfACommandTest, EveryPageOfAVolumeIsValidPdfAWithThePlainText) {
    if (!HavePreflight()) GTEST_SKIP() << "Java or PDFBox's Preflight is missing (scripts/setup)";
    drive.MakeDir("Corvane");
    MakeVolumes();

    const Command plain =
        Batch("--report " + ShellQuoted(drive.Host("plain.jsonl")) + " 'C:\\KvExports\\V002001'");
    ASSERT_EQ(plain.status, 0) << plain.output;
    // The plain pages that could not hold all their lines, by their paths'
    // ends as the plain run's report gives them ("_PDF\\name.pdf").
    std::set<std::string> cut;
    for (const std::string& line : TextLines(drive.ReadFile("plain.jsonl"))) {
        if (line.find("\"lines_not_drawn\":") == std::string::npos ||
            line.find("\"lines_not_drawn\":0,") != std::string::npos)
            continue;
        for (size_t at = line.find("_PDF"); at != std::string::npos; at = line.find("_PDF", at + 1))
            if (const std::string path = line.substr(at, line.find('"', at) - at);
                path.ends_with(".pdf"))
                cut.insert(path);
    }
    ASSERT_FALSE(cut.empty()) << "the volume has no report longer than its page";
    const Command report = Batch("--pdfa --report " + ShellQuoted(drive.Host("report.jsonl")) +
                                 " 'C:\\KvExports\\V002002'");
    ASSERT_EQ(report.status, 0) << report.output;
    EXPECT_NE(report.output.find("(seconds), PDF/A-1b"), std::string::npos) << report.output;
    const std::string firstRecord =
        drive.ReadFile("report.jsonl").substr(0, drive.ReadFile("report.jsonl").find('\n'));
    EXPECT_EQ(firstRecord.rfind("{\"record\":\"start\",", 0), 0u) << firstRecord;
    EXPECT_NE(firstRecord.find(",\"pdf\":\"PDF/A-1b\",\"pdfa\":true"), std::string::npos)
        << firstRecord;

    int pages = 0, longer = 0;
    std::set<std::string> sizes;
    std::set<std::string> titles;
    std::set<std::string> sources;
    for (const char* suffix : {"_PDF", "_PDFUnknown"}) {
        const fs::path plainDir = drive.Host(std::string("KvExports/V002001") + suffix);
        const fs::path pdfaDir = drive.Host(std::string("KvExports/V002002") + suffix);
        const std::vector<std::string> names = PdfNames(pdfaDir);
        ASSERT_EQ(names, PdfNames(plainDir)) << suffix;
        for (const std::string& name : names) {
            SCOPED_TRACE(name);
            const std::string a = ShellQuoted((plainDir / name).string());
            const std::string b = ShellQuoted((pdfaDir / name).string());
            const Command check = RunCommand("qpdf --check " + b);
            EXPECT_EQ(check.status, 0) << check.output;
            const Command fonts = RunCommand("pdffonts " + b);
            EXPECT_NE(fonts.output.find("TrueType          WinAnsi          yes yes"),
                      std::string::npos)
                << fonts.output;
            const Command textA = RunCommand("pdftotext -layout " + a + " -");
            const Command textB = RunCommand("pdftotext -layout " + b + " -");
            if (!cut.count(suffix + std::string("\\\\") + name)) {
                EXPECT_EQ(textB.output, textA.output);
            } else {
                // The archival page holds the plain page's lines and the ones
                // it had no room for.
                const std::vector<std::string> linesA = Written(textA.output),
                                               linesB = Written(textB.output);
                EXPECT_GT(linesB.size(), linesA.size());
                EXPECT_TRUE(std::equal(linesA.begin(), linesA.end(), linesB.begin()));
                ++longer;
            }
            const Command infoA = RunCommand("pdfinfo " + a + " | grep 'Page size'");
            const Command infoB = RunCommand("pdfinfo " + b + " | grep 'Page size'");
            EXPECT_EQ(infoB.output, infoA.output);
            sizes.insert(infoB.output);
            const Command meta = RunCommand("pdfinfo -enc UTF-8 " + b);
            EXPECT_NE(meta.output.find("PDF version:     1.4"), std::string::npos) << meta.output;
            titles.insert(meta.output.substr(0, meta.output.find('\n')));
            // The page names its source: the print file's drive path, and
            // the SHA-256 of what it held.
            std::ifstream in(pdfaDir / name, std::ios::binary);
            const std::string pdf((std::istreambuf_iterator<char>(in)), {});
            const size_t from = pdf.find("<dc:source>"), to = pdf.find("</dc:source>");
            ASSERT_NE(from, std::string::npos);
            sources.insert(pdf.substr(from + 11, to - from - 11));
            const size_t derived = pdf.find("<stRef:documentID>sha256:");
            ASSERT_NE(derived, std::string::npos);
            EXPECT_EQ(pdf.find("</stRef:documentID>", derived), derived + 25 + 64);
            ++pages;
        }
    }
    EXPECT_GE(pages, 30);
    EXPECT_EQ(longer, static_cast<int>(cut.size()));
    EXPECT_FALSE(
        std::regex_search(drive.ReadFile("report.jsonl"), std::regex("\"lines_not_drawn\":[1-9]")))
        << "every archival page holds every line";
    EXPECT_EQ(sizes.size(), 2u) << "Letter and A3 pages alike";
    // The title is the PDF's name and the volume; the source the print
    // file's drive path, its Windows-1252 letters kept (0xE9 is an e acute).
    for (const std::string& title : titles)
        EXPECT_EQ(title.substr(title.size() - 14), ".pdf (V002002)") << title;
    EXPECT_TRUE(sources.count("C:\\KvExports\\V002002\\caf\xC3\xA9 %s #1.md")) << *sources.begin();
    // The digest is the print file's: the report's record says the same.
    const std::string records = drive.ReadFile("report.jsonl");
    const size_t every = records.find("ZZ every byte.md\"");
    ASSERT_NE(every, std::string::npos);
    const std::string digest = records.substr(records.find("\"sha256\":\"", every) + 10, 64);
    bool found = false;
    for (const char* suffix : {"_PDF", "_PDFUnknown"})
        for (const std::string& name :
             PdfNames(drive.Host(std::string("KvExports/V002002") + suffix))) {
            std::ifstream in(drive.Host(std::string("KvExports/V002002") + suffix + "/" + name),
                             std::ios::binary);
            const std::string pdf((std::istreambuf_iterator<char>(in)), {});
            found = found || pdf.find("sha256:" + digest) != std::string::npos;
        }
    EXPECT_TRUE(found) << "no page carries the digest of ZZ every byte.md";

    // Every archival PDF passes the validator, in one Java process.
    const Command preflight =
        RunCommand("scripts/pdfa-check " + ShellQuoted(drive.Host("KvExports/V002002_PDF")) + " " +
                   ShellQuoted(drive.Host("KvExports/V002002_PDFUnknown")));
    EXPECT_EQ(preflight.status, 0) << preflight.output;
    EXPECT_NE(preflight.output.find(std::to_string(pages) + " of " + std::to_string(pages) +
                                    " PDF files are valid PDF/A-1b"),
              std::string::npos)
        << preflight.output;
    // And the plain PDFs do not: the check finds what it is there to find.
    const Command refused = RunCommand("scripts/pdfa-check --errors 2 " +
                                       ShellQuoted(drive.Host("KvExports/V002001_PDF")));
    EXPECT_NE(refused.status, 0);
    EXPECT_NE(refused.output.find("FontFile entry is missing"), std::string::npos)
        << refused.output;
}

// Two runs of the same volume a second apart differ only in their dates and
// document IDs; the ID tells two reports apart.
TEST_F(PdfACommandTest, DocumentIdsDifferFromPageToPage) {
    drive.MakeDir("Corvane");
    MakeVolumes();
    ASSERT_EQ(Batch("--pdfa 'C:\\KvExports\\V002002'").status, 0);
    std::set<std::string> ids;
    const fs::path dir = drive.Host("KvExports/V002002_PDF");
    const std::vector<std::string> names = PdfNames(dir);
    for (const std::string& name : names) {
        std::ifstream in(dir / name, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), {});
        const size_t at = bytes.find("/ID [");
        ASSERT_NE(at, std::string::npos) << name;
        ids.insert(bytes.substr(at, 40));
    }
    EXPECT_EQ(ids.size(), names.size());
}

// --pdfa without a usable colour profile is refused before anything is
// touched, with the usage exit status and the reason.
TEST_F(PdfACommandTest, RefusedWithoutAUsableProfile) {
    drive.MakeDir("Corvane");
    MakeVolumes();
    drive.WriteFile("not-icc.icc", std::string(400, 'x'));
    struct Case {
        const char* name;
        std::string args, env, message;
    };
    std::vector<Case> cases = {
        {"named file missing", "--icc-profile " + ShellQuoted(drive.Host("none.icc")), "",
         "cannot be read"},
        {"named file no profile", "--icc-profile " + ShellQuoted(drive.Host("not-icc.icc")), "",
         "is no ICC profile"},
        {"environment names no profile", "",
         "QUILLMARK_ICC_PROFILE=" + ShellQuoted(drive.Host("not-icc.icc")),
         "QUILLMARK_ICC_PROFILE"},
        {"a font file is no profile", "--icc-profile ttfonts/22815_LCOUR.ttf", "",
         "is no ICC profile"},
        {"a FIFO named by the option", "--icc-profile " + ShellQuoted(drive.Host("fifo.icc")), "",
         "is a FIFO, not a regular file"},
        {"a FIFO named by the environment", "",
         "QUILLMARK_ICC_PROFILE=" + ShellQuoted(drive.Host("fifo.icc")),
         "is a FIFO, not a regular file (named by QUILLMARK_ICC_PROFILE)"},
    };
    ASSERT_EQ(mkfifo(drive.Host("fifo.icc").c_str(), 0600), 0);
    // Damaged copies of sRGB.icc (one was embedded as the output intent).
    const std::string profile = damaged::ReadAll("/usr/share/color/icc/sRGB.icc");
    ASSERT_FALSE(profile.empty()) << "install icc-profiles-free (scripts/setup-run)";
    for (const damaged::Case& c : damaged::ProfileCases()) {
        const std::string file = std::string(c.name) + ".icc";
        drive.WriteFile(file, damaged::Damaged(c, profile));
        cases.push_back({c.name, "--icc-profile " + ShellQuoted(drive.Host(file)), "", c.message});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Command run = Batch("--pdfa " + c.args + " 'C:\\KvExports\\V002002'", c.env);
        EXPECT_EQ(WEXITSTATUS(run.status), 2) << run.output;
        EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
        EXPECT_FALSE(drive.Exists("KvExports/V002002_PDF"));
        EXPECT_FALSE(drive.Exists("Corvane/Quillmark.log"));
    }
    // Without --pdfa the profile is not looked at.
    EXPECT_EQ(Batch("'C:\\KvExports\\V002002'", "QUILLMARK_ICC_PROFILE=/nonexistent").status, 0);
}

} // namespace
