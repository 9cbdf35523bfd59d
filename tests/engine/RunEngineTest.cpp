// The run engine end to end: real volumes in a temporary directory that drive
// C: maps to, a recording view in place of the window, and the bytes of what
// lands (PDFs read back with qpdf and pdftotext, .mdf text, the CSV index, the
// unknown copies and the run log).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "decode/CMData.h"
#include "generator/PrintFileGen.h"
#include "engine/OutputNaming.h"
#include "engine/HeaderText.h"
#include "engine/PrintFile.h"
#include "engine/ProcessObjects.h"
#include "engine/RunEngine.h"
#include "engine/Volumes.h"
#include "support/RunCommand.h"
#include "support/RunFixture.h"
#include "support/SwitchView.h"
#include "support/TempDrive.h"
#include "support/TestEnv.h"
#include "support/TextAndNames.h"

namespace fs = std::filesystem;
using namespace quillmark::gen;

namespace {

// ---- Reading what landed ----

std::string Quoted(const std::string& path) {
    return "'" + path + "'";
}

std::string PdfText(const std::string& hostPath) {
    return RunCommand("pdftotext -layout " + Quoted(hostPath) + " -").output;
}

// ---- A view (and sink) that records what the engine reports ----

class RecordingView : public RunView, public RunSink, public RunSwitches {
  public:
    // What the operator has set up: the window's defaults unless a test
    // changes them, and whether the limit box holds an integer.
    RecordingView() {
        limit = true;
        mdfSave = false;
        createCsv = false;
    }
    bool limitIsInteger = true;

    // What the engine reported.
    std::vector<std::string> statuses;
    std::vector<int32_t> positions;
    int32_t progressMax = -1;
    int32_t known = -1;
    int32_t unknown = -1;
    int32_t maxFiles = -1;
    int32_t maxLineLength = -1;
    std::vector<std::string> runEvents; // "started", "ended"
    int messageCalls = 0;
    int limitReads = 0;

    bool LimitWanted(int32_t& value) override {
        ++limitReads;
        value = limitValue;
        return limitIsInteger;
    }

    void VolumeSized(int32_t expectedFiles) override { maxFiles = expectedFiles; }
    void RunStarted(int32_t expectedFiles) override {
        progressMax = expectedFiles;
        runEvents.push_back("started");
    }
    void Progress(int32_t processed, int32_t knownCount, int32_t unknownCount) override {
        positions.push_back(processed);
        known = knownCount;
        unknown = unknownCount;
        if (onPosition) onPosition(processed);
    }
    std::function<void(int32_t)> onPosition; // for changes made between two files
    void StatusChanged(const std::string& text) override { statuses.push_back(text); }
    void RunEnded(const RunResult& result, const RunState& state) override {
        maxLineLength = state.RunLongestLine;
        unknown = state.UnknownCount;
        runEvents.push_back("ended");
    }
    void HandleInput() override {
        ++messageCalls;
        if (onInput) onInput();
    }
    std::function<void()> onInput; // runs where the window would handle input
    std::vector<FiledPrintFile> filed;
    void FileFiled(const FiledPrintFile& report) override { filed.push_back(report); }
    bool recordsDeletions = false;
    std::vector<std::pair<std::string, std::string>> deleted; // path, bytes
    bool RecordsDeletions() const override { return recordsDeletions; }
    void FileDeleted(const DeletedFile& file) override {
        deleted.emplace_back(file.Path, std::string(file.Bytes));
    }

    bool SawStatus(const std::string& text) const {
        return std::find(statuses.begin(), statuses.end(), text) != statuses.end();
    }
};

// ---- Fixture: a working directory, a run log and one volume ----

constexpr const char* kVolume = "KvExports/V009099"; // volume 9099: 17 files expected
constexpr const char* kMdDir = "C:\\KvExports\\V009099";
constexpr const char* kPdfDir = "C:\\KvExports\\V009099_PDF";
constexpr const char* kUnknownDir = "C:\\KvExports\\V009099_PDFUnknown";
constexpr const char* kCsvIndex = "KvExports/V9099_vellum.csv";
const std::string kBase = "OPER1_LAB_R_2017_06_15_1432_001"; // the generator's default header

class RunEngineTest : public RunDriveTest {
  protected:
    void SetUp() override {
        RunDriveTest::SetUp();
        drive.MakeDir(kVolume);
        view.mdDir = kMdDir;
    }

    void Put(const std::string& name, const std::string& bytes) {
        drive.WriteFile(std::string(kVolume) + "/" + name, bytes);
    }
    std::string Pdf(const std::string& name) const {
        return drive.Host(std::string(kVolume) + "_PDF/" + name);
    }
    std::string Unknown(const std::string& name) const {
        return drive.Host(std::string(kVolume) + "_PDFUnknown/" + name);
    }
    std::set<std::string> PdfDirEntries() const { return DirectoryNames(Pdf("")); }
    std::set<std::string> UnknownDirEntries() const { return DirectoryNames(Unknown("")); }

    // The messages of the run log, without their time stamps.
    std::vector<std::string> LogMessages() const {
        std::vector<std::string> messages;
        for (const std::string& line : TextLines(drive.ReadFile("Corvane/Quillmark.log"))) {
            // "yyyy/mm/dd::hh:mm:ss: message"
            if (line.size() >= 22 && line.compare(20, 2, ": ") == 0)
                messages.push_back(line.substr(22));
            else
                messages.push_back(line);
        }
        return messages;
    }
    bool Logged(const std::string& message) const {
        auto m = LogMessages();
        return std::find(m.begin(), m.end(), message) != m.end();
    }

    RunOutcome Run() {
        RunEngine engine(view);
        engine.AttachSink(&view);
        outcome = engine.RunBatch(view.Settings()).Outcome;
        runId = engine.RunId();
        processed = engine.Processed();
        errors = engine.Errors();
        state = engine.State();
        return outcome;
    }

    RecordingView view;
    RunOutcome outcome = RUN_NOT_STARTED;
    std::string runId; // of the latest Run: "<process>-<run of the process>"
    int32_t processed = -1;
    int32_t errors = -1;
    RunState state;
};

// A report without a header: never nameable, so always unknown.
Report HeaderlessReport(int lines) {
    ReportSpec shape;
    shape.withHeader = false;
    for (int i = 0; i < lines; ++i)
        shape.body.emplace_back("UNKNOWN REPORT LINE " + std::to_string(i + 1));
    return BuildReport(shape);
}

// The reformatted text a report yields: header text and output base, then
// every kept line, each ended by LF.
std::string MdfText(const ReportTruth& truth) {
    if (truth.lines.empty()) return "";
    std::string text = truth.headerText + truth.outputBase + "\n";
    for (const auto& line : truth.lines)
        text += line + "\n";
    return text;
}

// The print file as far as the conversion reads it: every raw line up to and
// including the one that ended the report (an empty line), each with CR LF.
std::string ReadPart(const std::string& bytes, size_t lines) {
    size_t pos = 0;
    for (size_t i = 0; i < lines; ++i) {
        size_t end = bytes.find("\r\n", pos);
        if (end == std::string::npos) return bytes.substr(0) + "\r\n";
        pos = end + 2;
    }
    return bytes.substr(0, pos);
}

} // namespace

// ---- Pure helpers ----

TEST(TrimmedLength, TrimsTrailingBlanksNoFurtherThanTheFloor) {
    struct Case {
        const char* text;
        int32_t floor;
        int32_t expected;
    } cases[] = {
        {"ABC", 0, 3},   {"ABC   ", 0, 3}, {"ABC   ", 4, 4}, {"ABC   ", 6, 6},  {"AB", 5, 5},
        {"     ", 0, 0}, {"A B  ", 0, 3},  {"", 0, 0},       {"\tX \t ", 0, 4}, // only blanks are
                                                                                // trailing; a tab
                                                                                // counts
    };
    for (const auto& c : cases)
        EXPECT_EQ(TrimmedLength(c.text, c.floor), c.expected)
            << "'" << c.text << "' floor " << c.floor;
}

