// Tests of the synthetic print-file generator. The files are read back with a
// small reader written here from the record layout, not with the generator's
// own code, so a framing slip in the generator cannot hide behind itself.
#include "generator/PrintFileGen.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

using namespace quillmark::gen;
namespace fs = std::filesystem;

namespace {

// ---- An independent reader of one raw line ----

struct Rec {
    // The decimal number from the record's prefix, one to five digits long. Visible needs it
    // because record 1 has a rule of its own.
    int number;
    std::string text;
};

// One raw line as Read takes it apart. When error is set, the other members hold what was read
// before the fault, so a test checks error first.
struct ReadLine {
    std::string error; // empty when the whole line is well-formed records
    bool shiftOut = false;
    // The three length-prefixed fields of the shift-out header in file order; they stay empty when
    // shiftOut is false.
    std::string soFirst, soSecond, soKey;
    std::vector<Rec> records;
};

// Walks the line record by record: lead byte, 'S', digit count, digits, text length, text. With 04
// 'S' 02 "12" 03 "ABC", the lead byte 4 means 2 digits, the number is 12, the length 3 stands at
// offset 5 and the text starts at offset 6. An empty line gives no records and no error.
ReadLine Read(const std::string& raw) {
    ReadLine out;
    size_t p = 0;
    // The cast matters because plain char may be signed: a length of 0xA0 would turn negative and
    // then into a huge size_t.
    auto byte = [&](size_t at) { return (unsigned char)raw[at]; };
    if (!raw.empty() && byte(0) == 0x0E) {
        out.shiftOut = true;
        p = 1;
        for (std::string* f : {&out.soFirst, &out.soSecond, &out.soKey}) {
            // The comma operator sets the error and returns the whole ReadLine in one statement;
            // the other error exits do the same.
            if (p >= raw.size()) return out.error = "shift-out header cut short", out;
            // Takes the length byte and leaves p on the field's first byte. A field that ends
            // exactly at the end of the line is still accepted here.
            size_t n = byte(p++);
            if (p + n > raw.size()) return out.error = "shift-out field past the line", out;
            *f = raw.substr(p, n);
            p += n;
        }
        // The search starts behind the three fields, so key bytes that happen to look like a
        // record start cannot match. Only a prefix with a one-digit number is looked for, and
        // bytes before it are skipped without an error.
        size_t rec = raw.find(std::string("\x03S\x01", 3), p);
        if (rec == std::string::npos) return out.error = "no record after shift-out", out;
        p = rec;
    }
    while (p < raw.size()) {
        unsigned lead = byte(p);
        // The lead byte is the digit count plus 2, so 3 to 7 stand for one to five digits.
        if (lead < 3 || lead > 7) return out.error = "bad lead byte at " + std::to_string(p), out;
        size_t digits = lead - 2;
        // The size test comes first because the reads after it depend on it: it proves that the
        // text length byte at p + 3 + digits lies within the line.
        if (p + 3 + digits >= raw.size() || raw[p + 1] != 'S' || byte(p + 2) != digits)
            return out.error = "bad prefix at " + std::to_string(p), out;
        std::string num = raw.substr(p + 3, digits);
        // Checked before atoi, which would stop quietly at the first character that is not a
        // digit. Five digits at most also keep the value within an int.
        if (num.find_first_not_of("0123456789") != std::string::npos)
            return out.error = "bad record number at " + std::to_string(p), out;
        size_t len = byte(p + 3 + digits);
        size_t text = p + 4 + digits;
        // Equality passes, as the last record ends where the line ends; a text of length 0 is
        // well-formed too.
        if (text + len > raw.size()) return out.error = "text past the line end", out;
        out.records.push_back({std::atoi(num.c_str()), raw.substr(text, len)});
        // Each pass moves p on by at least the prefix and the length byte, so the loop ends even
        // when the texts are empty.
        p = text + len;
    }
    return out;
}

// What the records of a line print: texts without layout records, padded in
// cell mode, with the first bold and underline marks taken out.
std::string Visible(const ReadLine& line) {
    std::string s;
    // The cell width in force, 0 while there is no cell mode. Each later "~GSZ,M," record whose
    // two numbers can be read replaces it.
    int cell = 0;
    for (const Rec& r : line.records) {
        if (r.text.rfind("~GSZ,M,", 0) == 0) {
            int first = 0, width = 0;
            if (std::sscanf(r.text.c_str(), "~GSZ,M,%d,%d,", &first, &width) == 2) cell = width;
            continue;
        }
        // Must come after the "~GSZ,M," test, which would otherwise never see its record.
        if (r.text.rfind("~G", 0) == 0) continue;
        // Record number 1 with a text of exactly two bytes prints nothing: "AB" as record 1 and
        // "CD" as record 2 show "CD".
        if (r.number == 1 && r.text.size() == 2) continue;
        // A NUL ends the whole line, not just its record: "AB\0CD" followed by "EF" shows "AB",
        // without cell padding.
        if (size_t nul = r.text.find('\0'); nul != std::string::npos) {
            s += r.text.substr(0, nul);
            break;
        }
        s += r.text;
        // Pads only when the cell is wider than the text; a longer text is kept whole. Width 10
        // turns "DE" into "DE" and eight blanks, width 3 leaves "ABCDE" alone. Comparing as int
        // avoids mixing signed and unsigned values.
        if (cell > int(r.text.size())) s += std::string(size_t(cell) - r.text.size(), ' ');
    }
    // ~D is looked for only once a ~d was found, so "A~D B" stays as it is. This pair has to go
    // before the ~b pair, whose end mark is any '~': in "~dBOLD~D and ~bX~Y" that search would
    // otherwise hit the ~d.
    if (size_t d = s.find("~d"); d != std::string::npos) {
        s.erase(d, 2);
        if (size_t e = s.find("~D"); e != std::string::npos) s.erase(e, 2);
    }
    // The end mark here is a single '~', so one character goes and the one behind it stays:
    // "~bX~Y" becomes "XY".
    if (size_t b = s.find("~b"); b != std::string::npos) {
        s.erase(b, 2);
        if (size_t e = s.find('~'); e != std::string::npos) s.erase(e, 1);
    }
    return s;
}

// Splits at CR LF only. Empty lines in front or in between are kept, a final CR LF adds no empty
// line after it, and a last line without one still counts.
std::vector<std::string> RawLines(const std::string& bytes) {
    std::vector<std::string> lines;
    size_t p = 0;
    while (p < bytes.size()) {
        size_t e = bytes.find("\r\n", p);
        if (e == std::string::npos) e = bytes.size();
        lines.push_back(bytes.substr(p, e - p));
        p = e + 2;
    }
    return lines;
}

// The header capture as the converter performs it on the raw text, which is
// read as text up to its first NUL byte.
struct Captured {
    // A label that is not found leaves its value empty, the same as a label with a blank right
    // behind it.
    std::string runDate, page, runTime, runUser, token;
};

Captured Capture(const std::string& bytes) {
    std::string text = bytes.substr(0, bytes.find('\0'));
    Captured c;
    // Reads from `at` to the next blank, CR LF or end of text, so a label followed by two blanks
    // gives an empty value.
    auto value = [&](size_t at) {
        size_t e = at;
        while (e < text.size() && text[e] != ' ' && text.compare(e, 2, "\r\n") != 0)
            ++e;
        return text.substr(at, e - at);
    };
    size_t date = text.find("RUN DATE: ");
    // Without a run date nothing else is captured, even if the other labels are there.
    if (date == std::string::npos) return c;
    c.runDate = value(date + 10);
    // Each later label is searched from the last one found. A missing label leaves `from` where it
    // was, so the labels after it can still be found.
    size_t from = date;
    if (size_t p = text.find(" PAGE ", from); p != std::string::npos)
        c.page = value(p + 6), from = p;
    if (size_t p = text.find("RUN TIME: ", from); p != std::string::npos)
        c.runTime = value(p + 10), from = p;
    if (size_t p = text.find("RUN USER: ", from); p != std::string::npos)
        c.runUser = value(p + 10), from = p;
    // The token runs from behind the last comma before the marker up to and including ".R.":
    // ",LAB.R.,;" gives "LAB.R.".
    if (size_t m = text.find(".R.,;", from); m != std::string::npos) {
        size_t comma = text.rfind(',', m);
        if (comma != std::string::npos) c.token = text.substr(comma + 1, m + 3 - comma - 1);
    }
    return c;
}

// The volume that most volume tests and the write test share. Their fixed counts and file names
// (80 reports, 84 files, R0000001.md and so on) rest on these options, so a change here means a
// change there.
VolumeOptions EdgeVolume(uint64_t seed = 7) {
    VolumeOptions o;
    o.seed = seed;
    o.count = 80;
    o.edgeCases = true;
    o.duplicatePct = 20;
    o.widePct = 20;
    return o;
}

// Returns a reference into `files`, so the list must outlive its use. A missing name fails the
// test but hands back an empty static file, which lets the remaining checks run.
const GeneratedFile& Named(const std::vector<GeneratedFile>& files, const std::string& name) {
    for (const GeneratedFile& f : files)
        if (f.name == name) return f;
    ADD_FAILURE() << "no file " << name;
    static GeneratedFile none;
    return none;
}

} // namespace

