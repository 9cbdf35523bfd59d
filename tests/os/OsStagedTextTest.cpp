// Tests of the staged text file (COsStagedText) on real files in a
// temporary directory that stands for drive C: what is at its temporary
// name before it is made, and what is under its final name afterwards.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "os/OsCodes.h"
#include "os/OsStaged.h"
#include "os/OsStagedText.h"
#include "support/TempDrive.h"

namespace {

namespace fs = std::filesystem;
using OsStagedText = TempDriveTest;

const char kFinal[] = "C:\\out\\V2001_vellum.csv";

// What may be at the temporary name before the file is made, and what the
// file makes of it: a leftover of this account's goes; a link, a directory
// or a file that a live writer holds stays, and nothing is made.
TEST_F(OsStagedText, OnlyALeftoverOfThisAccountsOwnIsTakenOver) {
    enum There { kNothing, kLeftover, kLink, kDirectory, kHeld };
    const struct {
        const char* name;
        There there;
        int32_t code; // of Create; -1: any refusal
    } cases[] = {
        {"nothing", kNothing, 0},
        {"a killed run's leftover", kLeftover, 0},
        {"a link", kLink, -1},
        {"a directory", kDirectory, OS_FILE_EXISTS},
        {"a file another writer holds", kHeld, OS_LOCK_VIOLATION},
    };
    const std::string partial = drive.Host("out/V2001_vellum.csv.partial");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(drive.Host("out"));
        drive.MakeDir("out");
        drive.WriteFile("elsewhere", "not the run's");
        COsStagedText other;
        switch (c.there) {
        case kNothing:
            break;
        case kLeftover:
            drive.WriteFile("out/V2001_vellum.csv.partial", "half a li");
            break;
        case kLink:
#ifdef _WIN32
            continue; // making a link takes a privilege the tests do not have there
#else
            fs::create_symlink(drive.Host("elsewhere"), partial);
            break;
#endif
        case kDirectory:
            fs::create_directory(partial);
            break;
        case kHeld:
            ASSERT_EQ(other.Create(kFinal), 0);
            ASSERT_EQ(other.Append("theirs\r\n"), 0);
            break;
        }
        COsStagedText file;
        EXPECT_EQ(COsStagedText::MayCreate(kFinal),
                  c.code == OS_FILE_EXISTS || c.code == -1 ? OS_ACCESS_DENIED : c.code);
        const int32_t code = file.Create(kFinal);
        if (c.code == -1) {
            EXPECT_NE(code, 0);
        } else {
            EXPECT_EQ(code, c.code);
        }
        EXPECT_EQ(drive.ReadFile("elsewhere"), "not the run's");
        if (code != 0) {
            EXPECT_FALSE(file.IsOpen());
            EXPECT_TRUE(fs::exists(fs::symlink_status(partial)));
            if (c.there == kHeld) {
                EXPECT_EQ(drive.ReadFile("out/V2001_vellum.csv.partial"), "theirs\r\n");
            }
            continue;
        }
        EXPECT_EQ(drive.ReadFile("out/V2001_vellum.csv.partial"), "");
        // A second writer of the same file is kept away while this one writes.
        COsStagedText second;
        EXPECT_EQ(second.Create(kFinal), OS_LOCK_VIOLATION);
        EXPECT_EQ(COsStagedText::MayCreate(kFinal), OS_LOCK_VIOLATION);
        ASSERT_EQ(file.Append("a|b\r\n"), 0);
        EXPECT_EQ(file.Size(), 5);
        EXPECT_FALSE(drive.Exists("out/V2001_vellum.csv"));
        ASSERT_EQ(file.Place(), 0);
        EXPECT_EQ(drive.ReadFile("out/V2001_vellum.csv"), "a|b\r\n");
        EXPECT_FALSE(fs::exists(fs::symlink_status(partial)));
    }
}

// Placing replaces an earlier file of the name; a file closed without being
// placed stays under its temporary name and the earlier one as it was.
TEST_F(OsStagedText, PlacedWholeOrLeftUnderItsTemporaryName) {
    drive.MakeDir("out");
    drive.WriteFile("out/V2001_vellum.csv", "earlier\r\n");
    {
        COsStagedText file;
        ASSERT_EQ(file.Create(kFinal), 0);
        ASSERT_EQ(file.Append("one\r\n"), 0);
        EXPECT_EQ(file.Close(), 0);
        EXPECT_EQ(file.Place(), OS_FILE_NOT_OPENED);
    }
    EXPECT_EQ(drive.ReadFile("out/V2001_vellum.csv"), "earlier\r\n");
    EXPECT_EQ(drive.ReadFile("out/V2001_vellum.csv.partial"), "one\r\n");

    COsStagedText file;
    ASSERT_EQ(file.Create(kFinal), 0); // the leftover goes
    ASSERT_EQ(file.Append("one\r\n"), 0);
    ASSERT_EQ(file.Append("two\r\n"), 0);
    ASSERT_EQ(file.Place(), 0);
    EXPECT_EQ(drive.ReadFile("out/V2001_vellum.csv"), "one\r\ntwo\r\n");
    EXPECT_FALSE(drive.Exists("out/V2001_vellum.csv.partial"));
    EXPECT_EQ(file.Append("three\r\n"), OS_FILE_NOT_OPENED);
}

} // namespace