TEST(TakeReportToken, TakesFromTheNearestCommaThroughTheMarkersR) {
    struct Case {
        std::string text;
        std::string expected;
    } cases[] = {
        {"RUN USER: OPER1 ~G2,LAB.R.,;", "LAB.R."},
        {"A,B,LAB.CUM.R.,;", "LAB.CUM.R."},
        {",.R.,;", ".R."},
        {"no comma LAB.R.,;", ""},               // nothing to take the token from
        {"X,\r\nMIC.R.,;", "\r\nMIC.R."},        // the nearest comma may lie on an earlier line
        {",LAB.R.,; later ,RAD.R.,;", "LAB.R."}, // the first marker counts
    };
    for (const auto& c : cases) {
        const char* marker = std::strstr(c.text.c_str(), ".R.,;");
        ASSERT_NE(marker, nullptr);
        char token[PrintHeader::kTokenSize];
        std::memset(token, 'x', sizeof token);
        TakeReportToken(c.text.c_str(), marker, token, sizeof token);
        EXPECT_EQ(std::string(token), c.expected) << c.text;
    }
}

TEST(TakeReportToken, CutsALongTokenToTheField) {
    const std::string text = "," + std::string(300, 'T') + ".R.,;";
    char token[PrintHeader::kTokenSize];
    TakeReportToken(text.c_str(), text.c_str() + 301, token, sizeof token);
    EXPECT_EQ(std::string(token), std::string(127, 'T'));
}

TEST(VolumeTable, ExpectedCounts) {
    EXPECT_EQ(ExpectedFilesOf(1001), 561992);
    EXPECT_EQ(ExpectedFilesOf(2001), 510309);
    EXPECT_EQ(ExpectedFilesOf(2046), 3742);
    EXPECT_EQ(ExpectedFilesOf(9099), 17);
    EXPECT_EQ(ExpectedFilesOf(3000), 0);
    EXPECT_EQ(ExpectedFilesOf(0), 0); // the end row is no volume
}

// ---- Known reports ----

TEST_F(RunEngineTest, KnownReportsGetNumberedPdfsMdfTextAndCsvLines) {
    QUILLMARK_NEEDS_PDF_TOOLS();
    view.mdfSave = true;
    view.createCsv = true;
    // Three reports with the same header and one with another user.
    std::map<std::string, Report> reports;
    for (const char* name : {"a", "b", "c"})
        reports[name] = KnownReport({"BODY OF REPORT " + std::string(name), "SECOND LINE"});
    ReportHeader other;
    other.runUser = "CLK7";
    other.runDate = "01/02/98";
    other.runTime = "0905";
    other.page = "12";
    reports["d"] = KnownReport({"BODY OF REPORT d"}, other);
    for (const auto& [name, r] : reports)
        Put(name + ".md", r.bytes);

    EXPECT_EQ(Run(), RUN_COMPLETED);
    EXPECT_EQ(processed, 4);
    EXPECT_EQ(state.KnownCount, 4);
    EXPECT_EQ(state.UnknownCount, 0);

    const std::string otherBase = "CLK7_LAB_R_1998_02_01_0905_012";
    EXPECT_EQ(PdfDirEntries(),
              (std::set<std::string>{kBase + ".pdf", kBase + "_2.pdf", kBase + "_3.pdf",
                                     otherBase + ".pdf", "a.mdf", "b.mdf", "c.mdf", "d.mdf"}));
    EXPECT_FALSE(fs::exists(Unknown("")));

    // The CSV index pairs each input with its own PDF, one CR LF line each.
    const std::string csv = drive.ReadFile(kCsvIndex);
    std::map<std::string, std::string> pdfOf;
    size_t pos = 0;
    while (pos < csv.size()) {
        size_t end = csv.find("\r\n", pos);
        ASSERT_NE(end, std::string::npos) << "every line ends with CR LF";
        std::string line = csv.substr(pos, end - pos);
        ASSERT_EQ(line.find('\n'), std::string::npos);
        size_t bar = line.find('|');
        ASSERT_NE(bar, std::string::npos) << line;
        pdfOf[line.substr(0, bar)] = line.substr(bar + 1);
        pos = end + 2;
    }
    ASSERT_EQ(pdfOf.size(), 4u) << csv;
    std::set<std::string> pdfs;
    for (const auto& [name, r] : reports) {
        const std::string input = std::string(kMdDir) + "\\" + name + ".md";
        ASSERT_TRUE(pdfOf.count(input)) << input;
        const std::string pdfPath = pdfOf[input];
        ASSERT_EQ(pdfPath.rfind(std::string(kPdfDir) + "\\", 0), 0u) << pdfPath;
        const std::string pdfName = pdfPath.substr(std::strlen(kPdfDir) + 1);
        pdfs.insert(pdfName);
        EXPECT_EQ(pdfName.rfind(r.truth.outputBase, 0), 0u) << pdfName;

        const std::string host = Pdf(pdfName);
        EXPECT_TRUE(PdfIsSound(host)) << pdfName;
        const std::string text = PdfText(host);
        EXPECT_NE(text.find("BODY OF REPORT " + name), std::string::npos) << pdfName << text;
        EXPECT_NE(text.find(r.truth.outputBase), std::string::npos) << "header line drawn";

        EXPECT_EQ(ReadHost(Pdf(name + ".mdf")), MdfText(r.truth)) << name;
    }
    EXPECT_EQ(pdfs.size(), 4u);
}

TEST_F(RunEngineTest, ShiftOutHeaderTextStartsTheMdfText) {
    view.mdfSave = true;
    ReportSpec shape;
    shape.shiftOut = ShiftOut{"AB", "123", std::string("\x1f\xa0", 2), ""};
    shape.body.emplace_back("RESULT LINE");
    const Report r = BuildReport(shape);
    Put("so.md", r.bytes);

    Run();
    const std::string mdf = ReadHost(Pdf("so.mdf"));
    EXPECT_EQ(mdf, MdfText(r.truth));
    EXPECT_EQ(mdf.rfind("MD:SO:AB,123:MKey=0x1FA0:" + kBase + "\n", 0), 0u) << mdf;
    EXPECT_TRUE(fs::exists(Pdf(kBase + ".pdf")));
}

TEST_F(RunEngineTest, WithoutSaveMdfAndCsvOnlyThePdfLands) {
    Put("a.md", KnownReport({"ONE"}).bytes);
    Run();
    EXPECT_EQ(PdfDirEntries(), (std::set<std::string>{kBase + ".pdf"}));
    EXPECT_FALSE(drive.Exists(kCsvIndex));
    // The statistics still name the .mdf path the report would have had.
    EXPECT_EQ(state.RunLongestLineFile, std::string(kPdfDir) + "\\a.mdf");
    EXPECT_EQ(state.RunMostLinesFile, std::string(kPdfDir) + "\\a.mdf");
}

// ---- Unknown reports ----