// ---- One line ----

TEST(PrintLineTest, LeadByteFollowsTheDigitCountOfTheRecordNumber) {
    // The literals are split after each count byte because a hex escape takes in every hex digit
    // that follows: "\x01" and "1" written together would be one escape. For 123 the lead byte is
    // 5 and the count byte 3.
    struct Case {
        int number;
        std::string prefix;
    } cases[] = {
        {1, std::string("\x03S\x01"
                        "1",
                        4)},
        {12, std::string("\x04S\x02"
                         "12",
                         5)},
        {123, std::string("\x05S\x03"
                          "123",
                          6)},
        {1234, std::string("\x06S\x04"
                           "1234",
                           7)},
        {12345, std::string("\x07S\x05"
                            "12345",
                            8)},
        {123456, std::string("\x07S\x05"
                             "99999",
                             8)}, // clamped to five digits
    };
    for (const Case& c : cases) {
        PrintLine line;
        line.Numbered(c.number, "ABC");
        EXPECT_EQ(line.Bytes(), c.prefix + "\x03"
                                           "ABC")
            << c.number;
    }
}

TEST(PrintLineTest, ExpectedFollowsTheDecodingRules) {
    // Each case pins one decoding rule. The 300-character text has to be split because a record's
    // length is a single byte, at most 255.
    struct Case {
        const char* what;
        PrintLine line;
        std::string expected;
    } cases[] = {
        {"two records", PrintLine().Numbered(1, "HELLO").Numbered(12, "ABC"), "HELLOABC"},
        {"cell mode pads each later record", PrintLine(1).CellMode(10).Text("ABC").Text("DE"),
         "ABC       DE        "},
        {"cell narrower than the text", PrintLine().CellMode(3).Text("ABCDE"), "ABCDE"},
        {"record 1 of length 2 is dropped", PrintLine().Numbered(1, "AB").Numbered(2, "CD"), "CD"},
        {"a NUL ends the line", PrintLine().Text(std::string("AB\0CD", 5)).Text("EF"), "AB"},
        {"marks", PrintLine().Text("~dBOLD~D and ").Text("~bX~Y"), "BOLD and XY"},
        {"no ~d leaves ~D", PrintLine().Text("A~D B"), "A~D B"},
        {"long text split into records", PrintLine().Text(std::string(300, 'x')),
         std::string(300, 'x')},
    };
    // Expected() is checked against the table and so are the bytes as read by Read and Visible, so
    // an error that the generator makes in both its outputs still shows.
    for (const Case& c : cases) {
        EXPECT_EQ(c.line.Expected(), c.expected) << c.what;
        ReadLine read = Read(c.line.Bytes());
        EXPECT_EQ(read.error, "") << c.what;
        EXPECT_EQ(Visible(read), c.expected) << c.what;
    }
}

