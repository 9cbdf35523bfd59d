// Output naming: PDF base names from report headers, candidate file names,
// archive volumes and the CSV index path.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/HeaderText.h"
#include "engine/OutputNaming.h"

namespace {

// Checks how report headers and the input directory turn into output names. A table row's header
// values are copied into a PrintHeader, BuildOutputBase writes the base name into its OutputBase,
// and PdfFileName turns that into a candidate file name. PdfFileName reads what is already in
// OutputBase, so a test builds the base or fills the field by hand first. The volume and CSV tests
// work from RunState's MdDir instead, and the last test covers the bounded number reader by
// itself.
struct Header {
    const char* user;
    const char* token;
    const char* date;
    const char* time;
    const char* page;
};

// Taking the array by reference lets N be the field's real size. The field is zeroed and at most N
// - 1 bytes are copied, so a longer value is cut and a terminator always remains.
template <size_t N> void Put(char (&field)[N], const std::string& value) {
    std::memset(field, 0, N);
    std::memcpy(field, value.data(), std::min(value.size(), N - 1));
}

// Each value passes through a std::string on its way into Put, so a row must give "" for a missing
// field, not a null pointer.
PrintHeader WithHeader(const Header& h) {
    PrintHeader state;
    Put(state.RunUser, h.user);
    Put(state.ReportToken, h.token);
    Put(state.RunDate, h.date);
    Put(state.RunTime, h.time);
    Put(state.PageText, h.page);
    return state;
}

std::string BaseOf(const Header& h) {
    PrintHeader state = WithHeader(h);
    // Rows that expect "" depend on this fill: they pass when BuildOutputBase clears the old name,
    // and would fail if it just returned early.
    std::memset(state.OutputBase, 'x', sizeof state.OutputBase - 1); // a previous report's name
    BuildOutputBase(state);
    return state.OutputBase;
}

// An expected value of "" means that no base name can be made from the header; what labels the row
// in a failure message.
struct BaseCase {
    const char* what;
    Header header;
    const char* expected;
};

// Day, month and year are read from offsets 0, 3 and 6, whatever the separators. In "1/5/17"
// offset 3 holds "/17", which reads as 0, and offset 6 is past the end, so the result is
// 2000_00_01. Years up to 30 gain 2000 (-5 gives 1995), 31 to 99 gain 1900, and 100 or more stay
// as they are. Day and month are padded to two places and the page to three, with a minus sign
// counted in the width. User, token and date are required, while an empty run time becomes 0000.
TEST(BuildOutputBase, NamesReportsFromTheirHeader) {
    const BaseCase cases[] = {
        {"worked example",
         {"OPER1", "LAB.R.", "15/06/17", "1432", "1"},
         "OPER1_LAB_R_2017_06_15_1432_001"},
        {"last century",
         {"OPER1", "LAB.R.", "15/06/98", "1432", "1"},
         "OPER1_LAB_R_1998_06_15_1432_001"},
        {"no run time",
         {"OPER1", "LAB.R.", "15/06/17", "", "1"},
         "OPER1_LAB_R_2017_06_15_0000_001"},
        {"year 30", {"U", "T.R.", "01/02/30", "1", "1"}, "U_T_R_2030_02_01_1_001"},
        {"year 31", {"U", "T.R.", "01/02/31", "1", "1"}, "U_T_R_1931_02_01_1_001"},
        {"year 99", {"U", "T.R.", "01/02/99", "1", "1"}, "U_T_R_1999_02_01_1_001"},
        {"year 00", {"U", "T.R.", "01/02/00", "1", "1"}, "U_T_R_2000_02_01_1_001"},
        {"four-digit year", {"U", "T.R.", "15/06/2017", "1", "1"}, "U_T_R_2017_06_15_1_001"},
        {"year 100", {"U", "T.R.", "15/06/100", "1", "1"}, "U_T_R_0100_06_15_1_001"},
        {"negative year", {"U", "T.R.", "15/06/-5", "1", "1"}, "U_T_R_1995_06_15_1_001"},
        {"short date", {"U", "T.R.", "1/5/17", "1", "1"}, "U_T_R_2000_00_01_1_001"},
        {"date of two chars", {"U", "T.R.", "12", "1", "1"}, "U_T_R_2000_00_12_1_001"},
        {"spaces before groups", {"U", "T.R.", " 1/ 2/ 3", "1", "1"}, "U_T_R_2003_02_01_1_001"},
        {"page 12", {"U", "T.R.", "01/02/03", "1", "12"}, "U_T_R_2003_02_01_1_012"},
        {"page 1234", {"U", "T.R.", "01/02/03", "1", "1234"}, "U_T_R_2003_02_01_1_1234"},
        {"no page", {"U", "T.R.", "01/02/03", "1", ""}, "U_T_R_2003_02_01_1_000"},
        {"negative day and month", {"U", "T.R.", "-3/-4/17", "1", "1"}, "U_T_R_2017_-4_-3_1_001"},
        {"negative page", {"U", "T.R.", "01/02/03", "1", "-7"}, "U_T_R_2003_02_01_1_-07"},
        {"page past the integer range",
         {"U", "T.R.", "01/02/03", "1", "99999999999"},
         "U_T_R_2003_02_01_1_2147483647"},
        {"page below the integer range",
         {"U", "T.R.", "01/02/03", "1", "-99999999999"},
         "U_T_R_2003_02_01_1_-2147483648"},
        {"page text with words",
         {"U", "T.R.", "01/02/03", "1", "  7 of 9"},
         "U_T_R_2003_02_01_1_007"},
        {"user keeps its dots",
         {"ABC.DEF", "LAB.R.", "01/02/03", "1", "1"},
         "ABC.DEF_LAB_R_2003_02_01_1_001"},
        {"token without final dot",
         {"U", "LAB.R", "01/02/03", "1", "1"},
         "U_LAB_R_2003_02_01_1_001"},
        {"no run user", {"", "LAB.R.", "01/02/03", "1", "1"}, ""},
        {"no token", {"U", "", "01/02/03", "1", "1"}, ""},
        {"no run date", {"U", "LAB.R.", "", "1", "1"}, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BaseOf(c.header), c.expected) << c.what;
}

// Each forbidden character becomes one underscore, so the length is kept: "C:*?" gives "C___". For
// a device name the last character of the device part is replaced, and blanks before the dot don't
// hide it: "lpt9 .a" gives "lpt_ .a". CON as a user needs no change here, because the token's dots
// turn into underscores and the part before the first dot is then longer than CON.
TEST(BuildOutputBase, ReplacesWhatAFileNameCannotHold) {
    const BaseCase cases[] = {
        {"backslash traversal",
         {"..\\..\\Windows", "LAB.R.", "01/02/03", "1", "1"},
         ".._.._Windows_LAB_R_2003_02_01_1_001"},
        {"slash traversal",
         {"../../etc", "LAB.R.", "01/02/03", "1", "1"},
         ".._.._etc_LAB_R_2003_02_01_1_001"},
        {"token with separators",
         {"U", "A/B\\C.R.", "01/02/03", "1", "1"},
         "U_A_B_C_R_2003_02_01_1_001"},
        {"drive letter and wildcards",
         {"C:*?", "\"<>|.R.", "01/02/03", "1", "1"},
         "C_________R_2003_02_01_1_001"},
        {"control characters",
         {"A\tB\x01", "L.R.", "01/02/03", "12\x1f", "1"},
         "A_B__L_R_2003_02_01_12__001"},
        {"run time with colon",
         {"U", "T.R.", "01/02/03", "14:32", "1"},
         "U_T_R_2003_02_01_14_32_001"},
        {"high bytes stay",
         {"J\xe9r\xf4me", "T.R.", "01/02/03", "1", "1"},
         "J\xe9r\xf4me_T_R_2003_02_01_1_001"},
        // A name whose part before its first dot is a device's opens the device on Windows.
        {"NUL with an extension",
         {"NUL.x", "L.R.", "01/02/03", "1", "1"},
         "NU_.x_L_R_2003_02_01_1_001"},
        {"COM1 and a dot", {"COM1.", "L.R.", "01/02/03", "1", "1"}, "COM_._L_R_2003_02_01_1_001"},
        {"aux in lower case", {"aux.", "L.R.", "01/02/03", "1", "1"}, "au_._L_R_2003_02_01_1_001"},
        {"lpt9 with blanks",
         {"lpt9 .a", "L.R.", "01/02/03", "1", "1"},
         "lpt_ .a_L_R_2003_02_01_1_001"},
        {"CON from the token", {"CON", "x.R.", "01/02/03", "1", "1"}, "CON_x_R_2003_02_01_1_001"},
        {"COM0 is no device",
         {"COM0.a", "L.R.", "01/02/03", "1", "1"},
         "COM0.a_L_R_2003_02_01_1_001"},
        {"NULL is no device",
         {"NULL.a", "L.R.", "01/02/03", "1", "1"},
         "NULL.a_L_R_2003_02_01_1_001"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BaseOf(c.header), c.expected) << c.what;
}

TEST(BuildOutputBase, TraversalStaysInsideThePdfDirectory) {
    // Both the user and the token carry backslashes, and the date brings slashes, so each source
    // of a separator is covered in the finished file name.
    PrintHeader state = WithHeader({"..\\..\\..\\Corvane", "..\\x.R.", "01/02/03", "1", "1"});
    BuildOutputBase(state);
    const std::string name = PdfFileName(state, 1);
    EXPECT_EQ(name.find('\\'), std::string::npos) << name;
    EXPECT_EQ(name.find('/'), std::string::npos) << name;
}

TEST(BuildOutputBase, ReadsFullFieldsWithinTheirBounds) {
    // Fields filled to the last byte, without a terminator: the name takes
    // each field whole and nothing beyond it, and still fits the 255 characters.
    PrintHeader state;
    // These fills bypass Put on purpose, since Put would leave a terminator in the last byte.
    std::memset(state.RunUser, 'U', sizeof state.RunUser);
    std::memset(state.ReportToken, 'T', sizeof state.ReportToken);
    std::memset(state.RunDate, '9', sizeof state.RunDate);
    std::memset(state.RunTime, '7', sizeof state.RunTime);
    std::memset(state.PageText, '8', sizeof state.PageText);
    BuildOutputBase(state);
    // The digit runs exceed 32 bits and stop at 2147483647, a year too large to gain a century.
    // The lengths add up to 32 + 1 + 128 + 34 + 32 + 11 = 238.
    const std::string expected = std::string(32, 'U') + "_" + std::string(128, 'T') +
                                 "_2147483647_2147483647_2147483647_" + std::string(32, '7') +
                                 "_2147483647";
    EXPECT_EQ(std::string(state.OutputBase), expected);
    EXPECT_LE(std::strlen(state.OutputBase), 255u);
}

// Any number below 2 gives the plain name; the suffix starts with _2.
TEST(PdfFileName, NumbersCandidatesAfterTheFirst) {
    PrintHeader state = WithHeader({"OPER1", "LAB.R.", "15/06/17", "1432", "1"});
    BuildOutputBase(state);
    const struct {
        int n;
        const char* expected;
    } cases[] = {
        {-1, "OPER1_LAB_R_2017_06_15_1432_001.pdf"},
        {0, "OPER1_LAB_R_2017_06_15_1432_001.pdf"},
        {1, "OPER1_LAB_R_2017_06_15_1432_001.pdf"},
        {2, "OPER1_LAB_R_2017_06_15_1432_001_2.pdf"},
        {3, "OPER1_LAB_R_2017_06_15_1432_001_3.pdf"},
        {100, "OPER1_LAB_R_2017_06_15_1432_001_100.pdf"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PdfFileName(state, c.n), c.expected) << c.n;
}

// The limit of 255 covers the whole name, extension included. The base loses characters at its end
// so that the number survives and candidates stay distinct: for 100 the suffix takes 8 characters
// and 247 of the base remain.
TEST(PdfFileName, LongBaseGivesWayToTheSuffix) {
    PrintHeader state;
    std::memset(state.OutputBase, 'B', 255);
    const struct {
        int n;
        const char* suffix;
    } cases[] = {{1, ".pdf"}, {2, "_2.pdf"}, {100, "_100.pdf"}};
    for (const auto& c : cases) {
        const std::string name = PdfFileName(state, c.n);
        const std::string suffix = c.suffix;
        EXPECT_EQ(name.size(), 255u) << c.n;
        EXPECT_EQ(name, std::string(255 - suffix.size(), 'B') + suffix) << c.n;
    }
    // A base that leaves room is not cut.
    std::memset(state.OutputBase, 0, sizeof state.OutputBase);
    // 247 and the 8 characters of "_100.pdf" make exactly 255, the longest base that keeps every
    // character. Without the clearing before it, the B's of the first fill would still follow.
    std::memset(state.OutputBase, 'B', 247);
    EXPECT_EQ(PdfFileName(state, 100), std::string(247, 'B') + "_100.pdf");
}

// The marker is "V00" with a capital V, searched from the start of the path, and the digits after
// it are the number. A marker without digits gives 0, whereas a path without a marker gives 1001.
TEST(VolumeNumber, ReadsTheFirstVolumeMarker) {
    const struct {
        const char* dir;
        int32_t expected;
    } cases[] = {
        {"E:\\KvExport\\V002001", 2001},
        {"E:\\KvExport\\V0012345", 12345},
        {"E:\\KvExport\\V0000000", 0},
        {"E:\\KvExport\\V00", 0},
        {"E:\\KvExport\\V00abc", 0},
        {"E:\\KvExport\\V002001_done", 2001},
        {"E:\\V002001\\V003005", 2001},
        {"E:\\KvExport\\V12", 1001},
        {"E:\\KvExport\\v002001", 1001},
        {"E:\\KvExport", 1001},
        {"", 1001},
    };
    for (const auto& c : cases) {
        RunState state;
        state.MdDir = c.dir;
        EXPECT_EQ(VolumeNumber(state), c.expected) << c.dir;
    }
}

// The directory is whatever precedes the last backslash. A trailing backslash therefore yields the
// input directory itself, and a bare name yields "", which leaves the index path starting with a
// backslash. The volume number still comes from the full input path and is written without leading
// zeros.
TEST(CsvIndex, LivesInTheParentOfTheInputDirectory) {
    const struct {
        const char* dir;
        const char* directory;
        const char* index;
    } cases[] = {
        {"E:\\KvExport\\V002001", "E:\\KvExport", "E:\\KvExport\\V2001_vellum.csv"},
        {"E:\\KvExport\\Reports", "E:\\KvExport", "E:\\KvExport\\V1001_vellum.csv"},
        {"E:\\V002001", "E:", "E:\\V2001_vellum.csv"},
        {"E:\\KvExport\\V002001\\", "E:\\KvExport\\V002001",
         "E:\\KvExport\\V002001\\V2001_vellum.csv"},
        {"Reports", "", "\\V1001_vellum.csv"},
    };
    for (const auto& c : cases) {
        RunState state;
        state.MdDir = c.dir;
        EXPECT_EQ(CsvDirectory(state), c.directory) << c.dir;
        EXPECT_EQ(CsvIndexName(state), c.index) << c.dir;
    }
}

// Leading white space and one sign are accepted, and reading stops at the first other character or
// at the given size, so "123" with size 2 is 12. Text without a number gives 0, as does a sign
// followed by a blank. Values out of range stop at the nearest 32-bit limit, which the page
// numbers above rely on.
TEST(ReadDecimal, ReadsAsTheCLibraryDoes) {
    const struct {
        const char* text;
        size_t size;
        int32_t expected;
    } cases[] = {
        {"42", 2, 42},
        {"  -17x", 6, -17},
        {"+8", 2, 8},
        {"\t\n 5", 4, 5},
        {"abc", 3, 0},
        {"", 0, 0},
        {"- 5", 3, 0},
        {"123", 2, 12},
        {"99999999999", 11, 2147483647},
        {"-99999999999", 12, -2147483647 - 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReadDecimal(c.text, c.size), c.expected) << c.text;
}

} // namespace