TEST_F(RunEngineTest, UnknownReportsGetCopiesAndAPdfFromSixLinesOn) {
    QUILLMARK_NEEDS_PDF_TOOLS();
    view.createCsv = true;
    const Report five = HeaderlessReport(5);
    const Report six = HeaderlessReport(6);
    Put("five.md", five.bytes);
    Put("six.md", six.bytes);

    Run();
    EXPECT_EQ(state.UnknownCount, 2);
    EXPECT_EQ(state.KnownCount, 0);
    EXPECT_EQ(UnknownDirEntries(),
              (std::set<std::string>{"five.md", "five.mdf", "six.md", "six.mdf", "six.pdf"}));
    EXPECT_EQ(ReadHost(Unknown("five.md")), five.bytes);
    EXPECT_EQ(ReadHost(Unknown("six.md")), six.bytes);
    // No output base: the first line of the text is empty.
    EXPECT_EQ(ReadHost(Unknown("five.mdf")), MdfText(five.truth));
    EXPECT_EQ(ReadHost(Unknown("five.mdf")).substr(0, 1), "\n");
    EXPECT_TRUE(PdfIsSound(Unknown("six.pdf")));
    EXPECT_NE(PdfText(Unknown("six.pdf")).find("UNKNOWN REPORT LINE 6"), std::string::npos);

    // Unknown reports are neither indexed nor part of the run statistics.
    EXPECT_EQ(drive.ReadFile(kCsvIndex), "");
    EXPECT_EQ(state.RunLongestLine, 0);
    EXPECT_EQ(state.RunMostLines, 0);
    EXPECT_EQ(state.RunLongestLineFile, "");
    EXPECT_EQ(view.maxLineLength, 0);
    EXPECT_TRUE(PdfDirEntries().empty());
}

TEST_F(RunEngineTest, MissingHeaderPiecesMakeAReportUnknown) {
    struct Case {
        const char* name;
        void (*change)(ReportHeader&);
        bool known;
    } cases[] = {
        {"nodate", [](ReportHeader& h) { h.hasRunDate = false; }, false},
        {"nouser", [](ReportHeader& h) { h.hasRunUser = false; }, false},
        {"notoken", [](ReportHeader& h) { h.hasToken = false; }, false},
        {"emptyuser", [](ReportHeader& h) { h.runUser = " X"; },
         false}, // two blanks after the label
        {"notime", [](ReportHeader& h) { h.hasRunTime = false; }, true},
        {"nopage", [](ReportHeader& h) { h.hasPage = false; }, true},
        {"textmarker", [](ReportHeader& h) { h.tokenInText = true; }, true},
    };
    std::map<std::string, Report> reports;
    for (const auto& c : cases) {
        ReportHeader h;
        c.change(h);
        reports[c.name] = KnownReport({std::string("REPORT ") + c.name}, h);
        Put(std::string(c.name) + ".md", reports[c.name].bytes);
    }
    Run();
    for (const auto& c : cases) {
        const bool inUnknown = fs::exists(Unknown(std::string(c.name) + ".md"));
        EXPECT_EQ(inUnknown, !c.known) << c.name;
    }
    EXPECT_EQ(state.KnownCount, 3);
    EXPECT_EQ(state.UnknownCount, 4);
    // A missing time gives 0000, a missing page 000.
    EXPECT_TRUE(fs::exists(Pdf("OPER1_LAB_R_2017_06_15_0000_001.pdf")));
    EXPECT_TRUE(fs::exists(Pdf("OPER1_LAB_R_2017_06_15_1432_000.pdf")));
    EXPECT_TRUE(fs::exists(Pdf(kBase + ".pdf")));
}

// ---- Where a report ends ----

TEST_F(RunEngineTest, AnEmptyLineEndsTheReport) {
    view.mdfSave = true;
    ReportSpec known;
    known.body = {BodyLine("KEPT LINE"), BodyLine("LOST LINE")};
    known.emptyLineAfter = 5; // after four header lines and the first body line
    const Report k = BuildReport(known);
    ReportSpec unknown = known;
    unknown.withHeader = false;
    unknown.body = {BodyLine("U1"), BodyLine("U2"), BodyLine("U3")};
    unknown.emptyLineAfter = 2;
    const Report u = BuildReport(unknown);
    ReportSpec first = unknown;
    first.emptyLineAfter = 0;
    const Report f = BuildReport(first);
    Put("k.md", k.bytes);
    Put("u.md", u.bytes);
    Put("f.md", f.bytes);

    Run();
    const std::string mdf = ReadHost(Pdf("k.mdf"));
    EXPECT_EQ(mdf, MdfText(k.truth));
    EXPECT_NE(mdf.find("KEPT LINE"), std::string::npos);
    EXPECT_EQ(mdf.find("LOST LINE"), std::string::npos);
    EXPECT_EQ(PdfText(Pdf(kBase + ".pdf")).find("LOST LINE"), std::string::npos);
    EXPECT_EQ(state.RunMostLines, 5);

    // The unknown copy holds the lines read, the empty one included.
    EXPECT_EQ(ReadHost(Unknown("u.md")), ReadPart(u.bytes, 3));
    EXPECT_EQ(ReadHost(Unknown("u.mdf")), MdfText(u.truth));
    // An empty first line: empty text, a copy holding that line, no PDF.
    EXPECT_EQ(ReadHost(Unknown("f.md")), "\r\n");
    EXPECT_EQ(ReadHost(Unknown("f.mdf")), "");
    EXPECT_FALSE(fs::exists(Unknown("f.pdf")));
    EXPECT_EQ(state.UnknownCount, 2);
}

TEST_F(RunEngineTest, ANulByteEndsTheTextAtItsLine) {
    view.mdfSave = true;
    // Known: the NUL sits in the first body line; the header lies before it.
    ReportSpec known;
    known.body = {BodyLine("FIRST BODY"), BodyLine("AFTER NUL")};
    known.nulInLine = 4;
    const Report k = BuildReport(known);
    // Unknown: seven lines, the NUL in the sixth, so only five are converted
    // and no PDF is made.
    ReportSpec unknown;
    unknown.withHeader = false;
    for (int i = 0; i < 7; ++i)
        unknown.body.emplace_back("LINE " + std::to_string(i + 1));
    unknown.nulInLine = 5;
    const Report u = BuildReport(unknown);
    // A NUL before "RUN USER: " hides the rest of the header.
    ReportSpec hidden;
    hidden.body = {BodyLine("BODY")};
    hidden.nulInLine = 1;
    const Report h = BuildReport(hidden);
    Put("k.md", k.bytes);
    Put("u.md", u.bytes);
    Put("h.md", h.bytes);

    Run();
    EXPECT_EQ(ReadHost(Pdf("k.mdf")), MdfText(k.truth));
    EXPECT_EQ(ReadHost(Pdf("k.mdf")).find("FIRST BODY"), std::string::npos);
    EXPECT_EQ(state.RunMostLines, 4);
    EXPECT_EQ(ReadHost(Unknown("u.md")), ReadPart(u.bytes, 5));
    EXPECT_EQ(ReadHost(Unknown("u.mdf")), MdfText(u.truth));
    EXPECT_FALSE(fs::exists(Unknown("u.pdf")));
    EXPECT_EQ(ReadHost(Unknown("h.md")), ReadPart(h.bytes, 1));
    EXPECT_EQ(state.KnownCount, 1);
    EXPECT_EQ(state.UnknownCount, 2);
}

TEST_F(RunEngineTest, ALastLineWithoutCrLfIsConverted) {
    QUILLMARK_NEEDS_PDF_TOOLS();
    view.mdfSave = true;
    ReportSpec known;
    known.body = {BodyLine("LAST LINE")};
    known.noFinalCrLf = true;
    const Report k = BuildReport(known);
    ReportSpec unknown = known;
    unknown.withHeader = false;
    unknown.body = {BodyLine("ONLY LINE")};
    const Report u = BuildReport(unknown);
    ASSERT_NE(k.bytes.substr(k.bytes.size() - 2), "\r\n");
    Put("k.md", k.bytes);
    Put("u.md", u.bytes);

    Run();
    EXPECT_EQ(ReadHost(Pdf("k.mdf")), MdfText(k.truth));
    EXPECT_NE(PdfText(Pdf(kBase + ".pdf")).find("LAST LINE"), std::string::npos);
    EXPECT_EQ(ReadHost(Unknown("u.md")), u.bytes + "\r\n");
    EXPECT_EQ(ReadHost(Unknown("u.mdf")), MdfText(u.truth));
}

