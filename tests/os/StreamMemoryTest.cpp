// Tests of CStreamMemory over real files on a temporary drive C:.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "os/OsCodes.h"
#include "os/StreamMemory.h"
#include "support/TempDrive.h"

namespace {

constexpr uint32_t kCapacity = 1024 * 1024;

// All lines GetLine hands out until it reports -1.
std::vector<std::string> ReadLines(CStreamMemory& buffer) {
    std::vector<std::string> lines;
    char line[4096];
    int32_t n;
    while ((n = buffer.GetLine(line, sizeof line)) >= 0) {
        EXPECT_EQ(static_cast<size_t>(n), std::string(line).size());
        lines.push_back(line);
    }
    return lines;
}

class StreamMemoryTest : public TempDriveTest {
  protected:
    void SetUp() override {
        ASSERT_EQ(0, buffer.Allocate(kCapacity));
        ASSERT_EQ(0, buffer.SetTerminator("\r\n"));
    }
    // Writes bytes to C:\<name> and loads them.
    int32_t LoadBytes(const std::string& bytes, const char* name = "in.md") {
        drive.WriteFile(name, bytes);
        return buffer.Load((std::string("C:\\") + name).c_str());
    }
    CStreamMemory buffer;
};

struct LoadCase {
    const char* name;
    std::string bytes;
    const char* terminator;
    std::string text; // the text after loading
    std::vector<std::string> lines;
};

void PrintTo(const LoadCase& c, std::ostream* os) {
    *os << c.name;
}

class StreamMemoryLoadTest : public StreamMemoryTest,
                             public ::testing::WithParamInterface<LoadCase> {};

TEST_P(StreamMemoryLoadTest, AddsAMissingFinalTerminatorAndReturnsEveryLine) {
    const LoadCase& c = GetParam();
    ASSERT_EQ(0, buffer.SetTerminator(c.terminator));
    ASSERT_EQ(0, LoadBytes(c.bytes));
    EXPECT_EQ(0, buffer.LastError());
    EXPECT_EQ(c.text, std::string(buffer.Data()));
    // Zero bytes follow the loaded text up to 8 past the file's own bytes.
    for (size_t i = std::max(c.text.size(), c.bytes.size()); i < c.bytes.size() + 8; ++i)
        EXPECT_EQ('\0', buffer.Data()[i]) << "offset " << i;
    EXPECT_EQ(c.lines, ReadLines(buffer));
    // Reading stays at the end.
    char line[16];
    EXPECT_EQ(-1, buffer.GetLine(line, sizeof line));
}

INSTANTIATE_TEST_SUITE_P(
    Files, StreamMemoryLoadTest,
    ::testing::Values(
        LoadCase{"NoFinalTerminator", "A\r\nB", "\r\n", "A\r\nB\r\n", {"A", "B"}},
        LoadCase{"FinalTerminator", "A\r\nB\r\n", "\r\n", "A\r\nB\r\n", {"A", "B"}},
        LoadCase{"EmptyLineInside", "A\r\n\r\nB\r\n", "\r\n", "A\r\n\r\nB\r\n", {"A", "", "B"}},
        LoadCase{"EmptyFile", "", "\r\n", "\r\n", {""}},
        LoadCase{"OneByteShorterThanTerminator", "\n", "\r\n", "\n\r\n", {"\n"}},
        LoadCase{"LineFeedTerminator", "a\nb\r\nc", "\n", "a\nb\r\nc\n", {"a", "b\r", "c"}},
        LoadCase{"ZeroByteEndsTheText", std::string("A\r\nB\0C\r\n", 8), "\r\n", "A\r\nB", {"A"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StreamMemoryTest, CapacityMinusEightIsTheLargestFileThatLoads) {
    CStreamMemory small;
    ASSERT_EQ(0, small.Allocate(64));
    small.SetTerminator("\r\n");
    drive.WriteFile("fits.md", std::string(56, 'x'));
    drive.WriteFile("big.md", std::string(57, 'y'));

    ASSERT_EQ(0, small.Load("C:\\fits.md"));
    EXPECT_EQ(std::string(56, 'x') + "\r\n", small.Data());

    EXPECT_EQ(OS_BUFFER_TOO_SMALL, small.Load("C:\\big.md"));
    EXPECT_EQ(OS_BUFFER_TOO_SMALL, small.LastError());
    // The failed load leaves no text behind, not even the previous one.
    char line[128] = "untouched";
    EXPECT_EQ(-1, small.GetLine(line, sizeof line));
    EXPECT_EQ(-1, small.Find("x", 0));
    char field[32] = "untouched";
    small.CopyField(0, field, sizeof field, " ");
    EXPECT_STREQ("", field);
    EXPECT_EQ(0, small.Rewind());
    EXPECT_EQ(-1, small.GetLine(line, sizeof line));
}

TEST_F(StreamMemoryTest, LoadReportsTheCodeOfAFileThatCannotBeOpened) {
    drive.MakeDir("In");
    EXPECT_EQ(OS_FILE_NOT_FOUND, buffer.Load("C:\\In\\missing.md"));
    EXPECT_EQ(OS_FILE_NOT_FOUND, buffer.LastError());
    EXPECT_EQ(OS_PATH_NOT_FOUND, buffer.Load("C:\\NoSuchDir\\a.md"));
    EXPECT_EQ(OS_PATH_NOT_FOUND, buffer.LastError());
    ASSERT_EQ(0, LoadBytes("A\r\n"));
    EXPECT_EQ(0, buffer.LastError());
}

TEST_F(StreamMemoryTest, SaveWritesWhatWasReadOrAppendedUpToTheCursor) {
    ASSERT_EQ(0, LoadBytes("one\r\ntwo\r\nthree\r\nfour\r\n"));
    char line[64];
    ASSERT_EQ(3, buffer.GetLine(line, sizeof line));
    ASSERT_EQ(3, buffer.GetLine(line, sizeof line));
    ASSERT_EQ(0, buffer.Save("C:\\two.txt"));
    EXPECT_EQ("one\r\ntwo\r\n", drive.ReadFile("two.txt"));

    // Saving replaces a longer file completely.
    drive.WriteFile("out.mdf", std::string(100, 'z'));
    buffer.SetTerminator("\n");
    ASSERT_EQ(0, buffer.Reset());
    EXPECT_EQ(1, buffer.AppendLine("head"));
    EXPECT_EQ(4, buffer.Append("body"));
    EXPECT_EQ(1, buffer.AppendLine(""));
    ASSERT_EQ(0, buffer.Save("C:\\out.mdf"));
    EXPECT_EQ("head\nbody\n", drive.ReadFile("out.mdf"));
    EXPECT_EQ(0, buffer.LastError());

    EXPECT_EQ(OS_PATH_NOT_FOUND, buffer.Save("C:\\NoSuchDir\\out.mdf"));
    EXPECT_EQ(OS_PATH_NOT_FOUND, buffer.LastError());
}

TEST_F(StreamMemoryTest, SaveAfterAFailedLoadLeavesTheTargetFileAlone) {
    // Both ways a load fails: no file, and a file too large for the block.
    drive.WriteFile("big.md", std::string(kCapacity, 'b'));
    for (const char* input : {"C:\\missing.md", "C:\\big.md"}) {
        SCOPED_TRACE(input);
        ASSERT_EQ(0, LoadBytes("old\r\n"));
        ASSERT_NE(0, buffer.Load(input));
        drive.WriteFile("kept.mdf", "earlier report\r\n");
        EXPECT_EQ(OS_FILE_NOT_OPENED, buffer.Save("C:\\kept.mdf"));
        EXPECT_EQ(OS_FILE_NOT_OPENED, buffer.LastError());
        EXPECT_EQ("earlier report\r\n", drive.ReadFile("kept.mdf"));
        EXPECT_NE(0, buffer.Save("C:\\new.mdf"));
        EXPECT_FALSE(drive.Exists("new.mdf"));
    }
}

TEST_F(StreamMemoryTest, FindReturnsBlockOffsetsAndRemembersWhereASearchBegan) {
    std::string text = std::string(120, '.') + "RUN DATE: 06/06/17 X\r\nCD ZZ\r\n";
    ASSERT_EQ(0, LoadBytes(text));
    EXPECT_EQ(120, buffer.Find("RUN DATE: ", 0));
    EXPECT_EQ(120, buffer.Find("RUN DATE: ", 100)); // not relative to the start
    EXPECT_EQ(-1, buffer.Find("NOWHERE", 121));
    // -1 resumes where the last successful search began (100), not where the
    // failed one began.
    EXPECT_EQ(120, buffer.Find("RUN DATE: ", -1));
    // ... and not at its match: this search begins at 125 and matches at 142.
    EXPECT_EQ(142, buffer.Find("CD", 125));
    EXPECT_EQ(139, buffer.Find("X", -1));

    const int32_t end = static_cast<int32_t>(text.size());
    EXPECT_EQ(-1, buffer.Find("CD", end + 1)); // past the loaded text
    EXPECT_EQ(-1, buffer.Find("CD", -7));
    EXPECT_EQ(-1, buffer.Find("", 0));
    EXPECT_EQ(-1, buffer.Find(nullptr, 0));

    // The remembered start survives a later load.
    ASSERT_EQ(0, LoadBytes(std::string(120, '-') + "CD\r\n" + std::string(10, '-') + "CD\r\n"));
    EXPECT_EQ(134, buffer.Find("CD", -1));
}

TEST_F(StreamMemoryTest, FindFailsInABufferThatWasNeverLoaded) {
    ASSERT_EQ(4, buffer.Append("text"));
    EXPECT_EQ(-1, buffer.Find("text", 0));
}

TEST_F(StreamMemoryTest, CopyFieldEndsAtTheStopTextOrTheTerminator) {
    ASSERT_EQ(0, LoadBytes("RUN DATE: 06/06/17 RUN TIME: 1251\r\nRUN USER: JSMITH\r\n"));
    struct Case {
        const char* label;
        uint32_t destSize;
        const char* expected;
    } cases[] = {
        {"RUN DATE: ", 32, "06/06/17"}, // a blank follows the value
        {"RUN TIME: ", 32, "1251"},     // the value ends its line
        {"RUN USER: ", 32, "JSMITH"},   // the value ends the text
        {"RUN DATE: ", 4, "06/"},       // cut to the destination
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        int32_t at = buffer.Find(c.label, 0);
        ASSERT_GE(at, 0);
        char field[32] = "untouched";
        buffer.CopyField(at + static_cast<int32_t>(strlen(c.label)), field, c.destSize, " ");
        EXPECT_STREQ(c.expected, field);
    }

    char field[32];
    // -1 starts at the remembered search start (0 for the last Find above).
    buffer.CopyField(-1, field, sizeof field, ":");
    EXPECT_STREQ("RUN DATE", field);
    // Starting on the terminator or on the stop text gives an empty field.
    buffer.CopyField(33, field, sizeof field, " ");
    EXPECT_STREQ("", field);
    buffer.CopyField(3, field, sizeof field, " ");
    EXPECT_STREQ("", field);
    // Offsets outside the block give an empty field.
    buffer.CopyField(-5, field, sizeof field, " ");
    EXPECT_STREQ("", field);
    buffer.CopyField(static_cast<int32_t>(kCapacity), field, sizeof field, " ");
    EXPECT_STREQ("", field);
    // Without a stop text nothing happens at all.
    strcpy(field, "kept");
    buffer.CopyField(0, field, sizeof field, "");
    EXPECT_STREQ("kept", field);
    buffer.CopyField(0, field, sizeof field, nullptr);
    EXPECT_STREQ("kept", field);
}

TEST_F(StreamMemoryTest, CopyFieldStopsAtAZeroByteInsideTheFile) {
    ASSERT_EQ(0, LoadBytes(std::string("AB\0CD EF\r\n", 10)));
    char field[32];
    buffer.CopyField(0, field, sizeof field, " ");
    EXPECT_STREQ("AB", field);
    EXPECT_EQ(-1, buffer.Find("CD", 0));
}

TEST_F(StreamMemoryTest, SetTerminatorTakesOneToThreeCharacters) {
    EXPECT_EQ(-1, buffer.SetTerminator("\r\n\r\n"));
    EXPECT_EQ(-1, buffer.SetTerminator(""));
    EXPECT_EQ(-1, buffer.SetTerminator(nullptr));
    // The refusals kept CR LF.
    ASSERT_EQ(0, LoadBytes("a\nb\r\n"));
    EXPECT_EQ(std::vector<std::string>{"a\nb"}, ReadLines(buffer));

    ASSERT_EQ(0, buffer.SetTerminator("\n"));
    ASSERT_EQ(0, LoadBytes("a\nb\r\n"));
    EXPECT_EQ((std::vector<std::string>{"a", "b\r"}), ReadLines(buffer));

    ASSERT_EQ(0, buffer.SetTerminator("<->"));
    ASSERT_EQ(0, LoadBytes("x<->y"));
    EXPECT_EQ((std::vector<std::string>{"x", "y"}), ReadLines(buffer));

    // The terminator belongs to the object, not to its storage.
    buffer.Free();
    ASSERT_EQ(0, buffer.Allocate(4096));
    EXPECT_EQ(3, buffer.AppendLine("abc"));
    EXPECT_STREQ("abc<->", buffer.Data());
}

TEST_F(StreamMemoryTest, GetLineCutsALongLineButMovesPastAllOfIt) {
    ASSERT_EQ(0, LoadBytes("ABCDEFGH\r\nIJ\r\n"));
    char line[4];
    EXPECT_EQ(3, buffer.GetLine(line, sizeof line));
    EXPECT_STREQ("ABC", line);
    EXPECT_EQ(10u, buffer.CursorOffset());
    EXPECT_EQ(2, buffer.GetLine(line, sizeof line));
    EXPECT_STREQ("IJ", line);
    EXPECT_EQ(-1, buffer.GetLine(line, sizeof line));
    EXPECT_EQ(-1, buffer.GetLine(nullptr, 16));
    EXPECT_EQ(-1, buffer.GetLine(line, 0));
}

TEST_F(StreamMemoryTest, AppendRefusesWhatWouldNotFitAndChangesNothing) {
    CStreamMemory small;
    ASSERT_EQ(0, small.Allocate(16));
    small.SetTerminator("\r\n");
    EXPECT_EQ(0, small.Append(""));
    EXPECT_EQ(-1, small.Append(nullptr));
    EXPECT_EQ(-1, small.AppendLine(nullptr));
    EXPECT_EQ(0u, small.CursorOffset());

    EXPECT_EQ(10, small.Append("0123456789"));
    // "abcd" plus CR LF plus the zero byte needs 7 of the 6 bytes left.
    EXPECT_EQ(-1, small.AppendLine("abcd"));
    EXPECT_EQ(-1, small.Append("abcdef"));
    EXPECT_STREQ("0123456789", small.Data());
    EXPECT_EQ(10u, small.CursorOffset());
    EXPECT_EQ(2, small.AppendLine("abc")); // exactly fills the block
    EXPECT_STREQ("0123456789abc\r\n", small.Data());
    EXPECT_EQ(-1, small.Append("x"));

    ASSERT_EQ(0, small.Reset());
    EXPECT_STREQ("", small.Data());
    EXPECT_EQ(5, small.Append("fresh"));
    EXPECT_STREQ("fresh", small.Data());
}

TEST_F(StreamMemoryTest, TextAtIsEmptyOutsideTheBlockAndOnAZeroByte) {
    ASSERT_EQ(0, LoadBytes("hello\r\n"));
    EXPECT_STREQ("llo\r\n", buffer.TextAt(2));
    EXPECT_STREQ("", buffer.TextAt(-1));
    EXPECT_STREQ("", buffer.TextAt(7)); // the zero byte after the text
    EXPECT_STREQ("", buffer.TextAt(static_cast<int32_t>(kCapacity)));
    EXPECT_STREQ("", buffer.TextAt(static_cast<int32_t>(kCapacity) + 100));
}

// Every operation that needs storage fails cleanly without it, both on a new
// buffer and after Free.
TEST_F(StreamMemoryTest, OperationsWithoutStorageReturnTheirFailureValues) {
    CStreamMemory fresh;
    buffer.Free();
    drive.WriteFile("a.md", "A\r\n");
    for (CStreamMemory* b : {&fresh, &buffer}) {
        EXPECT_EQ(0u, b->Capacity());
        EXPECT_EQ(OS_FILE_NOT_OPENED, b->Load("C:\\a.md"));
        EXPECT_EQ(OS_FILE_NOT_OPENED, b->LastError());
        EXPECT_EQ(OS_FILE_NOT_OPENED, b->Save("C:\\out.md"));
        EXPECT_FALSE(drive.Exists("out.md"));
        EXPECT_EQ(-1, b->Rewind());
        EXPECT_EQ(-1, b->Reset());
        EXPECT_EQ(-1, b->Append("x"));
        EXPECT_EQ(-1, b->AppendLine("x"));
        char text[16] = "untouched";
        EXPECT_EQ(-1, b->GetLine(text, sizeof text));
        EXPECT_STREQ("", text);
        EXPECT_EQ(-1, b->Find("A", 0));
        strcpy(text, "untouched");
        b->CopyField(0, text, sizeof text, " ");
        EXPECT_STREQ("", text);
        EXPECT_STREQ("", b->TextAt(0));
    }
    fresh.Free(); // harmless twice
}

TEST_F(StreamMemoryTest, AllocateStartsEmptyAndReplacesTheOldBlock) {
    ASSERT_EQ(0, LoadBytes("old text\r\n"));
    ASSERT_EQ(0, buffer.Allocate(4096));
    EXPECT_EQ(4096u, buffer.Capacity());
    EXPECT_STREQ("", buffer.Data());
    EXPECT_EQ(0u, buffer.CursorOffset());
    // The new block has never been loaded.
    EXPECT_EQ(-1, buffer.Find("old", 0));
    EXPECT_NE(0, buffer.Allocate(0));
    EXPECT_EQ(0u, buffer.Capacity());
}

// Texts are searched a few hundred bytes at a time: lines, terminators and
// labels that lie across such a step, and zero bytes at one, are found (or
// end the text) exactly as anywhere else.
TEST_F(StreamMemoryTest, SearchesAreTheSameAtEveryOffsetOfALongText) {
    for (size_t at : {0u, 1u, 254u, 255u, 256u, 257u, 510u, 511u, 512u, 1023u, 1024u, 3000u}) {
        SCOPED_TRACE("label at " + std::to_string(at));
        const std::string text =
            std::string(at, 'x') + "\r\nRUN DATE: 1\r\n" + std::string(at + 1, 'y');
        ASSERT_EQ(0, LoadBytes(text));
        EXPECT_EQ(static_cast<int32_t>(at) + 2, buffer.Find("RUN DATE: ", 0));
        EXPECT_EQ(static_cast<int32_t>(at), buffer.Find("\r\nRUN", 0));
        EXPECT_EQ(-1, buffer.Find("RUN DATE: 2", 0));
        EXPECT_EQ((std::vector<std::string>{std::string(at, 'x'), "RUN DATE: 1",
                                            std::string(at + 1, 'y')}),
                  ReadLines(buffer));

        // A zero byte just before the label ends the text there.
        std::string cut = text;
        cut[at + 1] = '\0';
        ASSERT_EQ(0, LoadBytes(cut));
        EXPECT_EQ(-1, buffer.Find("RUN DATE: ", 0));
        EXPECT_EQ(-1, buffer.Find("\nRUN", 0));
    }

    // In a block that ends short of a whole step nothing beyond it is read
    // (the sanitizer build would see it), and a label that is not there is
    // not found.
    CStreamMemory small;
    ASSERT_EQ(0, small.Allocate(300));
    ASSERT_EQ(0, small.SetTerminator("\r\n"));
    drive.WriteFile("small.md", std::string(290, 'z'));
    ASSERT_EQ(0, small.Load("C:\\small.md"));
    EXPECT_EQ(-1, small.Find("RUN", 0));
    EXPECT_EQ(-1, small.Find("z\r\nz", 0));
    char line[512];
    EXPECT_EQ(290, small.GetLine(line, sizeof line));
    EXPECT_EQ(-1, small.GetLine(line, sizeof line));
}

} // namespace