TEST(PrintLineTest, ShiftOutHeaderIsFramedAndNamed) {
    ShiftOut so{"AB", "123", "\x1F\xA0", ""};
    PrintLine line;
    line.WithShiftOut(so).Numbered(1, "TEXT");
    // The bytes are 0E, then the fields with lengths 2, 3 and 2, then record 1 with a text of
    // length 4. In the header text the two key bytes appear as upper-case hex.
    EXPECT_EQ(line.Bytes(), std::string("\x0E\x02"
                                        "AB\x03"
                                        "123\x02\x1F\xA0\x03S\x01"
                                        "1\x04TEXT"));
    EXPECT_EQ(so.HeaderText(), "MD:SO:AB,123:MKey=0x1FA0:");
}

// ---- One report ----

TEST(ReportTest, HeaderValuesAreFoundAndEndAtABlank) {
    ReportSpec shape;
    shape.body = {BodyLine("SODIUM          140"), BodyLine("END")};
    shape.shiftOut = ShiftOut{"LV", "7", "\x11\x22", ""};
    Report r = BuildReport(shape);
    // Capture works on the bytes alone, so these values test what was written and the truth below
    // tests what the generator claims.
    Captured c = Capture(r.bytes);
    EXPECT_EQ(c.runDate, "15/06/17");
    EXPECT_EQ(c.page, "1");
    EXPECT_EQ(c.runTime, "1432");
    EXPECT_EQ(c.runUser, "OPER1");
    EXPECT_EQ(c.token, "LAB.R.");
    EXPECT_TRUE(r.truth.known);
    EXPECT_EQ(r.truth.outputBase, "OPER1_LAB_R_2017_06_15_1432_001");
    EXPECT_EQ(r.truth.headerText, "MD:SO:LV,7:MKey=0x1122:");
    ASSERT_EQ(r.truth.lines.size(), 6u); // three header lines, the rule, two body lines
    EXPECT_EQ(r.truth.lines[0].find("RUN DATE: 15/06/17 "), 0u);
    EXPECT_EQ(r.truth.lines[5], "END");
}