// ---- Line lengths ----

TEST_F(RunEngineTest, LineLengthsCountWithoutTrailingBlanks) {
    QUILLMARK_NEEDS_PDF_TOOLS();
    view.mdfSave = true;
    // The header lines are 80 wide; two body lines of 90 characters (one
    // padded with blanks to 100) tie for the longest.
    const std::string wide(90, 'W');
    const Report r = KnownReport({wide + std::string(10, ' '), "SHORT", wide});
    Put("a.md", r.bytes);
    Run();
    EXPECT_EQ(state.RunLongestLine, 90);
    EXPECT_EQ(view.maxLineLength, 90);
    EXPECT_EQ(state.RunMostLines, 7);
    // The blanks stay in the text.
    EXPECT_NE(ReadHost(Pdf("a.mdf")).find(wide + std::string(10, ' ') + "\n"), std::string::npos);
    // Wider than 80: an A3 landscape page.
    const Command info = RunCommand("pdfinfo " + Quoted(Pdf(kBase + ".pdf")));
    EXPECT_NE(info.output.find("1190.55 x 841.89"), std::string::npos) << info.output;
}

// ---- The run: volume, limit, what is taken, what the view sees ----

TEST_F(RunEngineTest, ProgressCountersCursorAndStatusGoThroughTheView) {
    Put("k.md", KnownReport({"BODY"}).bytes);
    Put("u1.md", HeaderlessReport(1).bytes);
    Put("u2.md", HeaderlessReport(2).bytes);

    EXPECT_EQ(Run(), RUN_COMPLETED);
    EXPECT_EQ(view.maxFiles, 17);
    EXPECT_EQ(view.progressMax, 17);
    EXPECT_EQ(view.positions, (std::vector<int32_t>{0, 1, 2, 3}));
    EXPECT_EQ(view.known, 1);
    EXPECT_EQ(view.unknown, 2);
    EXPECT_EQ(view.maxLineLength, 80);
    EXPECT_EQ(view.runEvents, (std::vector<std::string>{"started", "ended"}));
    EXPECT_GE(view.messageCalls, 4) << "messages pass after every file";
    ASSERT_FALSE(view.statuses.empty());
    const std::string& last = view.statuses.back();
    EXPECT_EQ(last.rfind("Files processed: 3, Elapsed time: ", 0), 0u) << last;
    EXPECT_EQ(last.substr(last.size() - 10), " (seconds)") << last;
}

TEST_F(RunEngineTest, LimitAndExpectedCount) {
    struct Case {
        const char* what;
        bool limit;
        int32_t value;
        int32_t processed;
        int32_t progressMax;
    } cases[] = {
        {"limit below the expected count", true, 3, 3, 3},
        {"a limit of 0 still converts one file", true, 0, 1, 0},
        {"a negative limit too", true, -5, 1, -5},
        {"limit above the expected count", true, 1000, 20, 17},
        {"no limit", false, 3, 20, 17},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDrive fresh; // each case on its own volume
        fresh.MakeDir("Corvane");
        ASSERT_EQ(Log.SetPath("C:\\Corvane\\Quillmark.log"), 0);
        for (int i = 0; i < 20; ++i)
            fresh.WriteFile(std::string(kVolume) + "/r" + std::to_string(i) + ".md",
                            HeaderlessReport(1).bytes);
        RecordingView v;
        v.mdDir = kMdDir;
        v.limit = c.limit;
        v.limitValue = c.value;
        RunEngine engine(v);
        EXPECT_EQ(engine.RunBatch(v.Settings()).Outcome, RUN_COMPLETED);
        EXPECT_EQ(engine.Processed(), c.processed);
        EXPECT_EQ(engine.State().UnknownCount, c.processed);
        EXPECT_EQ(v.maxFiles, 17);
        EXPECT_EQ(v.progressMax, c.progressMax);
        EXPECT_EQ(v.limitReads, c.limit ? 1 : 0);
        EXPECT_EQ(engine.Result().Outcome, RUN_COMPLETED);
    }
}

TEST_F(RunEngineTest, OnlyFilesEndingInDotMdAreTaken) {
    Put("a.b.md", HeaderlessReport(1).bytes);
    Put("plain.md", HeaderlessReport(1).bytes);
    Put("upper.MD", HeaderlessReport(1).bytes);
    Put("backup.md.bak", HeaderlessReport(1).bytes);
    Put("notes.txt", "x");
    Put("noext", "x");
    Put("sub/inner.md", HeaderlessReport(1).bytes);
    drive.MakeDir(std::string(kVolume) + "/dir.md");

    Run();
    EXPECT_EQ(processed, 2);
    EXPECT_EQ(state.UnknownCount, 2);
    EXPECT_EQ(UnknownDirEntries(),
              (std::set<std::string>{"a.b.md", "a.b.mdf", "plain.md", "plain.mdf"}));
}

TEST_F(RunEngineTest, VolumeOfTheInputDirectory) {
    // Not in the table: a warning and nothing converted. The log tells a
    // volume the table does not know from a directory without print files;
    // the window's status text is the same for both.
    drive.MakeDir("KvExports/V003000");
    drive.WriteFile("KvExports/V003000/a.md", KnownReport({"X"}).bytes);
    drive.MakeDir("KvExports/V003001/sub.md");
    drive.WriteFile("KvExports/V003001/a.txt", "x");
    const struct {
        const char* dir;
        const char* warning;
    } outside[] = {
        {"C:\\KvExports\\V003000",
         "Warning, volume 3000 is not in the volume table: no files are expected, nothing "
         "converted."},
        {"C:\\KvExports\\V003001", "Warning, no *.md files found in input directory."},
    };
    for (const auto& c : outside) {
        SCOPED_TRACE(c.dir);
        const size_t logged = drive.Exists("Corvane/Quillmark.log") ? LogMessages().size() : 0;
        view.statuses.clear();
        view.mdDir = c.dir;
        EXPECT_EQ(Run(), RUN_NO_EXPECTED_FILES);
        EXPECT_EQ(view.maxFiles, 0);
        EXPECT_EQ(processed, 0);
        EXPECT_EQ(view.statuses,
                  (std::vector<std::string>{"Warning, no *.md files found in the input dircory?"}));
        const std::vector<std::string> all = LogMessages();
        EXPECT_EQ(
            std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(logged), all.end()),
            (std::vector<std::string>{
                std::string("Begin Processing: ") + c.dir,
                "Run " + runId + ", process " + std::to_string(getpid()),
                c.warning,
                "Run " + runId + " ended, nothing converted.",
            }));
        EXPECT_TRUE(view.runEvents.empty());
    }
    EXPECT_FALSE(drive.Exists("KvExports/V003000_PDF"));

    // Without a volume marker: volume 1001, and its CSV index beside the directory.
    drive.MakeDir("Reports");
    drive.WriteFile("Reports/a.md", KnownReport({"X"}).bytes);
    view.mdDir = "C:\\Reports";
    view.createCsv = true;
    Run();
    EXPECT_EQ(view.maxFiles, 561992);
    EXPECT_EQ(view.progressMax, 1000);
    EXPECT_EQ(state.KnownCount, 1);
    EXPECT_EQ(drive.ReadFile("V1001_vellum.csv"),
              "C:\\Reports\\a.md|C:\\Reports_PDF\\" + kBase + ".pdf\r\n");
}

