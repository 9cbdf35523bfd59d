// Tests of the line decoder: tables of raw lines (byte strings with their
// lengths, since they hold 0x00) and the decoded lines and header texts they
// must give. Each case runs through one decoder, line by line, as a report
// file would.
#include "decode/CMData.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace std::string_literals;

namespace {

// Record prefixes, by lead byte.
const std::string ETX = "\x03S\x01"s;
// The third byte of a prefix says how many digits follow it. It goes up with the lead byte, from 1
// digit after 0x03 to 5 after 0x07, so EOT + "12\x03" + "ABC" is record 12 with a text of 3 bytes.
const std::string EOT = "\x04S\x02"s;
const std::string ENQ = "\x05S\x03"s;
const std::string ACK = "\x06S\x04"s;
const std::string BEL = "\x07S\x05"s;

// A text record with the 0x03 prefix: one digit, a length byte and the text.
std::string Rec(char digit, const std::string& text) {
    // The size goes into a single byte, so a text may hold at most 255 bytes; a longer one would
    // wrap and give a length that doesn't match.
    return ETX + digit + static_cast<char>(text.size()) + text;
}

// The lines of a case share one decoder, so their order matters: a case can show what carries over
// to the next line and what starts afresh.
struct Case {
    const char* name;
    // Literals holding 0x00 need the s suffix to get in here whole; a plain literal would be cut
    // at its first 0x00.
    std::vector<std::string> lines;
    std::vector<std::string> expected; // one per line
    std::string header;                // after the last line
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Case.
// Without it a failure would show the parameter as a dump of raw bytes.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class CMDataDecode : public testing::TestWithParam<Case> {};

// Every case runs twice: as the caller hands lines over (a 0x00 after the
// bytes), and from a heap block of exactly the line's length, so that a
// sanitizer build catches any read past the end.
TEST_P(CMDataDecode, DecodesLinesAndHeader) {
    const Case& c = GetParam();
    // Stops the case here, since the loop below indexes expected by line number.
    ASSERT_EQ(c.lines.size(), c.expected.size());
    for (bool exact : {false, true}) {
        SCOPED_TRACE(exact ? "exact-size buffer" : "terminated buffer");
        // A new decoder for each pass, so that a header text kept from the first pass cannot
        // satisfy the check of the second.
        CMData decoder;
        for (size_t i = 0; i < c.lines.size(); ++i) {
            const std::string& raw = c.lines[i];
            std::unique_ptr<char[]> block(new char[raw.size() ? raw.size() : 1]);
            // std::string::copy adds no 0x00, so the block ends with the line's own last byte.
            raw.copy(block.get(), raw.size());
            const char* bytes = exact ? block.get() : raw.c_str();
            EXPECT_EQ(decoder.Decode(bytes, static_cast<int32_t>(raw.size())), c.expected[i])
                << "line " << i + 1;
        }
        // Checked once, after all lines: where the last line brings no complete header, the text
        // of an earlier line must still be there.
        EXPECT_STREQ(decoder.HeaderText(), c.header.c_str());
    }
}

// The width is the second number after M: 10 here, 5 in the next.
const std::string kSize10 = Rec('1', "~GSZ,M,0,10,0,L,;");
const std::string kSize5 = Rec('1', "~GSZ,M,0,5,0,,;");
// The header is 0x0E and three counted fields: 2 bytes "AB", 3 bytes "123" and 2 key bytes, shown
// as hex. The literals are split because a hex escape takes in every hex digit after it: "\x02AB"
// would be a single escape.
const std::string kHeaderAB = "\x0E\x02"s + "AB" + "\x03" + "123" + "\x02\x1F\xA0"s;
const std::string kHeaderAB_Text = "MD:SO:AB,123:MKey=0x1FA0:";

// Record 1 with a text of exactly 2 bytes is dropped, and the number counts by value, so "01" is
// dropped too. Bytes that form no prefix end the walk but keep the text gathered so far. A length
// of 9 with 3 bytes left gives those 3, while a 0x00 inside a text also stops the records after
// it.
const Case kRecordCases[] = {
    {"TwoRecordKinds", {ETX + "1\x05" + "HELLO" + EOT + "12\x03" + "ABC"}, {"HELLOABC"}, ""},
    {"EveryPrefixLength",
     {ETX + "2\x01" + "a" + EOT + "22\x01" + "b" + ENQ + "333\x01" + "c" + ACK + "4444\x01" + "d" +
      BEL + "55555\x01" + "e"},
     {"abcde"},
     ""},
    {"PlainTextIsNoRecord", {"PAGE 1"}, {""}, ""},
    {"EmptyLine", {""}, {""}, ""},
    {"RecordOneLengthTwoIsDropped", {Rec('1', "AB") + "xyz"}, {""}, ""},
    {"RecordTwoLengthTwoIsKept", {Rec('2', "AB") + "xyz"}, {"AB"}, ""},
    {"RecordOneWithLeadingZeroIsDropped", {EOT + "01\x02" + "AB" + Rec('2', "C")}, {"C"}, ""},
    {"RecordOneOtherLengthIsKept", {Rec('1', "ABC")}, {"ABC"}, ""},
    {"NonDigitEndsWalk", {Rec('2', "AB") + EOT + "1x\x01" + "Z" + Rec('3', "C")}, {"AB"}, ""},
    {"WrongTagEndsWalk", {Rec('2', "AB") + "\x03T\x01" + "3\x01" + "C"}, {"AB"}, ""},
    {"WrongDigitCountEndsWalk", {Rec('2', "AB") + "\x03S\x02" + "33\x01" + "C"}, {"AB"}, ""},
    {"OtherLeadBytesEndWalk",
     {Rec('2', "A") + "\t" + Rec('3', "B"), Rec('2', "A") + "\x80"s + Rec('3', "B"),
      Rec('2', "A") + "\x01"s + Rec('3', "B"), "\x0F"s + Rec('3', "B")},
     {"A", "A", "A", ""},
     ""},
    {"PrefixCutByLineEnd", {Rec('2', "AB") + "\x03S"}, {"AB"}, ""},
    {"DigitsCutByLineEnd", {Rec('2', "AB") + EOT + "1"}, {"AB"}, ""},
    {"LengthByteMissing", {Rec('2', "AB") + ETX + "3"}, {"AB"}, ""},
    {"ZeroLengthIsEmptyText", {ETX + "1\x00"s + Rec('2', "AB")}, {"AB"}, ""},
    {"ZeroInsideTextEndsLine", {ETX + "2\x04" + "AB\0CD"s + Rec('3', "EF")}, {"AB"}, ""},
    {"ControlBytesPassThrough",
     {Rec('2', "a\tb\rc\nd\x7f\x80\xff")},
     {"a\tb\rc\nd\x7f\x80\xff"},
     ""},
    {"LengthPastLineEndKeepsWhatIsThere", {ETX + "2\x09" + "ABC"}, {"ABC"}, ""},
};
// The case names become part of the test names, so each must be unique in its table and hold just
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Records, CMDataDecode, testing::ValuesIn(kRecordCases),
                         [](const auto& info) { return std::string(info.param.name); });

// With width 10, "ABC" gets 7 spaces and "DE" gets 8. A number counts once a comma follows it, so
// in "~GSZ,M,1,8" the 1 is taken and the 8 is not, and B goes out unpadded. A zero-length record
// fills a whole cell when more follows, but gives nothing as the line's last byte.
const Case kSizeCases[] = {
    {"CellModePads", {kSize10 + Rec('2', "ABC") + Rec('3', "DE")}, {"ABC       DE        "}, ""},
    {"WidthWithoutCommaDoesNotCount",
     {Rec('1', "~GSZ,M,0,10") + Rec('2', "ABC") + Rec('3', "DE")},
     {"ABCDE"},
     ""},
    {"StopsBeforeMode", {Rec('1', "~GSZ") + Rec('2', "ABC")}, {"ABC"}, ""},
    {"StopsAfterModeAtFirstNumber", {Rec('1', "~GSZ,M,x") + Rec('2', "ABC")}, {"ABC"}, ""},
    {"EmptyDigitRunsReadZero", {Rec('1', "~GSZ,M,,4,,,;") + Rec('2', "A")}, {"A   "}, ""},
    {"TrailingPartMayBreakOff", {Rec('1', "~GSZ,M,0,4,0,X") + Rec('2', "A")}, {"A   "}, ""},
    {"SizeStateResetsPerLine",
     {kSize10 + Rec('2', "ABC"), Rec('2', "ABC")},
     {"ABC       ", "ABC"},
     ""},
    {"WiderTextIsNotCut", {Rec('1', "~GSZ,M,0,3,0,,;") + Rec('2', "ABCDE")}, {"ABCDE"}, ""},
    {"ZeroLengthRecordPadsWholeCell",
     {kSize5 + ETX + "2\x00"s + Rec('3', "X")},
     {"     X    "},
     ""},
    {"ZeroLengthAsLastByteEndsLine", {kSize5 + Rec('2', "X") + ETX + "3\x00"s}, {"X    "}, ""},
    {"CutRecordIsNotPadded", {kSize10 + ETX + "2\x04" + "AB\0CD"s}, {"AB"}, ""},
    {"DroppedRecordIsNotPadded", {kSize5 + Rec('1', "AB") + Rec('2', "C")}, {"C    "}, ""},
    {"GovernsOnlyLaterRecords", {Rec('2', "AB") + kSize5 + Rec('3', "C")}, {"ABC    "}, ""},
    {"WithoutModeClearsCellMode",
     {kSize5 + Rec('2', "A") + Rec('1', "~GSZ,,1,5,1,L,;") + Rec('3', "B")},
     {"A    B"},
     ""},
    {"LaterRecordOverwritesWhatItReaches",
     {kSize5 + Rec('2', "A") + Rec('1', "~GSZ,M,1,8") + Rec('3', "B")},
     {"A    B"},
     ""},
    {"OtherGRecordsPrintNothing",
     {Rec('2', "~G0,") + Rec('3', "~G1,x") + Rec('4', "~G2,") + Rec('5', "~G,") + Rec('6', "A")},
     {"A"},
     ""},
    {"HugeWidthSaturates",
     {Rec('1', "~GSZ,M,0,9999999999999999999999999999999999999999,0,,;") + Rec('2', "AB")},
     {"AB" + std::string(4093, ' ')},
     ""},
};
INSTANTIATE_TEST_SUITE_P(SizeRecords, CMDataDecode, testing::ValuesIn(kSizeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The record prefix after a header marks its end, and without one the earlier header text stays. A
// first count of 9 before "AB" therefore takes 2 bytes and leaves the second field and the key
// empty.
const Case kHeaderCases[] = {
    {"HeaderBeforeRecord", {kHeaderAB + Rec('1', "TEXT")}, {"TEXT"}, kHeaderAB_Text},
    {"SingleByteFields",
     {"\x0E\x01"s + "A" + "\x01" + "B" + "\x01\xFF"s + Rec('2', "X")},
     {"X"},
     "MD:SO:A,B:MKey=0xFF:"},
    {"RestIsIgnored", {kHeaderAB + "junk\x01\x02"s + Rec('2', "X")}, {"X"}, kHeaderAB_Text},
    {"WalkGoesOnAfterHeader",
     {Rec('2', "A") + kHeaderAB + Rec('2', "B") + Rec('3', "C")},
     {"ABC"},
     kHeaderAB_Text},
    {"ZeroCountBeforePrefix",
     {kHeaderAB + Rec('1', "TEXT"), "\x0E\x02"s + "AB" + "\x00"s + Rec('1', "TEXT")},
     {"TEXT", ""},
     kHeaderAB_Text},
    {"NoPrefixAfterHeader",
     {kHeaderAB + Rec('1', "TEXT"), Rec('2', "A") + "\x0E\x02"s + "AB"},
     {"TEXT", "A"},
     kHeaderAB_Text},
    {"LatestHeaderWins",
     {kHeaderAB + Rec('1', "ONE"),
      "\x0E\x01"s + "Q" + "\x01" + "R" + "\x01\x22"s + Rec('1', "TWO")},
     {"ONE", "TWO"},
     "MD:SO:Q,R:MKey=0x22:"},
    // Counts that run past the prefix stop at the header's end.
    {"FirstCountPastEnd", {"\x0E\x09"s + "AB" + Rec('1', "TEXT")}, {"TEXT"}, "MD:SO:AB,:MKey=0x:"},
    {"KeyCountPastEnd",
     {"\x0E\x01"s + "A" + "\x01" + "B" + "\x05\x1F"s + Rec('1', "TEXT")},
     {"TEXT"},
     "MD:SO:A,B:MKey=0x1F:"},
    {"BareShiftOut", {"\x0E"s + Rec('1', "TEXT")}, {"TEXT"}, "MD:SO:,:MKey=0x:"},
};
INSTANTIATE_TEST_SUITE_P(ShiftOutHeaders, CMDataDecode, testing::ValuesIn(kHeaderCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Marks are resolved on the assembled line, so they may span records and count towards the
// padding: "~dA" in a cell of 5 gets 2 spaces, not 4. ~b goes together with the first other tilde,
// even one before it: "A~Z~bC" gives "AZC".
const Case kMarkCases[] = {
    {"BoldAndPairs", {Rec('2', "~dBOLD~D and ~bX~Y")}, {"BOLD and XY"}, ""},
    {"CloseWithoutOpenStays", {Rec('2', "A~D B")}, {"A~D B"}, ""},
    {"TildeBeforeB", {Rec('2', "A~Z~bC")}, {"AZC"}, ""},
    {"OnlyFirstOccurrences", {Rec('2', "~d~d~D~D~b~b")}, {"d~D~b"}, ""},
    {"AcrossRecords", {Rec('2', "A~") + Rec('3', "dB~") + Rec('4', "DC")}, {"ABC"}, ""},
    {"PaddingTakesPart", {kSize5 + Rec('2', "~dA") + Rec('3', "~DB")}, {"A  B  "}, ""},
};
INSTANTIATE_TEST_SUITE_P(InLineMarks, CMDataDecode, testing::ValuesIn(kMarkCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Lines that would outgrow the fixed buffers are cut at their limits.
std::string Repeat(const std::string& piece, int times) {
    std::string s;
    for (int i = 0; i < times; ++i)
        s += piece;
    return s;
}

// The longest text that one length byte can announce.
const std::string k255 = std::string(255, 'A');
const std::string kFullText = ETX + "2\xFF"s + k255;

// 17 full texts make 4335 bytes and are cut to 4095; 16 make 4080, which leaves room for exactly
// 15 more. In the header text "MD:SO:" takes 6 of 255 bytes, leaving 249. With the fields A and B,
// 17 bytes come before the key digits, so 119 pairs fill the other 238 and the closing colon is
// lost.
const Case kLimitCases[] = {
    {"TextCutAt4095", {Repeat(kFullText, 17)}, {std::string(4095, 'A')}, ""},
    {"TextJustFits",
     {Repeat(kFullText, 16) + Rec('3', std::string(15, 'B'))},
     {std::string(4080, 'A') + std::string(15, 'B')},
     ""},
    {"PaddingCutAt4095",
     {Rec('1', "~GSZ,M,0,5000,0,,;") + Rec('2', "AB") + Rec('3', "C")},
     {"AB" + std::string(4093, ' ')},
     ""},
    {"WalkGoesOnWhenFull",
     {Repeat(kFullText, 17) + kHeaderAB + Rec('2', "X")},
     {std::string(4095, 'A')},
     kHeaderAB_Text},
    {"HeaderTextCutAt255",
     {"\x0E\xFF"s + k255 + "\xFF"s + k255 + "\xFF"s + std::string(255, '\x11') + Rec('2', "X")},
     {"X"},
     "MD:SO:" + std::string(249, 'A')},
    {"HeaderKeyCutAt255",
     {"\x0E\x01"s + "A" + "\x01" + "B" + "\xFF"s + std::string(255, '\x11') + Rec('2', "X")},
     {"X"},
     "MD:SO:A,B:MKey=0x" + Repeat("11", 119)},
};
INSTANTIATE_TEST_SUITE_P(Limits, CMDataDecode, testing::ValuesIn(kLimitCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The caller's length is the end even when no 0x00 follows it there.
TEST(CMData, ReadsNothingPastLength) {
    struct Slice {
        const char* name;
        std::string bytes;
        int32_t length;
        const char* expected;
    };
    // A record with one digit has 5 bytes before its text, so length 7 ends after "AB": inside the
    // first text, and exactly between the two records of the second slice. The third ends just
    // before the prefix that would complete the header.
    const Slice slices[] = {
        {"text", Rec('2', "ABCDE"), 7, "AB"},
        {"next record", Rec('2', "AB") + Rec('3', "CD"), 7, "AB"},
        {"header prefix", "\x0E\x02"s + "AB" + Rec('1', "TEXT"), 4, ""},
    };
    for (const Slice& s : slices) {
        CMData decoder;
        EXPECT_STREQ(decoder.Decode(s.bytes.c_str(), s.length), s.expected) << s.name;
        // For the header slice this is the real check, as its decoded line would be empty either
        // way.
        EXPECT_STREQ(decoder.HeaderText(), "") << s.name;
    }
    CMData decoder;
    EXPECT_STREQ(decoder.Decode(nullptr, 10), "");
    // A sound record that would give "A", so the empty results below come from the length alone.
    const std::string one = Rec('2', "A");
    EXPECT_STREQ(decoder.Decode(one.c_str(), -1), "");
    EXPECT_STREQ(decoder.Decode(one.c_str(), 0), "");
}

TEST(CMData, StartsEmpty) {
    CMData decoder;
    // Before any line the text must be an empty string and not null, which EXPECT_STREQ tells
    // apart.
    EXPECT_STREQ(decoder.HeaderText(), "");
}

} // namespace