TEST(ReportTest, ExpectedOutputBase) {
    // Two-digit years up to 30 fall in 20xx and 31 falls in 19xx. An empty time or page becomes
    // zeros, and a page over three digits keeps them all. Dots turn into underscores in the token
    // but stay in the user. Without a date, user or token the name is empty.
    struct Case {
        const char *date, *time, *page, *user, *token, *base;
    } cases[] = {
        {"15/06/17", "1432", "1", "OPER1", "LAB.R.", "OPER1_LAB_R_2017_06_15_1432_001"},
        {"15/06/98", "1432", "12", "OPER1", "LAB.R.", "OPER1_LAB_R_1998_06_15_1432_012"},
        {"01/01/30", "", "", "ABC.DEF", "RAD.EXAM.R.", "ABC.DEF_RAD_EXAM_R_2030_01_01_0000_000"},
        {"01/01/31", "0700", "1234", "U", "LAB.R.", "U_LAB_R_1931_01_01_0700_1234"},
        {"1/5/17", "0700", "1", "U", "LAB.R.", "U_LAB_R_2000_00_01_0700_001"},
        // Three or more digits are the year as written.
        {"15/06/2017", "1432", "1", "U", "LAB.R.", "U_LAB_R_2017_06_15_1432_001"},
        {"15/06/123", "1432", "1", "U", "LAB.R.", "U_LAB_R_0123_06_15_1432_001"},
        {"15/06/17", "1432", "1", "", "LAB.R.", ""},
        {"", "1432", "1", "OPER1", "LAB.R.", ""},
        {"15/06/17", "1432", "1", "OPER1", "", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ExpectedOutputBase(c.date, c.time, c.page, c.user, c.token), c.base)
            << c.date << " " << c.user << " " << c.token;
}

TEST(ReportTest, EdgeSwitchesShapeBytesAndTruth) {
    // Six body lines below three header lines and the rule make ten lines, the figure the cases
    // below are measured against.
    ReportSpec base;
    for (int i = 0; i < 6; ++i)
        base.body.push_back(BodyLine("LINE " + std::to_string(i)));

    // An empty line at the very start ends the reading at once: no lines are expected and the
    // report is unknown.
    ReportSpec firstEmpty = base;
    firstEmpty.emptyLineAfter = 0;
    Report r = BuildReport(firstEmpty);
    EXPECT_EQ(r.bytes.substr(0, 2), "\r\n");
    EXPECT_FALSE(r.truth.known);
    EXPECT_TRUE(r.truth.lines.empty());
    EXPECT_EQ(r.truth.runUser, "OPER1"); // the capture still reads the raw text

    // Expected lines stop at six of the ten, yet the report stays known because its header comes
    // before the NUL.
    ReportSpec nul = base;
    nul.nulInLine = 6;
    r = BuildReport(nul);
    EXPECT_NE(r.bytes.find('\0'), std::string::npos);
    EXPECT_TRUE(r.truth.known);
    EXPECT_EQ(r.truth.lines.size(), 6u);

    // Only the line end is missing; all ten lines still count.
    ReportSpec noCrLf = base;
    noCrLf.noFinalCrLf = true;
    r = BuildReport(noCrLf);
    EXPECT_NE(r.bytes.substr(r.bytes.size() - 2), "\r\n");
    EXPECT_EQ(r.truth.lines.size(), 10u);

    // The label is followed by its own blank and the one after the empty value, where the capture
    // stops at once.
    ReportSpec emptyUser = base;
    emptyUser.header.runUser = "";
    r = BuildReport(emptyUser);
    EXPECT_NE(r.bytes.find("RUN USER:  "), std::string::npos);
    EXPECT_FALSE(r.truth.known);
    EXPECT_EQ(Capture(r.bytes).runUser, "");
}

// ---- Volumes ----

TEST(VolumeTest, SameSeedSameFilesOtherSeedOtherFiles) {
    std::vector<GeneratedFile> a = GenerateVolume(EdgeVolume(7));
    std::vector<GeneratedFile> b = GenerateVolume(EdgeVolume(7));
    std::vector<GeneratedFile> c = GenerateVolume(EdgeVolume(8));
    ASSERT_EQ(a.size(), b.size());
    // Two seeds may still produce some equal files, so more than half must differ, not all of
    // them.
    int differ = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].name, b[i].name);
        EXPECT_EQ(a[i].bytes, b[i].bytes) << a[i].name;
        differ += a[i].bytes != c[i].bytes;
    }
    EXPECT_GT(differ, int(a.size()) / 2);
}