TEST_F(RunEngineTest, MissingInputDirectory) {
    view.mdDir = "C:\\KvExports\\V002001";
    view.createCsv = true;
    drive.WriteFile("KvExports/V2001_vellum.csv", "C:\\KvExports\\V002001\\a.md|earlier\r\n");
    EXPECT_EQ(Run(), RUN_INPUT_DIR_MISSING);
    EXPECT_EQ(view.statuses, (std::vector<std::string>{"Input directory not found???"}));
    EXPECT_EQ(LogMessages(), (std::vector<std::string>{
                                 "Error, input directory not found?",
                                 " ... dir: C:\\KvExports\\V002001",
                             }));
    // The volume's earlier index is left as it was: nothing is replaced
    // before the input directory has been found.
    EXPECT_EQ(drive.ReadFile("KvExports/V2001_vellum.csv"),
              "C:\\KvExports\\V002001\\a.md|earlier\r\n");
    EXPECT_FALSE(drive.Exists("KvExports/V002001_PDF"));
}

TEST_F(RunEngineTest, ALimitThatIsNoIntegerConvertsNothing) {
    Put("a.md", KnownReport({"X"}).bytes);
    view.limitIsInteger = false;
    EXPECT_EQ(Run(), RUN_LIMIT_NOT_INTEGER);
    EXPECT_EQ(processed, 0);
    EXPECT_TRUE(view.runEvents.empty()) << "Start stays enabled";
    EXPECT_FALSE(fs::exists(Pdf("")));
}

// ---- Pre-delete ----

TEST_F(RunEngineTest, PreDeleteEmptiesBothOutputDirectoriesButKeepsSubdirectories) {
    const std::string pdfDir = std::string(kVolume) + "_PDF/";
    const std::string unknownDir = std::string(kVolume) + "_PDFUnknown/";
    for (const char* name : {"old.pdf", "old.mdf", "V9099_vellum.csv"})
        drive.WriteFile(pdfDir + name, "old");
    drive.WriteFile(pdfDir + "keep/inner.pdf", "kept");
    drive.WriteFile(unknownDir + "u.md", "old");
    drive.WriteFile(unknownDir + "u.pdf", "old");
    drive.MakeDir(unknownDir + "keep");
    Put("k.md", KnownReport({"NEW"}).bytes);

    Run();
    EXPECT_EQ(PdfDirEntries(), (std::set<std::string>{"keep", kBase + ".pdf"}));
    EXPECT_EQ(drive.ReadFile(pdfDir + "keep/inner.pdf"), "kept");
    EXPECT_EQ(UnknownDirEntries(), (std::set<std::string>{"keep"}));
    // The conversion's status replaces the count of the last directory.
    const std::vector<std::string> expected = {
        "Pre-deleting PDFs ... please wait!", "3, files deleted.",
        "Pre-deleting Unknowns ... please wait!", "2, files deleted.",
        "Converting ... please wait! (5 files pre-deleted)"};
    ASSERT_GE(view.statuses.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(view.statuses.begin(), view.statuses.begin() + 5), expected);
}

TEST_F(RunEngineTest, PreDeleteOfEmptyDirectoriesClearsTheStatus) {
    Put("u.md", HeaderlessReport(1).bytes);
    Run();
    ASSERT_GE(view.statuses.size(), 4u);
    EXPECT_EQ(view.statuses[0], "Pre-deleting PDFs ... please wait!");
    EXPECT_EQ(view.statuses[1], "");
    EXPECT_EQ(view.statuses[2], "Pre-deleting Unknowns ... please wait!");
    EXPECT_EQ(view.statuses[3], "");
    EXPECT_EQ(view.statuses[4], "Converting ... please wait!");
}

TEST_F(RunEngineTest, WithoutPreDeleteEarlierOutputsStayAndNamesAreNumbered) {
    QUILLMARK_NEEDS_PDF_TOOLS();
    view.preDelete = false;
    drive.WriteFile(std::string(kVolume) + "_PDF/" + kBase + ".pdf", "earlier run");
    drive.WriteFile(std::string(kVolume) + "_PDF/other.pdf", "other");
    Put("k.md", KnownReport({"NEW"}).bytes);

    Run();
    EXPECT_EQ(PdfDirEntries(),
              (std::set<std::string>{kBase + ".pdf", kBase + "_2.pdf", "other.pdf"}));
    EXPECT_EQ(ReadHost(Pdf(kBase + ".pdf")), "earlier run");
    EXPECT_TRUE(PdfIsSound(Pdf(kBase + "_2.pdf")));
    EXPECT_FALSE(view.SawStatus("Pre-deleting PDFs ... please wait!"));
    EXPECT_FALSE(Logged("Deleting complete."));
    EXPECT_TRUE(Logged("Pre-deleting files in C:\\KvExports\\V009099_PDF"));
}

// ---- The run log ----

TEST_F(RunEngineTest, TheLogRecordsTheRunAndItsTotals) {
    Put("k.md", KnownReport({"BODY"}).bytes);
    Put("u.md", HeaderlessReport(7).bytes);
    Run();
    const std::string mdf = std::string(kPdfDir) + "\\k.mdf";
    // The run's id tells its lines from those of another run that writes
    // the same log at the same time: the process, and the run within it.
    EXPECT_EQ(runId.rfind(std::to_string(getpid()) + "-", 0), 0u) << runId;
    EXPECT_EQ(LogMessages(), (std::vector<std::string>{
                                 "Begin Processing: C:\\KvExports\\V009099",
                                 "Run " + runId + ", process " + std::to_string(getpid()),
                                 "Pre-deleting files in C:\\KvExports\\V009099_PDF",
                                 "Deleting complete.",
                                 "Deleting complete.",
                                 "Start main file loop ...",
                                 "Files Processed: 2",
                                 "Longest Line: 80",
                                 "Longest Line File: " + mdf,
                                 "Max Lines: 5",
                                 "Max Lines File: " + mdf,
                                 "Run " + runId + " ended.",
                                 "Completed Processing",
                                 "",
                             }));
}

// ---- Files that fail, and reports that meet a bound ----

// A known report whose PDF cannot be written is a failed file: logged with
// its path and the writer's result, neither counted nor indexed. The same
// holds for an unknown report that needs a PDF; its copies still land.
TEST_F(RunEngineTest, AReportWhosePdfCannotBeWrittenIsAFailedFile) {
    view.createCsv = true;
    ReportHeader other;
    other.runUser = "CLK7";
    const Report fails = KnownReport({"BODY"});
    const Report works = KnownReport({"BODY"}, other);
    Put("fails.md", fails.bytes);
    Put("works.md", works.bytes);
    Put("six.md", HeaderlessReport(6).bytes);
    // A directory where each PDF should go: the name is free of files, the write fails.
    drive.MakeDir(std::string(kVolume) + "_PDF/" + kBase + ".pdf");
    drive.MakeDir(std::string(kVolume) + "_PDFUnknown/six.pdf");

    EXPECT_EQ(Run(), RUN_COMPLETED);
    EXPECT_EQ(processed, 3);
    EXPECT_EQ(errors, 2);
    EXPECT_EQ(state.KnownCount, 1);
    EXPECT_EQ(state.UnknownCount, 0);
    EXPECT_EQ(view.known, 1);
    EXPECT_EQ(view.unknown, 0);
    EXPECT_EQ(drive.ReadFile(kCsvIndex), std::string(kMdDir) + "\\works.md|" + kPdfDir + "\\" +
                                             works.truth.outputBase + ".pdf\r\n");
    EXPECT_TRUE(fs::is_directory(Pdf(kBase + ".pdf")));
    EXPECT_EQ(UnknownDirEntries(), (std::set<std::string>{"six.md", "six.mdf", "six.pdf"}));

    const auto log = LogMessages();
    for (const std::string& path :
         {std::string(kPdfDir) + "\\" + kBase + ".pdf", std::string(kUnknownDir) + "\\six.pdf"}) {
        auto at = std::find(log.begin(), log.end(), " ... path: " + path);
        ASSERT_NE(at, log.end()) << path;
        ASSERT_GE(at - log.begin(), 2);
        EXPECT_EQ(*(at - 2), "!Error, cannot write PDF file?, E=1") << path;
        // The number's text follows it.
        EXPECT_EQ((at - 1)->rfind(" ... error: PDF: page not made", 0), 0u) << *(at - 1);
    }
}

