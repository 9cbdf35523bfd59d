// Tests of COsLog (the exact bytes of its records) and CCritical.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>

#include "os/OsCodes.h"
#include "os/OsLog.h"
#include "support/TempDrive.h"
#include "support/TestEnv.h"

namespace {

// Timestamps are replaced by <TS>, so records compare exactly whatever the clock says.
std::string Masked(const std::string& log) {
    // Every match is replaced, not just the stamp that opens a record. A date in the same form
    // inside a message is masked too, which is why the ForgedRecord case expects a second <TS> in
    // the middle of its line.
    static const std::regex stamp(R"(\d{4}/\d{2}/\d{2}::\d{2}:\d{2}:\d{2})");
    return std::regex_replace(log, stamp, "<TS>");
}

class OsLogTest : public TempDriveTest {
  protected:
    void SetUp() override {
        // The time zone is pinned so that the stamps do not depend on the machine; tzset makes the
        // C library take up the changed variable.
        setenv("TZ", "UTC", 1);
        tzset();
        drive.MakeDir("Corvane");
    }
    std::string Log() const { return drive.ReadFile("Corvane/Quillmark.log"); }
    COsLog log;
};

TEST_F(OsLogTest, WritesNothingBeforeSetPath) {
    EXPECT_EQ(0, log.Write("Files Processed: %d", 12));
    // Raising the level alone does not make a log without a file active.
    EXPECT_EQ(1, log.SetLevel(3));
    EXPECT_EQ(0, log.Write("still nothing"));
    EXPECT_TRUE(std::filesystem::is_empty(drive.Host("Corvane")));
}

// An inactive log answers 0 to Write although the text goes nowhere, so the empty Path and the
// stored result are what tell the failure apart from success.
TEST_F(OsLogTest, SetPathInAMissingDirectoryFailsAndLeavesTheLogInactive) {
    EXPECT_EQ(OS_PATH_NOT_FOUND, log.SetPath("C:\\Missing\\Quillmark.log"));
    EXPECT_EQ(OS_PATH_NOT_FOUND, log.LastResult());
    EXPECT_EQ(0, log.Write("lost"));
    EXPECT_FALSE(drive.Exists("Missing"));
    EXPECT_STREQ("", log.Path());
}

TEST_F(OsLogTest, SetPathCreatesTheFileAndActivatesTheLog) {
    ASSERT_EQ(0, log.SetPath("C:\\Corvane\\Quillmark.log"));
    EXPECT_TRUE(drive.Exists("Corvane/Quillmark.log"));
    EXPECT_EQ("", Log());
    EXPECT_STREQ("C:\\Corvane\\Quillmark.log", log.Path());
    // SetLevel returns the level that was in force before the call. A new log reports 1, so the 3
    // here shows that a successful SetPath raised it.
    EXPECT_EQ(3, log.SetLevel(3));
}

// The name becomes the suffix of the generated test's name, so it must be unique and hold only
// letters, digits and underscores.
struct RecordCase {
    const char* name;
    const char* format;
    const char* argument; // passed for a "%s" in the format, else nullptr
    const char* record;   // expected bytes with the timestamp masked
};

// GoogleTest finds this through argument-dependent lookup, so it must stay in the namespace of
// RecordCase.
void PrintTo(const RecordCase& c, std::ostream* os) {
    *os << c.name;
}

class OsLogRecordTest : public OsLogTest, public ::testing::WithParamInterface<RecordCase> {};

TEST_P(OsLogRecordTest, WritesOneTimestampedRecord) {
    const RecordCase& c = GetParam();
    ASSERT_EQ(0, log.SetPath("C:\\Corvane\\Quillmark.log"));
    // Without an argument the text goes through "%s", so a percent sign in it could not be taken
    // for a conversion.
    EXPECT_EQ(0, c.argument ? log.Write(c.format, c.argument) : log.Write("%s", c.format));
    EXPECT_EQ(c.record, Masked(Log()));
}

// Line feeds that close a message are kept, each as \r\n, and the record then adds its own:
// "a\tb\n\n" ends in three \r\n. Control characters elsewhere become \x codes. Time markers are
// handled after formatting, since they arrive through the "%s" argument: %T(Time) turns into a
// stamp, and a bare %T is dropped, so "%Tab%T.md" leaves "ab.md".
INSTANTIATE_TEST_SUITE_P(
    Records, OsLogRecordTest,
    ::testing::Values(
        RecordCase{"Plain", "Files Processed: %s", "12", "<TS>: Files Processed: 12\r\n"},
        RecordCase{"TrailingLineFeed", "Completed Processing\n", nullptr,
                   "<TS>: Completed Processing\r\n\r\n"},
        // A record is one line, whatever a name or a lock file in it holds.
        RecordCase{"CrLfShown", "one\r\ntwo", nullptr, "<TS>: one\\x0D\\x0Atwo\r\n"},
        RecordCase{"BareLineFeedShown", "one\ntwo", nullptr, "<TS>: one\\x0Atwo\r\n"},
        RecordCase{"ForgedRecord", "held by %s", "x\n2026/12/18::09:00:00: Completed Processing",
                   "<TS>: held by x\\x0A<TS>: Completed Processing\r\n"},
        RecordCase{"EscapeSequence", "dir: %s", "C:\\V002001\x1b[2J\x7f<b>",
                   "<TS>: dir: C:\\V002001\\x1B[2J\\x7F<b>\r\n"},
        RecordCase{"OwnClosingLineFeedsStay", "a\tb\n\n", nullptr, "<TS>: a\\x09b\r\n\r\n\r\n"},
        RecordCase{"TimeMarker", "File %s", "C:\\In\\a%T(Time)b.md",
                   "<TS>: File C:\\In\\a<TS>b.md\r\n"},
        RecordCase{"OtherMarkerRemoved", "File %s", "C:\\In\\%Tab%T.md",
                   "<TS>: File C:\\In\\ab.md\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// The mask accepts any digits, so the ranges of month, day and time are checked here. regex_match
// must cover the whole text, which also proves that the file holds exactly one record.
TEST_F(OsLogTest, TimestampIsTheLocalDateText) {
    ASSERT_EQ(0, log.SetPath("C:\\Corvane\\Quillmark.log"));
    ASSERT_EQ(0, log.Write("x"));
    std::string record = Log();
    ASSERT_TRUE(std::regex_match(
        record, std::regex(R"(\d{4}/(0[1-9]|1[0-2])/[0-3]\d::[0-2]\d:[0-5]\d:[0-5]\d: x\r\n)")))
        << record;
}

// The closing \r\n is not counted in the limit: 20 + 2 + 1001 gives 1023 characters, and the line
// takes 1025 bytes in the file. The second record shows that the cut line was still ended.
TEST_F(OsLogTest, ALongLineIsCutAt1023CharactersAndStillEndsItsLine) {
    ASSERT_EQ(0, log.SetPath("C:\\Corvane\\Quillmark.log"));
    std::string message(3000, 'm');
    ASSERT_EQ(0, log.Write("%s", message.c_str()));
    ASSERT_EQ(0, log.Write("next"));
    // 20 characters of timestamp, ": " and the first 1001 of the message.
    EXPECT_EQ("<TS>: " + std::string(1001, 'm') + "\r\n<TS>: next\r\n", Masked(Log()));
}

TEST_F(OsLogTest, AMessageWhoseFormattingFailsIsNotWrittenAndSaysSo) {
    // "%ls" of a wide character without a narrow form in the C locale fails
    // after the text before it was formatted.
    const wchar_t noNarrowForm[] = L"half \u00e9";
    char probe[64];
    // A negative result is how snprintf reports a character it cannot convert. Where the library
    // can convert it, the failure cannot be provoked and the test has nothing to check.
    if (std::snprintf(probe, sizeof probe, "%ls", noNarrowForm) >= 0)
        GTEST_SKIP() << "the C library formats the character";
    ASSERT_EQ(0, log.SetPath("C:\\Corvane\\Quillmark.log"));
    ASSERT_EQ(0, log.Write("first"));
    EXPECT_EQ(OS_INVALID_PARAMETER, log.Write("File %ls", noNarrowForm));
    EXPECT_EQ(OS_INVALID_PARAMETER, log.LastResult());
    ASSERT_EQ(0, log.Write("next"));
    EXPECT_EQ("<TS>: first\r\n<TS>: next\r\n", Masked(Log()));
}

TEST_F(OsLogTest, RecordsAreAppendedAndADeletedLogIsCreatedAgain) {
    drive.WriteFile("Corvane/Quillmark.log", "earlier run\r\n");
    ASSERT_EQ(0, log.SetPath("C:\\Corvane\\Quillmark.log"));
    ASSERT_EQ(0, log.Write("first"));
    EXPECT_EQ("earlier run\r\n<TS>: first\r\n", Masked(Log()));

    // Were the file held open between records, a POSIX system would let the next one go into the
    // deleted file, and nothing would appear under the path.
    std::filesystem::remove(drive.Host("Corvane/Quillmark.log"));
    ASSERT_EQ(0, log.Write("second"));
    EXPECT_EQ("<TS>: second\r\n", Masked(Log()));
}

TEST_F(OsLogTest, ARecordThatCannotBeOpenedIsLostAndTheNextOneTriesAgain) {
    ASSERT_EQ(0, log.SetPath("C:\\Corvane\\Quillmark.log"));
    // With the directory gone as well, Write cannot simply create the file again. Unlike a log
    // without a path, an active one reports the error, and it stays active for the next record.
    std::filesystem::remove_all(drive.Host("Corvane"));
    EXPECT_EQ(OS_PATH_NOT_FOUND, log.Write("lost"));
    EXPECT_EQ(OS_PATH_NOT_FOUND, log.LastResult());
    EXPECT_FALSE(drive.Exists("Corvane"));

    drive.MakeDir("Corvane");
    EXPECT_EQ(0, log.Write("back"));
    EXPECT_EQ(0, log.LastResult());
    EXPECT_EQ("<TS>: back\r\n", Masked(Log()));
}

TEST_F(OsLogTest, SetLevelKeepsOneToFourAndLowLevelsSilenceTheLog) {
    ASSERT_EQ(0, log.SetPath("C:\\Corvane\\Quillmark.log"));
    // Both refused values return the current level and change nothing, which the 3 returned by the
    // following call confirms. At level 2 Write still returns 0, so only the file shows that
    // "quiet" was dropped.
    EXPECT_EQ(3, log.SetLevel(0));
    EXPECT_EQ(3, log.SetLevel(5));
    EXPECT_EQ(3, log.SetLevel(2));
    EXPECT_EQ(0, log.Write("quiet"));
    EXPECT_EQ(2, log.SetLevel(4));
    EXPECT_EQ(0, log.Write("loud"));
    EXPECT_EQ("<TS>: loud\r\n", Masked(Log()));
}

TEST_F(OsLogTest, ABrokenFormatGivesTheMarkerText) {
    ASSERT_EQ(0, log.SetPath("C:\\Corvane\\Quillmark.log"));
    // The volatile pointer is read at run time, so the compiler cannot see a constant null format
    // and warn about it or act on it.
    const char* volatile format = nullptr;
    EXPECT_EQ(0, log.Write(format));
    EXPECT_EQ("<TS>: <EXCEPTION in COsLog::Write>\r\n", Masked(Log()));
}

TEST_F(OsLogTest, SwitchingPathsMovesTheRecords) {
    drive.MakeDir("Other");
    ASSERT_EQ(0, log.SetPath("C:\\Corvane\\Quillmark.log"));
    ASSERT_EQ(0, log.Write("a"));
    ASSERT_EQ(0, log.SetPath("C:\\Other\\run.log"));
    ASSERT_EQ(0, log.Write("b"));
    // A failed switch keeps the current file.
    EXPECT_EQ(OS_PATH_NOT_FOUND, log.SetPath("C:\\Missing\\x.log"));
    ASSERT_EQ(0, log.Write("c"));
    EXPECT_EQ("<TS>: a\r\n", Masked(Log()));
    EXPECT_EQ("<TS>: b\r\n<TS>: c\r\n", Masked(drive.ReadFile("Other/run.log")));
}

TEST(CCriticalTest, KeepsTwoThreadsOutOfEachOther) {
    CCritical lock;
    long counter = 0;
    auto work = [&] {
        for (int i = 0; i < 100000; ++i) {
            lock.Enter();
            lock.Enter(); // re-entry by the owner, as with a Windows section
            // The increment is a plain read and write without atomics, so two threads inside at
            // once could lose updates and end below 2 * 100000. Each Enter needs its own Leave;
            // one too few would keep the other thread waiting and the joins would never return.
            counter = counter + 1;
            lock.Leave();
            lock.Leave();
        }
    };
    std::thread a(work), b(work);
    a.join();
    b.join();
    EXPECT_EQ(200000, counter);
}

} // namespace