TEST(VolumeTest, EveryLineIsWellFramedAndTheTruthHolds) {
    // Counts how many converted, known reports share each output name, to find the duplicates at
    // the end.
    std::map<std::string, int> bases;
    int wide = 0, shiftOuts = 0;
    for (const GeneratedFile& f : GenerateVolume(EdgeVolume())) {
        SCOPED_TRACE(f.name);
        std::vector<std::string> raw = RawLines(f.bytes);
        for (size_t i = 0; i < raw.size(); ++i) {
            ReadLine line = Read(raw[i]);
            // Stops at the first badly framed line, since the visible text of a half-read line
            // would mean nothing.
            ASSERT_EQ(line.error, "") << "line " << i;
            EXPECT_TRUE(!line.shiftOut || i == 0) << "shift-out header only opens the file";
            if (line.shiftOut) ++shiftOuts;
            // The truth may list fewer lines than the file has, as an empty line or a NUL ends the
            // reading early; the framing of the lines after that is still checked.
            if (i < f.truth.lines.size()) {
                EXPECT_EQ(Visible(line), f.truth.lines[i]) << "line " << i;
                wide += Visible(line).size() > 80;
            }
        }
        // Nothing but the header block may look like a label or a marker.
        Captured c = Capture(f.bytes);
        EXPECT_EQ(c.runDate, f.truth.runDate);
        EXPECT_EQ(c.page, f.truth.page);
        EXPECT_EQ(c.runTime, f.truth.runTime);
        EXPECT_EQ(c.runUser, f.truth.runUser);
        EXPECT_EQ(c.token, f.truth.token);
        EXPECT_EQ(f.truth.known, !f.truth.outputBase.empty());
        if (f.converted && f.truth.known) {
            ++bases[f.truth.outputBase];
            // Only files without a note must keep to 20 to 66 lines; those with one may be shorter
            // or longer.
            if (f.note.empty()) {
                EXPECT_GE(raw.size(), 20u);
                EXPECT_LE(raw.size(), 66u);
            }
        }
    }
    // Guards against a volume without wide lines or shift-out headers, for which the checks above
    // would pass without testing them.
    EXPECT_GT(wide, 0);
    EXPECT_GT(shiftOuts, 0);
    int repeated = 0;
    for (auto& [base, n] : bases)
        repeated = std::max(repeated, n);
    EXPECT_GE(repeated, 3) << "the duplicate triple shares one name";
}

