// The print-file reader on bytes alone: no drive, no run, no log. Each case
// is a print file made by the generator, which also says what a correct
// reading keeps (its truth): header fields, output base, lines, and where
// the reading stops.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decode/CMData.h"
#include "engine/PrintFile.h"
#include "generator/PrintFileGen.h"

using quillmark::gen::BodyLine;
using quillmark::gen::BuildReport;
using quillmark::gen::Report;
using quillmark::gen::ReportSpec;

namespace {

// The .mdf text a correct reading makes of a report named `base`.
std::string TextOf(const quillmark::gen::ReportTruth& truth, const std::string& base) {
    if (truth.lines.empty()) return "";
    std::string text = truth.headerText + base + "\n";
    for (const auto& line : truth.lines)
        text += line + "\n";
    return text;
}

ReportSpec Numbered(int bodyLines) {
    ReportSpec shape;
    for (int i = 0; i < bodyLines; ++i)
        shape.body.emplace_back("RESULT LINE " + std::to_string(i + 1) + "   NORMAL RANGE");
    return shape;
}

enum Stop { AT_THE_END, AT_AN_EMPTY_LINE, BEFORE_A_NUL };

struct Case {
    const char* name;
    ReportSpec shape;
    bool needsPdf;
    Stop stop = AT_THE_END;
    std::string base = "?"; // the output base where the fields are cut; "?": the truth's
};

std::vector<Case> Cases() {
    std::vector<Case> cases;
    cases.push_back({"known", Numbered(3), true});
    ReportSpec unknownShort = Numbered(1);
    unknownShort.withHeader = false;
    cases.push_back({"unknown, five lines", unknownShort, false});
    ReportSpec unknownLong = Numbered(6);
    unknownLong.withHeader = false;
    cases.push_back({"unknown, six lines", unknownLong, true});
    ReportSpec noUser = Numbered(3);
    noUser.header.hasRunUser = false;
    cases.push_back({"no run user", noUser, true});
    ReportSpec emptyLine = Numbered(20);
    emptyLine.emptyLineAfter = 10;
    cases.push_back({"an empty line ends it", emptyLine, true, AT_AN_EMPTY_LINE});
    ReportSpec firstEmpty = Numbered(3);
    firstEmpty.emptyLineAfter = 0;
    cases.push_back({"its first line empty", firstEmpty, false, AT_AN_EMPTY_LINE});
    ReportSpec nul = Numbered(8);
    nul.nulInLine = 6;
    cases.push_back({"a NUL byte", nul, true, BEFORE_A_NUL});
    ReportSpec noCrLf = Numbered(2);
    noCrLf.noFinalCrLf = true;
    cases.push_back({"no CR LF after the last line", noCrLf, true});
    ReportSpec cut = Numbered(1);
    cut.header.runUser = std::string(40, 'U');
    cut.header.runTime = std::string(40, '9');
    cut.header.token = std::string(137, 'T') + ".R.";
    cases.push_back({"header values longer than their fields", cut, true, AT_THE_END,
                     std::string(31, 'U') + "_" + std::string(127, 'T') + "_2017_06_15_" +
                         std::string(31, '9') + "_001"});
    return cases;
}

// The bytes up to and including the `lines`th raw line (its CR LF too).
std::string FirstLines(const std::string& bytes, size_t lines) {
    size_t pos = 0;
    for (size_t i = 0; i < lines; ++i)
        pos = bytes.find("\r\n", pos) + 2;
    return bytes.substr(0, pos);
}

} // namespace

TEST(ReadPrintFile, ReadsWhatTheGeneratorSaysIsThere) {
    PrintFileBuffers buffers; // one pair for every case, as a reading thread has
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        const Report r = BuildReport(c.shape);
        const PrintFile file = ReadPrintFile(r.bytes, buffers);
        EXPECT_EQ(IsKnown(file), r.truth.known);
        EXPECT_EQ(NeedsPdf(file), c.needsPdf);
        const std::string base = c.base == "?" ? r.truth.outputBase : c.base;
        EXPECT_EQ(std::string(file.Header.OutputBase), base);
        EXPECT_EQ(std::string(file.Header.RunDate), r.truth.runDate.substr(0, 31));
        EXPECT_EQ(std::string(file.Header.RunTime), r.truth.runTime.substr(0, 31));
        EXPECT_EQ(std::string(file.Header.RunUser), r.truth.runUser.substr(0, 31));
        EXPECT_EQ(std::string(file.Header.ReportToken), r.truth.token.substr(0, 127));
        EXPECT_EQ(file.Text, TextOf(r.truth, base));
        EXPECT_EQ(file.LineCount, static_cast<int32_t>(r.truth.lines.size()));
        EXPECT_TRUE(file.Warnings.empty());
        // The file as loaded, and as far as it was read (the last line given
        // its CR LF where it had none).
        EXPECT_EQ(LoadedBytes(file), r.bytes);
        const size_t kept = r.truth.lines.size();
        const std::string read = c.stop == AT_AN_EMPTY_LINE ? FirstLines(r.bytes, kept + 1)
                                 : c.stop == BEFORE_A_NUL   ? FirstLines(r.bytes, kept)
                                 : c.shape.noFinalCrLf      ? r.bytes + "\r\n"
                                                            : r.bytes;
        EXPECT_EQ(ReadBytes(file), read);
    }
}

