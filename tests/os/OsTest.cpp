// Tests of the utility object COs, the seconds clocks, the message step and
// the text helpers.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <ctime>
#include <string>

#include "os/Os.h"
#include "os/OsCodes.h"
#include "support/TempDrive.h"
#include "win32/Win32.h"
#include "win32/Win32Test.h"

namespace {

using OsUtil = TempDriveTest;

TEST_F(OsUtil, MakeDir) {
    EXPECT_EQ(Os.MakeDir("C:\\Corvane"), 0);
    EXPECT_TRUE(drive.Exists("Corvane"));
    EXPECT_EQ(Os.MakeDir("C:\\Corvane"), OS_DIR_EXISTS) << "not 105";
    EXPECT_EQ(Os.MakeDir("C:\\no\\such"), OS_PATH_NOT_FOUND);
    EXPECT_FALSE(drive.Exists("no"));
    drive.WriteFile("file", "x");
    EXPECT_EQ(Os.MakeDir("C:\\file"), OS_DIR_EXISTS);
}

TEST_F(OsUtil, DirAndFileExist) {
    drive.MakeDir("dir");
    drive.WriteFile("dir/f.md", "x");
    const struct {
        const char* path;
        bool dir;
        bool file;
    } cases[] = {
        {"C:\\", true, false},
        {"C:\\dir", true, false},
        {"C:\\dir\\f.md", false, true},
        {"C:\\dir\\none.md", false, false},
        {"C:\\none\\f.md", false, false},
        {"Q:\\", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(Os.DirExists(c.path), c.dir);
        EXPECT_EQ(Os.FileExists(c.path), c.file);
    }
}

TEST_F(OsUtil, DeleteFile) {
    drive.WriteFile("a.pdf", "x");
    EXPECT_EQ(Os.DeleteFile("C:\\a.pdf"), 0);
    EXPECT_FALSE(drive.Exists("a.pdf"));
    EXPECT_EQ(Os.DeleteFile("C:\\a.pdf"), OS_FILE_NOT_FOUND);
    EXPECT_EQ(Os.DeleteFile("C:\\none\\a.pdf"), OS_PATH_NOT_FOUND);
}

TEST_F(OsUtil, DiskSpaceIsThatOfTheDrivesRoot) {
    drive.MakeDir("deep/er");
    uint32_t rootBpc = 0, rootTotal = 0, rootFree = 0;
    ASSERT_EQ(Os.DiskSpace("C:\\", &rootBpc, &rootTotal, &rootFree), 0);
    EXPECT_GT(rootBpc, 0u);
    EXPECT_GT(rootTotal, 0u);
    EXPECT_LE(rootFree, rootTotal);

    uint32_t bpc = 0, total = 0;
    // Names after the root do not matter, not even missing ones.
    ASSERT_EQ(Os.DiskSpace("C:\\deep\\er\\none", &bpc, &total, nullptr), 0);
    EXPECT_EQ(bpc, rootBpc);
    EXPECT_EQ(total, rootTotal);
    EXPECT_EQ(Os.DiskSpace("C:\\deep"), 0) << "outputs are optional";

    EXPECT_NE(Os.DiskSpace("Q:\\x"), 0);
    EXPECT_NE(Os.DiskSpace(""), 0);
}

#ifdef _WIN32
// The system's own drives: C: is a fixed drive there.
TEST(OsDrives, SystemDriveIsFixed) {
    EXPECT_NE(Os.FixedDrives() & (1u << 2), 0u);
}
#else
TEST(OsDrives, FixedDrivesAreFixedAndNetworkDrivesFromCOnward) {
    Win32ClearDrives();
    EXPECT_EQ(Os.FixedDrives(), 0u) << "no drive at all";

    Win32MapDrive('A', "/tmp", W32_DRIVE_REMOVABLE);
    Win32MapDrive('B', "/tmp", W32_DRIVE_FIXED);
    Win32MapDrive('C', "/tmp", W32_DRIVE_FIXED);
    Win32MapDrive('D', "/tmp", W32_DRIVE_CDROM);
    Win32MapDrive('E', "/tmp", W32_DRIVE_REMOVABLE);
    Win32MapDrive('F', "/tmp", W32_DRIVE_REMOTE);
    // A mask of 0 was not kept, so this one is computed afresh.
    EXPECT_EQ(Os.FixedDrives(), (1u << 2) | (1u << 5));

    // Once computed, the mask stays for the process.
    Win32MapDrive('G', "/tmp", W32_DRIVE_FIXED);
    EXPECT_EQ(Os.FixedDrives(), (1u << 2) | (1u << 5));
    Win32ResetDrives();
}
#endif

TEST(OsMemory, AllocGivesZeroedPageAlignedMemory) {
    const uint32_t size = 1 << 20;
    auto* p = static_cast<unsigned char*>(Os.Alloc(size));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 4096, 0u);
    bool zero = true;
    for (uint32_t i = 0; i < size; ++i)
        zero = zero && p[i] == 0;
    EXPECT_TRUE(zero);
    p[0] = 1;
    p[size - 1] = 2;
    EXPECT_EQ(Os.Release(p), 0);
    EXPECT_NE(Os.Release(nullptr), 0);
}

// ---------------------------------------------------------------------------
// Seconds clocks

struct ClockCase {
    const char* name;
    uint32_t (*read)();
};

void PrintTo(const ClockCase& c, std::ostream* os) {
    *os << c.name;
}

const ClockCase kClocks[] = {
    {"OsSeconds", [] { return OsSeconds(); }},
    {"COs::Seconds", [] { return Os.Seconds(); }},
};

class SecondsClock : public ::testing::TestWithParam<ClockCase> {
  protected:
#ifndef _WIN32
    void TearDown() override {
        Win32SetTickOffset(0);
    }