TEST(VolumeTest, EdgeCaseFilesArePresent) {
    std::vector<GeneratedFile> files = GenerateVolume(EdgeVolume());
    // The 80 reports of EdgeVolume and the four files at the end of this test that are not
    // converted.
    EXPECT_EQ(files.size(), 84u);

    const GeneratedFile& firstEmpty = Named(files, "R0000001.md");
    EXPECT_EQ(firstEmpty.bytes.substr(0, 2), "\r\n");
    EXPECT_FALSE(firstEmpty.truth.known);

    const GeneratedFile& middle = Named(files, "R0000002.md");
    EXPECT_NE(middle.bytes.find("\r\n\r\n"), std::string::npos);
    EXPECT_TRUE(middle.truth.known);
    // The 1 takes off the empty line itself, so this holds only if there are more lines after it
    // that the truth leaves out.
    EXPECT_LT(middle.truth.lines.size(), RawLines(middle.bytes).size() - 1);

    const GeneratedFile& noCrLf = Named(files, "R0000003.md");
    EXPECT_NE(noCrLf.bytes.substr(noCrLf.bytes.size() - 2), "\r\n");

    EXPECT_NE(Named(files, "R0000004.md").bytes.find('\0'), std::string::npos);

    // These two are unknown although every raw line is in their truth, unlike R0000001.md, whose
    // truth is empty.
    for (auto [name, lines] : {std::pair{"R0000005.md", 5u}, std::pair{"R0000006.md", 6u}}) {
        const GeneratedFile& f = Named(files, name);
        EXPECT_FALSE(f.truth.known) << name;
        EXPECT_EQ(f.truth.lines.size(), lines) << name;
        EXPECT_EQ(RawLines(f.bytes).size(), lines) << name;
    }
    EXPECT_EQ(Named(files, "R0000008.md").bytes.find("RUN DATE: "), std::string::npos);
    EXPECT_EQ(Named(files, "R0000009.md").truth.outputBase,
              Named(files, "R0000011.md").truth.outputBase);
    EXPECT_TRUE(Named(files, "R0000012.A.md").converted);
    // Time and page are both missing here, so the name ends in their zeros.
    EXPECT_TRUE(Named(files, "R0000014.md").truth.outputBase.ends_with("_0000_000"));

    // The suffix must be exactly ".md" in lower case and at the end of the name, and the file must
    // not lie in a subdirectory.
    for (const char* skipped :
         {"R9000001.txt", "R9000002.MD", "R9000003.md.bak", "OLD/R9000004.md"})
        EXPECT_FALSE(Named(files, skipped).converted) << skipped;
}

TEST(VolumeTest, KnownPercentageSteersTheMix) {
    // The two ends of the range are the values at which the outcome of each single file is
    // certain.
    for (int pct : {0, 100}) {
        VolumeOptions o;
        o.count = 50;
        o.knownPct = pct;
        for (const GeneratedFile& f : GenerateVolume(o))
            EXPECT_EQ(f.truth.known, pct == 100) << f.name;
    }
}

// ---- On disk and from the command line ----

class WriteTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The test's name keeps the tests of this fixture apart. The same path can come up again
        // in a later run, so what an aborted run left is removed before the directory is made.
        m_dir =
            fs::temp_directory_path() /
            ("quillmark-gen-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir); }
    fs::path m_dir;
};