// Every reading thread has its own buffers; a file read after another keeps
// nothing of it.
TEST(ReadPrintFile, KeepsNothingOfTheFileBefore) {
    PrintFileBuffers buffers;
    const Report known = BuildReport(Numbered(30));
    ReportSpec shortShape = Numbered(1);
    shortShape.withHeader = false;
    const Report shortOne = BuildReport(shortShape);
    ReadPrintFile(known.bytes, buffers);
    const PrintFile after = ReadPrintFile(shortOne.bytes, buffers);
    const PrintFile alone = ReadPrintFile(shortOne.bytes);
    EXPECT_EQ(after.Text, alone.Text);
    EXPECT_EQ(after.Text, TextOf(shortOne.truth, ""));
    EXPECT_EQ(std::string(after.Header.OutputBase), "");
    EXPECT_EQ(after.LongestLine, alone.LongestLine);
}

// The two longest lines are measured without trailing blanks; they choose
// the page's format.
TEST(ReadPrintFile, MeasuresTheTwoLongestLinesWithoutTrailingBlanks) {
    struct Width {
        std::vector<std::string> body;
        int32_t longest, nextLongest;
    };
    const std::string wide(90, 'W');
    const Width widths[] = {
        {{wide + std::string(10, ' '), "SHORT", wide}, 90, 90},
        {{wide, std::string(85, 'N') + "     "}, 90, 85},
    };
    for (const Width& w : widths) {
        ReportSpec shape;
        for (const auto& line : w.body)
            shape.body.emplace_back(line);
        const PrintFile file = ReadPrintFile(BuildReport(shape).bytes);
        EXPECT_EQ(file.LongestLine, w.longest) << w.body[0];
        EXPECT_EQ(file.NextLongestLine, w.nextLongest) << w.body[0];
    }
}

// What the buffers cut is said, not lost silently: a raw line beyond the
// 4095-byte line buffer, and reformatted text beyond the 1 MiB text buffer.
TEST(ReadPrintFile, SaysWhereABufferCutTheReport) {
    std::string longText;
    for (int i = 0; longText.size() < 6000; ++i)
        longText += "COLUMN" + std::to_string(i) + " ";
    ReportSpec longLine;
    longLine.body = {BodyLine(longText), BodyLine("AFTER THE LONG LINE")};
    const Report r = BuildReport(longLine);
    const PrintFile file = ReadPrintFile(r.bytes);
    ASSERT_EQ(file.Warnings.size(), 1u);
    EXPECT_EQ(file.Warnings[0].rfind("Warning, line 5 cut to 4095 of its ", 0), 0u)
        << file.Warnings[0];
    EXPECT_EQ(file.LineCount, 6);

    ReportSpec tooMuch;
    for (int i = 0; i < 300; ++i) // each line decodes to 4000 characters
        tooMuch.body.emplace_back("ROW " + std::to_string(i), 4000);
    const PrintFile big = ReadPrintFile(BuildReport(tooMuch).bytes);
    ASSERT_EQ(big.Warnings.size(), 1u);
    EXPECT_EQ(big.Warnings[0], "Warning, reformatted text too long, report cut after line " +
                                   std::to_string(big.LineCount) + "?");
    EXPECT_LE(big.Text.size() + 1, PrintFileBuffers::kBufferSize);
    EXPECT_EQ(big.Text.back(), '\n');
}

TEST(ReadPrintFile, AnEmptyFileIsAnUnknownReportWithoutLines) {
    const PrintFile file = ReadPrintFile(std::string());
    EXPECT_FALSE(IsKnown(file));
    EXPECT_FALSE(NeedsPdf(file));
    EXPECT_EQ(file.LineCount, 0);
    EXPECT_EQ(file.Text, "");
    EXPECT_EQ(LoadedBytes(file), "");
}