    // Puts the tick counter `msBeforeWrap` milliseconds before its wrap.
    static uint32_t TickOffsetBeforeWrap(uint32_t msBeforeWrap) {
        Win32SetTickOffset(0);
        return 0xFFFFFFFFu - GetTickCount() - msBeforeWrap;
    }
#endif

    // Reads the clock and checks it against the calendar time.
    static void ExpectCalendarTime(uint32_t (*read)()) {
        uint32_t before = static_cast<uint32_t>(std::time(nullptr));
        uint32_t v = read();
        uint32_t after = static_cast<uint32_t>(std::time(nullptr));
        EXPECT_GE(v, before);
        EXPECT_LE(v, after + 1);
    }
};

TEST_P(SecondsClock, ReadsTheCalendarTime) {
    ExpectCalendarTime(GetParam().read);
    uint32_t a = GetParam().read();
    uint32_t b = GetParam().read();
    EXPECT_LE(b - a, 1u);
}

// The tick counter can be moved only in the layer over POSIX.
#ifndef _WIN32
TEST_P(SecondsClock, ResynchronisesWhenTheTickCounterWraps) {
    uint32_t offset = TickOffsetBeforeWrap(2000);
    Win32SetTickOffset(offset);
    ExpectCalendarTime(GetParam().read);
    // The counter wraps to a few hundred ms: counting on would go back ~49 days.
    Win32SetTickOffset(offset + 2500);
    ExpectCalendarTime(GetParam().read);
    ExpectCalendarTime(GetParam().read);
}

TEST_P(SecondsClock, CountsWithTheTickCounterUpToTenMinutes) {
    Win32SetTickOffset(1000000);
    uint32_t start = GetParam().read();
    // 500 s later by the tick counter: the clock follows it, not the calendar.
    Win32SetTickOffset(1000000 + 500000);
    uint32_t later = GetParam().read();
    EXPECT_GE(later - start, 500u);
    EXPECT_LE(later - start, 502u);
    // Another 700 s: too far, so the calendar time is read again.
    Win32SetTickOffset(1000000 + 500000 + 700000);
    ExpectCalendarTime(GetParam().read);
}
#endif

INSTANTIATE_TEST_SUITE_P(Clocks, SecondsClock, ::testing::ValuesIn(kClocks), [](const auto& info) {
    return std::string(info.param.name[0] == 'O' ? "OsSeconds" : "COsSeconds");
});

TEST(OsSleep, SleepsAtLeastThatLong) {
    // Measured with the steady clock: on Windows the tick counter moves in
    // steps of the timer interval (about 16 ms) and may show less.
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(OsSleep(30), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
}

// ---------------------------------------------------------------------------
// Message step

int gHookCalls = 0;

TEST(OsProcessMessages, CallsTheHookAndReturnsTheQuitFlag) {
    OsSetMessageHook(nullptr);
    OsQuitExpanding = 0;
    EXPECT_FALSE(OsProcessMessages());

    gHookCalls = 0;
    OsSetMessageHook([] {
        // A Quit Expanding click handled during the step.
        ++gHookCalls;
        OsQuitExpanding = 1;
    });
    EXPECT_TRUE(OsProcessMessages());
    EXPECT_EQ(gHookCalls, 1);
    OsQuitExpanding = 0;
    OsSetMessageHook(nullptr);
    EXPECT_FALSE(OsProcessMessages());
    EXPECT_EQ(gHookCalls, 1);
}

// ---------------------------------------------------------------------------
// Text helpers

TEST(OsStr, InsertChar) {
    const struct {
        const char* text;
        size_t position;
        const char* result;
    } cases[] = {
        {"a\nb", 1, "a\r\nb"}, {"\n", 0, "\r\n"}, {"ab", 2, "ab\r"},
        {"ab", 9, "ab\r"}, // past the end: appended, never beyond the zero byte
        {"", 0, "\r"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        char buf[16];
        std::memset(buf, '#', sizeof buf);
        std::strcpy(buf, c.text);
        EXPECT_EQ(OsStrInsertChar(buf, '\r', c.position), buf);
        EXPECT_STREQ(buf, c.result);
        EXPECT_EQ(buf[std::strlen(c.result) + 1], '#');
    }
}

TEST(OsStr, Find) {
    char text[] = "ab%T(Time)cd%T";
    EXPECT_EQ(OsStrFind(text, "%T"), text + 2);
    EXPECT_EQ(OsStrFind(text, "cd%T"), text + 10);
    EXPECT_EQ(OsStrFind(text, "%X"), nullptr);
    EXPECT_EQ(OsStrFind(text, ""), text);
    EXPECT_EQ(OsStrFindChar(text, '%'), text + 2);
    EXPECT_EQ(OsStrFindChar(text, '\n'), nullptr);
}

} // namespace