// With every one of the 100 candidate names taken, nothing is overwritten:
// the report is logged and counted as failed. With 99 taken the last is used.
TEST_F(RunEngineTest, WhenAllHundredPdfNamesAreTakenNothingIsOverwritten) {
    QUILLMARK_NEEDS_PDF_TOOLS();
    view.preDelete = false;
    view.createCsv = true;
    const std::string pdfDir = std::string(kVolume) + "_PDF/";
    auto taken = [&](int n) {
        return n < 2 ? kBase + ".pdf" : kBase + "_" + std::to_string(n) + ".pdf";
    };
    for (int n = 1; n <= 99; ++n)
        drive.WriteFile(pdfDir + taken(n), "earlier " + std::to_string(n));
    Put("k.md", KnownReport({"BODY"}).bytes);

    Run(); // the hundredth name is still free
    EXPECT_EQ(errors, 0);
    EXPECT_EQ(state.KnownCount, 1);
    EXPECT_TRUE(PdfIsSound(Pdf(taken(100))));
    const std::string hundredth = ReadHost(Pdf(taken(100)));

    Run(); // now every name is taken
    EXPECT_EQ(outcome, RUN_COMPLETED);
    EXPECT_EQ(processed, 1);
    EXPECT_EQ(errors, 1);
    EXPECT_EQ(state.KnownCount, 0);
    EXPECT_EQ(PdfDirEntries().size(), 100u);
    EXPECT_FALSE(fs::exists(Pdf(kBase + "_101.pdf")));
    for (int n = 1; n <= 99; ++n)
        ASSERT_EQ(ReadHost(Pdf(taken(n))), "earlier " + std::to_string(n)) << taken(n);
    EXPECT_EQ(ReadHost(Pdf(taken(100))), hundredth);
    EXPECT_EQ(drive.ReadFile(kCsvIndex), "");

    const auto log = LogMessages();
    auto at = std::find(log.begin(), log.end(), "!Error, no free PDF file name?, all 100 taken");
    ASSERT_NE(at, log.end());
    ASSERT_NE(at + 1, log.end());
    EXPECT_EQ(*(at + 1), " ... path: " + std::string(kPdfDir) + "\\" + kBase + ".pdf");
}

namespace {
// A print file one byte too large for the input buffer: its load fails.
const std::string kTooLarge(RunEngine::kBufferSize - 7, 'x');
} // namespace