TEST_F(WriteTest, WritesTheVolumeDirectoryAndRefusesToMixIntoAFullOne) {
    VolumeOptions o = EdgeVolume();
    WriteOptions where;
    where.outDir = m_dir.string();
    WriteSummary summary;
    std::string error;
    ASSERT_TRUE(WriteVolume(o, where, summary, error)) << error;
    fs::path vol = m_dir / "V002001";
    EXPECT_EQ(summary.dir, vol.string());
    EXPECT_EQ(summary.mdFiles, 80);
    EXPECT_EQ(summary.known + summary.unknown, 80);
    EXPECT_EQ(summary.skipped, 4);
    EXPECT_TRUE(fs::is_regular_file(vol / "OLD" / "R9000004.md"));
    // The loop neither enters OLD nor counts R9000002.MD or R9000003.md.bak, whose extensions are
    // ".MD" and ".bak", so exactly the 80 reports remain.
    int md = 0;
    for (const auto& e : fs::directory_iterator(vol))
        md += e.is_regular_file() && e.path().extension() == ".md";
    EXPECT_EQ(md, 80);
    // Read in binary because this is the report with a NUL byte in it. It is compared with a
    // volume generated anew from the same options, which gives the same bytes.
    std::ifstream in(vol / "R0000004.md", std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    EXPECT_EQ(bytes.str(), Named(GenerateVolume(o), "R0000004.md").bytes);

    // The directory is full from the first call, so the second must fail with a message; the force
    // switch then lets the same call through.
    EXPECT_FALSE(WriteVolume(o, where, summary, error));
    EXPECT_NE(error.find("not empty"), std::string::npos) << error;
    where.force = true;
    EXPECT_TRUE(WriteVolume(o, where, summary, error)) << error;
}

TEST_F(WriteTest, CommandLine) {
    std::string exe = QUILLMARK_GEN_EXE;
    // Runs the generator through the shell and returns its exit code and its output, standard
    // error included. Each run overwrites out.txt, so it is read back before the next one starts.
    auto run = [&](const std::string& args) {
        std::string cmd =
            "'" + exe + "' " + args + " > '" + (m_dir / "out.txt").string() + "' 2>&1";
        int rc = std::system(cmd.c_str());
        std::ifstream in(m_dir / "out.txt");
        std::stringstream text;
        text << in.rdbuf();
        // std::system returns a wait status, not the exit code, hence WEXITSTATUS.
        return std::pair{WEXITSTATUS(rc), text.str()};
    };
    auto [rc, help] = run("--help");
    EXPECT_EQ(rc, 0);
    for (const char* option :
         {"--out", "--count", "--seed", "--volume", "--known-pct", "--duplicate-pct", "--wide-pct",
          "--shift-out-pct", "--edge-cases", "--flat", "--force", "--manifest", "--quiet"})
        EXPECT_NE(help.find(option), std::string::npos) << option;

    // Each faulty command line must end with exit code 2 and a message that holds the given words.
    struct Bad {
        const char* args;
        const char* says;
    } bad[] = {{"--count 5", "--out DIR is required"},
               {"--out x --count -1", "--count -1"},
               {"--out x --known-pct 101", "not a percentage"},
               {"--out x --bogus", "unknown option '--bogus'"},
               {"--out x --seed", "needs a value"}};
    for (const Bad& b : bad) {
        auto [code, text] = run(b.args);
        EXPECT_EQ(code, 2) << b.args;
        EXPECT_NE(text.find(b.says), std::string::npos) << b.args << ": " << text;
    }

    // A directory below m_dir that does not exist yet: the program has to create it, and out.txt
    // and m.csv stay outside the volume.
    fs::path out = m_dir / "vol";
    auto [code, text] = run("--out '" + out.string() +
                            "' --count 20 --seed 5 --volume 2046 --edge-cases --manifest '" +
                            (m_dir / "m.csv").string() + "'");
    EXPECT_EQ(code, 0) << text;
    EXPECT_TRUE(fs::is_regular_file(out / "V002046" / "R0000020.md"));
    EXPECT_NE(text.find("20 report files"), std::string::npos) << text;
    std::ifstream manifest(m_dir / "m.csv");
    // Expects one row for each of the 20 reports and the 4 files not converted, and one more: 25
    // in all.
    int rows = 0;
    for (std::string line; std::getline(manifest, line);)
        ++rows;
    EXPECT_EQ(rows, 1 + 20 + 4);
}