TEST_F(RunEngineTest, TheTenthFailedFileEndsTheRunAndTheTotalsFollow) {
    for (int i = 0; i < 12; ++i)
        Put("big" + std::to_string(i) + ".md", kTooLarge);

    EXPECT_EQ(Run(), RUN_TOO_MANY_ERRORS);
    EXPECT_EQ(processed, 10);
    EXPECT_EQ(errors, 10);
    EXPECT_EQ(state.KnownCount + state.UnknownCount, 0);
    // No progress step for the tenth file; the run still ends as a run.
    EXPECT_EQ(view.positions, (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(view.runEvents, (std::vector<std::string>{"started", "ended"}));
    ASSERT_GE(view.statuses.size(), 2u);
    EXPECT_EQ(view.statuses[view.statuses.size() - 2],
              "Quitting ... too many errors! Look in log!");
    // The totals that stay in the status bar say how the run ended.
    EXPECT_EQ(view.statuses.back().rfind("Files processed: 10, Elapsed time: ", 0), 0u);
    EXPECT_NE(view.statuses.back().find(" -- Quitting ... too many errors! Look in log!"),
              std::string::npos)
        << view.statuses.back();

    const auto log = LogMessages();
    const auto loop = std::find(log.begin(), log.end(), "Start main file loop ...");
    ASSERT_NE(loop, log.end());
    std::vector<std::string> after(loop + 1, log.end());
    ASSERT_EQ(after.size(), 40u + 1 + 8) << "four lines per failed file, the stop, the totals";
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(after[4 * i], "!Error, cannot open *.md input file?, E=43");
        EXPECT_EQ(after[4 * i + 1], " ... error: Os: Buffer too small");
        EXPECT_EQ(after[4 * i + 2].rfind(" ... path: " + std::string(kMdDir) + "\\big", 0), 0u)
            << after[4 * i + 2];
        // The limit, in words.
        EXPECT_EQ(after[4 * i + 3],
                  " ... the print file is too large: it does not fit the 1048576-byte (1 MiB) "
                  "buffer a report is read into, so it was not converted");
    }
    EXPECT_EQ(std::vector<std::string>(after.begin() + 40, after.end()),
              (std::vector<std::string>{"Quitting, too many errors!", "Files Processed: 10",
                                        "Longest Line: 0", "Longest Line File: ", "Max Lines: 0",
                                        "Max Lines File: ", "Run " + runId + " ended.",
                                        "Completed Processing", ""}));
}

TEST_F(RunEngineTest, NineFailedFilesDoNotStopTheRun) {
    for (int i = 0; i < 9; ++i)
        Put("big" + std::to_string(i) + ".md", kTooLarge);
    Put("k.md", KnownReport({"BODY"}).bytes);
    Put("u.md", HeaderlessReport(1).bytes);

    Run();
    EXPECT_EQ(outcome, RUN_COMPLETED);
    EXPECT_EQ(processed, 11);
    EXPECT_EQ(errors, 9);
    EXPECT_EQ(state.KnownCount, 1);
    EXPECT_EQ(state.UnknownCount, 1);
    EXPECT_FALSE(view.SawStatus("Quitting ... too many errors! Look in log!"));
    // A failed load writes nothing: no copy of it lands anywhere.
    EXPECT_EQ(UnknownDirEntries(), (std::set<std::string>{"u.md", "u.mdf"}));
}

// An unknown report whose directory cannot be made or whose copies cannot be
// saved is a failed file, not counted as unknown, and the log says why.
TEST_F(RunEngineTest, FailuresOfTheUnknownRouteAreLogged) {
    // Something else takes the unknown directory's name during the run (one
    // there before the run is refused by the run's checks).
    Put("a.md", KnownReport({"BODY"}).bytes);
    Put("u.md", HeaderlessReport(2).bytes);
    view.onPosition = [&](int32_t filesDone) {
        if (filesDone == 1)
            drive.WriteFile(std::string(kVolume) + "_PDFUnknown",
                            "a file where the directory belongs");
    };

    Run();
    EXPECT_EQ(errors, 1);
    EXPECT_EQ(state.UnknownCount, 0);
    const auto log = LogMessages();
    // An error line, then (after the text of its number, when it has one) the detail.
    auto follows = [&](const std::string& error, const std::string& path) {
        for (size_t i = 0; i + 1 < log.size(); ++i) {
            if (log[i].rfind(error, 0) != 0) continue;
            size_t next = i + 1;
            if (log[next].rfind(" ... error: Os: ", 0) == 0 && next + 1 < log.size()) ++next;
            if (log[next] == " ... " + path) return true;
        }
        return false;
    };
    EXPECT_TRUE(
        follows("!Error, cannot make unknown directory?, E=", "dir: " + std::string(kUnknownDir)));
    EXPECT_TRUE(follows("!Error, cannot save *.md copy?, E=",
                        "path: " + std::string(kUnknownDir) + "\\u.md"));
    EXPECT_TRUE(follows("!Error, cannot save *.mdf copy?, E=",
                        "path: " + std::string(kUnknownDir) + "\\u.mdf"));
    EXPECT_TRUE(follows(" ... path: " + std::string(kUnknownDir) + "\\u.mdf",
                        "input: " + std::string(kMdDir) + "\\u.md"));
}

// The unknown directory is made for the first unknown report of a run; one
// that goes during the run is made again for the next, and one that cannot
// be made again fails that report with the same log as at the start.
TEST_F(RunEngineTest, AnUnknownDirectoryThatGoesDuringTheRunIsMadeAgain) {
    for (const char* name : {"a.md", "b.md", "c.md"})
        Put(name, HeaderlessReport(2).bytes);
    const std::string unknownDir = std::string(kVolume) + "_PDFUnknown";
    view.onPosition = [&](int32_t filesDone) {
        if (filesDone == 1) fs::remove_all(drive.Host(unknownDir));
        if (filesDone == 2) {
            fs::remove_all(drive.Host(unknownDir));
            drive.WriteFile(unknownDir, "a file where the directory belongs");
        }
    };

    Run();
    EXPECT_EQ(state.UnknownCount, 2);
    EXPECT_EQ(errors, 1);
    // Only c failed, and its log is that of a run that starts so.
    const auto log = LogMessages();
    const std::vector<std::string> expected = {
        "!Error, cannot make unknown directory?, E=",
        " ... error: Os: ",
        " ... dir: " + std::string(kUnknownDir),
        "!Error, cannot save *.md copy?, E=",
        " ... error: Os: ",
        " ... path: " + std::string(kUnknownDir) + "\\c.md",
    };
    auto at = std::find_if(log.begin(), log.end(), [&](const std::string& line) {
        return line.rfind(expected[0], 0) == 0;
    });
    ASSERT_GE(std::distance(at, log.end()), 6);
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(at[i].rfind(expected[i], 0), 0u) << at[i];
    EXPECT_EQ(
        std::count_if(log.begin(), log.end(),
                      [&](const std::string& line) { return line.rfind(expected[0], 0) == 0; }),
        1);
}

// Header values are cut to their fields: 31 characters, the token to 127.
// Each listed print file is told to the view once it is filed, in listing
// order, with how it was filed and the files it left behind; page threads
// tell the same.
TEST_F(RunEngineTest, EveryFiledFileIsToldToTheViewInListingOrderForOneAndThreeJobs) {
    view.mdfSave = true;
    ReportHeader other;
    other.runUser = "CLK7";
    const Report second = KnownReport({"BODY"}, other);
    Put("a.md", KnownReport({"BODY"}).bytes);
    Put("b.md", HeaderlessReport(5).bytes);
    Put("c.md", HeaderlessReport(6).bytes);
    // d cannot be loaded: larger than the input buffer (and no link, which
    // the Windows build's tests cannot make).
    Put("d.md", std::string(RunEngine::kBufferSize + 1, 'x'));
    Put("e.md", second.bytes);
    // c's copies are saved, its PDF cannot be: a failed file that left files.
    drive.MakeDir(std::string(kVolume) + "_PDFUnknown/c.pdf");

    const std::string md = std::string(kMdDir) + "\\", pdf = std::string(kPdfDir) + "\\",
                      unknown = std::string(kUnknownDir) + "\\";
    const struct {
        std::string input;
        FiledPrintFile::Filing result;
        int32_t code;
        std::vector<std::string> outputs;
    } expected[] = {
        {md + "a.md", FiledPrintFile::KNOWN, 0, {pdf + kBase + ".pdf", pdf + "a.mdf"}},
        {md + "b.md", FiledPrintFile::UNKNOWN, 0, {unknown + "b.md", unknown + "b.mdf"}},
        {md + "c.md",
         FiledPrintFile::FAILED,
         RunEngine::kPdfWriteFailed,
         {unknown + "c.md", unknown + "c.mdf"}},
        {md + "d.md", FiledPrintFile::FAILED, OS_BUFFER_TOO_SMALL, {}},
        {md + "e.md",
         FiledPrintFile::KNOWN,
         0,
         {pdf + second.truth.outputBase + ".pdf", pdf + "e.mdf"}},
    };
    for (const int32_t jobs : {1, 3}) {
        SCOPED_TRACE("jobs " + std::to_string(jobs));
        view.jobs = jobs;
        view.filed.clear();
        EXPECT_EQ(Run(), RUN_COMPLETED);
        ASSERT_EQ(view.filed.size(), std::size(expected));
        for (size_t i = 0; i < std::size(expected); ++i) {
            SCOPED_TRACE(expected[i].input);
            EXPECT_EQ(view.filed[i].InputPath, expected[i].input);
            EXPECT_FALSE(view.filed[i].PathCut);
            EXPECT_EQ(view.filed[i].Result, expected[i].result);
            EXPECT_EQ(view.filed[i].Code, expected[i].code);
            EXPECT_EQ(view.filed[i].Outputs, expected[i].outputs);
        }
    }
}

TEST_F(RunEngineTest, HeaderValuesAreCutToTheirFields) {
    ReportHeader h;
    h.runUser = std::string(40, 'U');
    h.runTime = std::string(40, '9');
    h.token = std::string(137, 'T') + ".R.";
    Put("long.md", KnownReport({"BODY"}, h).bytes);

    Run();
    const std::string name = std::string(31, 'U') + "_" + std::string(127, 'T') + "_2017_06_15_" +
                             std::string(31, '9') + "_001";
    EXPECT_EQ(PdfDirEntries(), (std::set<std::string>{name + ".pdf"}));
}

// A raw line longer than the 4095-byte line buffer is decoded from its first
// 4095 bytes and logged; the report goes on with the next line.
TEST_F(RunEngineTest, ARawLineBeyondTheLineBufferIsCutAndLogged) {
    view.mdfSave = true;
    std::string longText;
    for (int i = 0; longText.size() < 6000; ++i)
        longText += "COLUMN" + std::to_string(i) + " ";
    const Report r = KnownReport({longText, "AFTER THE LONG LINE"});
    Put("k.md", r.bytes);
    // The long line is the fifth raw line: four header lines come first.
    size_t start = 0;
    for (int i = 0; i < 4; ++i)
        start = r.bytes.find("\r\n", start) + 2;
    const size_t rawLength = r.bytes.find("\r\n", start) - start;
    ASSERT_GT(rawLength, 4095u);

    Run();
    EXPECT_EQ(state.KnownCount, 1);
    const std::string mdf = ReadHost(Pdf("k.mdf"));
    std::vector<std::string> lines;
    for (size_t pos = 0, end; (end = mdf.find('\n', pos)) != std::string::npos; pos = end + 1)
        lines.push_back(mdf.substr(pos, end - pos));
    ASSERT_EQ(lines.size(), 7u) << "header line, four header lines, the cut line, the next";
    const std::string head = r.bytes.substr(start, 4095);
    EXPECT_EQ(lines[5], CMData().Decode(head.c_str(), 4095));
    EXPECT_GT(lines[5].size(), 3000u);
    EXPECT_EQ(longText.rfind(lines[5], 0), 0u) << "the cut line is the start of the long one";
    EXPECT_EQ(lines[6], "AFTER THE LONG LINE");
    EXPECT_TRUE(
        Logged("Warning, line 5 cut to 4095 of its " + std::to_string(rawLength) + " characters?"));
    EXPECT_TRUE(Logged(" ... path: " + std::string(kMdDir) + "\\k.md"));
}

// Reformatted text that would overflow MdfBuffer ends the report after the
// last whole line that fits; the report is still converted.
TEST_F(RunEngineTest, ReformattedTextBeyondMdfBufferIsCutAtAWholeLine) {
    QUILLMARK_NEEDS_PDF_TOOLS();
    view.mdfSave = true;
    ReportSpec shape;
    for (int i = 0; i < 300; ++i) // each line decodes to 4000 characters
        shape.body.emplace_back("ROW " + std::to_string(i), 4000);
    const Report r = BuildReport(shape);
    ASSERT_LT(r.bytes.size(), 100000u);
    Put("k.md", r.bytes);

    Run();
    EXPECT_EQ(errors, 0);
    EXPECT_EQ(state.KnownCount, 1);
    // What fits: the header line, then whole lines while a line, its LF and
    // the buffer's closing zero byte find room.
    std::string expected = r.truth.headerText + r.truth.outputBase + "\n";
    size_t kept = 0;
    for (const auto& line : r.truth.lines) {
        if (expected.size() + line.size() + 2 > RunEngine::kBufferSize) break;
        expected += line + "\n";
        ++kept;
    }
    ASSERT_LT(kept, r.truth.lines.size());
    EXPECT_EQ(ReadHost(Pdf("k.mdf")), expected);
    EXPECT_EQ(state.RunMostLines, static_cast<int32_t>(kept));
    EXPECT_TRUE(Logged("Warning, reformatted text too long, report cut after line " +
                       std::to_string(kept) + "?"));
    EXPECT_TRUE(PdfIsSound(Pdf(kBase + ".pdf")));
}

// The header labels are searched in a chain on the raw text: each search
// starts where the previous one matched, and after a miss at the start of
// the last search that succeeded. The values end at a blank or a CR LF.
TEST_F(RunEngineTest, HeaderCaptureFollowsTheChainOfSearches) {
    struct Case {
        const char* name;
        const char* text;
        const char* outputBase; // empty: an unknown report
    } cases[] = {
        {"values-end-at-crlf",
         "RUN DATE: 15/06/17\r\n PAGE 2\r\nRUN TIME: 1432\r\nRUN USER: OPER1\r\n,LAB.R.,;\r\n",
         "OPER1_LAB_R_2017_06_15_1432_002"},
        // No PAGE: the time search starts over at 0 and finds a time before the date.
        {"time-before-date",
         "RUN TIME: 0905 X\r\nRUN DATE: 15/06/17 X\r\nRUN USER: OPER1 ,LAB.R.,;\r\n",
         "OPER1_LAB_R_2017_06_15_0905_000"},
        // PAGE found: the time is searched from there only and missed; the user
        // search starts over where the PAGE search began.
        {"time-before-page",
         "RUN TIME: 0905 X\r\nRUN DATE: 15/06/17 PAGE 3\r\nRUN USER: OPER1 ,LAB.R.,;\r\n",
         "OPER1_LAB_R_2017_06_15_0000_003"},
        // The token marker is looked for after RUN USER only.
        {"marker-before-user",
         "RUN DATE: 15/06/17 PAGE 1\r\nX,LAB.R.,;\r\nRUN TIME: 1432 \r\nRUN USER: OPER1 \r\n", ""},
        {"two-markers",
         "RUN DATE: 15/06/17 PAGE 1 RUN TIME: 1432 RUN USER: OPER1 ~G2,MIC.R.,; ,LAB.R.,;\r\n",
         "OPER1_MIC_R_2017_06_15_1432_001"},
        {"lower-case-label",
         "Run Date: 15/06/17 PAGE 1 RUN TIME: 1432 RUN USER: OPER1 ,LAB.R.,;\r\n", ""},
        {"no-comma-before-marker",
         "RUN DATE: 15/06/17 PAGE 1 RUN TIME: 1432 RUN USER: OPER1 LAB.R.,;\r\n", ""},
    };
    for (const auto& c : cases)
        Put(std::string(c.name) + ".md", c.text);

    Run();
    std::set<std::string> pdfs, unknowns;
    for (const auto& c : cases) {
        if (*c.outputBase)
            pdfs.insert(std::string(c.outputBase) + ".pdf");
        else
            unknowns.insert({std::string(c.name) + ".md", std::string(c.name) + ".mdf"});
    }
    EXPECT_EQ(PdfDirEntries(), pdfs);
    EXPECT_EQ(UnknownDirEntries(), unknowns);
}

// Pre-delete lets input through as the file loop does, and a stop asked for
// meanwhile ends it: the run stops before its first file, and says so. With
// several jobs the deletions run ahead on threads, and are still told in
// listing order, each with what the file held, and counted.
TEST_F(RunEngineTest, PreDeleteLetsInputThroughAndStops) {
    Put("a.md", KnownReport({"X"}).bytes);
    const int kOld = 200;
    std::vector<std::string> listed;
    for (int i = 0; i < kOld; ++i)
        listed.push_back(std::string(kPdfDir) + "\\old" + std::to_string(i) + ".pdf");
    std::sort(listed.begin(), listed.end());

    struct Case {
        const char* what;
        bool stop;
        int32_t jobs;
    };
    for (const Case& c :
         {Case{"let through", false, 1}, Case{"stopped", true, 1},
          Case{"let through, 3 jobs", false, 3}, Case{"stopped, 3 jobs", true, 3}}) {
        SCOPED_TRACE(c.what);
        for (int i = 0; i < kOld; ++i)
            drive.WriteFile(std::string(kVolume) + "_PDF/old" + std::to_string(i) + ".pdf",
                            "old " + std::to_string(i));
        std::filesystem::remove(drive.Host(std::string(kVolume) + "_PDF/" + kBase + ".pdf"));
        view.jobs = c.jobs;
        view.recordsDeletions = true;
        view.deleted.clear();
        RunEngine engine(view);
        engine.AttachSink(&view);
        int whileDeleting = 0;
        view.onInput = [&] {
            if (view.statuses.empty() ||
                view.statuses.back() != "Pre-deleting PDFs ... please wait!")
                return;
            if (++whileDeleting == 2 && c.stop) engine.RequestStop(); // some files in
        };
        const RunResult& result = engine.RunBatch(view.Settings());
        view.onInput = nullptr;
        EXPECT_GE(whileDeleting, c.stop ? 2 : kOld / RunEngine::kPreDeleteInputEvery);
        if (c.stop) {
            EXPECT_EQ(result.Outcome, RUN_STOPPED);
            EXPECT_EQ(result.Processed, 0);
            EXPECT_GT(PdfDirEntries().size(), 100u) << "the deletion stopped early";
            EXPECT_TRUE(Logged("Deleting stopped, files left behind."));
        } else {
            EXPECT_EQ(result.Outcome, RUN_COMPLETED);
            EXPECT_EQ(PdfDirEntries(), (std::set<std::string>{kBase + ".pdf"}));
        }
        // Every file that went is told, in listing order, and none that stayed.
        ASSERT_EQ(view.deleted.size() + PdfDirEntries().size() - (c.stop ? 0 : 1),
                  static_cast<size_t>(kOld));
        for (size_t i = 0; i < view.deleted.size(); ++i) {
            EXPECT_EQ(view.deleted[i].first, listed[i]);
            const std::string name = listed[i].substr(listed[i].rfind('\\') + 1);
            EXPECT_EQ(view.deleted[i].second, "old " + name.substr(3, name.size() - 7));
            EXPECT_FALSE(drive.Exists(std::string(kVolume) + "_PDF/" + name));
        }
        EXPECT_TRUE(
            Logged("Deleted " + std::to_string(view.deleted.size()) + " files in " + kPdfDir));
        for (const std::string& name : PdfDirEntries())
            EXPECT_TRUE(name == kBase + ".pdf" || name.rfind("old", 0) == 0) << name;
    }
    view.recordsDeletions = false;
    view.jobs = 1;
}
