// The names a Windows volume refuses: the test itself on every host, and on
// hosts without Windows the calls that make names (CreateDirectoryA,
// CreateFileA with a rule that creates, MoveFileExA's new name), which
// refuse them with ERROR_INVALID_NAME while names already on the host stay
// readable.
#include <gtest/gtest.h>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>
#include "support/TempDrive.h"
#include "win32/Win32.h"
#include "win32/Win32Names.h"

namespace {

struct NameCase {
    const char* name;
    bool valid;
};

// Names as the operator types them into the new directory dialog.
const NameCase kNames[] = {
    {"New Folder", true},  {"Run 7", true},     {"a.b.c", true},       {".hidden", true},
    {"caf\xC3\xA9", true}, {"CONSOLE", true},   {"COM", true},         {"COM10", true},
    {"AUX1", true},        {"NULL.txt", true},  {"x.CON", true},       {"bad*name", false},
    {"what?", false},      {"a:b", false},      {"say \"hi\"", false}, {"a<b", false},
    {"a>b", false},        {"a|b", false},      {"tab\tname", false},  {"\x1f", false},
    {"dot.", false},       {"...", false},      {"sp ", false},        {"dot. ", false},
    {"CON", false},        {"con", false},      {"Prn", false},        {"aux.txt", false},
    {"nul.tar.gz", false}, {"CON .txt", false}, {"COM1", false},       {"com9.md", false},
    {"LPT1", false},       {"lpt5.log", false},
};

TEST(Win32Names, TheNamesAnNtfsVolumeRefuses) {
    for (const NameCase& c : kNames) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Win32IsValidName(c.name, std::strlen(c.name)), c.valid);
        const std::string path = std::string("C:\\Exports\\") + c.name;
        SetLastError(0);
        EXPECT_EQ(Win32CheckNewName(path.c_str()) != FALSE, c.valid);
        EXPECT_EQ(GetLastError(), c.valid ? 0u : DWORD(ERROR_INVALID_NAME));
    }
}

// Only the name a call makes is looked at: the directories on the way exist
// already, and "." and ".." make no name.
TEST(Win32Names, OnlyTheLastComponentIsTheNewName) {
    const NameCase cases[] = {
        {"C:\\", true},
        {"C:", true},
        {"C:\\Exports\\.", true},
        {"C:\\Exports\\..", true},
        {"C:\\odd*dir\\fine", true},
        {"C:\\Exports\\New\\", true},
        {"C:\\Exports/New", true},
        {"relative\\New", true},
        {"New", true},
        {"C:\\Exports\\dot.\\", false},
        {"C:\\Exports\\CON\\\\", false},
        {"C:CON", false},
        {"C:\\Exports/sp ", false},
        {"dot.", false},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Win32CheckNewName(c.name) != FALSE, c.valid);
    }
    EXPECT_TRUE(Win32CheckNewName(nullptr));
    EXPECT_FALSE(Win32IsValidName("", 0));

    // An open of what is there takes any name; a rule that may create does not.
    for (DWORD rule : {DWORD(OPEN_EXISTING), DWORD(TRUNCATE_EXISTING)})
        EXPECT_TRUE(Win32CheckNewName("C:\\bad*name", rule)) << rule;
    for (DWORD rule : {DWORD(CREATE_NEW), DWORD(CREATE_ALWAYS), DWORD(OPEN_ALWAYS)})
        EXPECT_FALSE(Win32CheckNewName("C:\\bad*name", rule)) << rule;
}

// On Windows the system's own calls answer (and drop a trailing dot or space
// where the layer refuses it), so the calls are tested where the layer
// stands in for them.
#ifndef _WIN32
class NamesOnDisk : public TempDriveTest {};

TEST_F(NamesOnDisk, CallsThatMakeANameRefuseWhatWindowsRefuses) {
    drive.MakeDir("Exports");
    drive.WriteFile("Exports/source.txt", "kept");
    for (const NameCase& c : kNames) {
        SCOPED_TRACE(c.name);
        const std::string path = std::string("C:\\Exports\\") + c.name;
        const std::string host = drive.Host(std::string("Exports/") + c.name);

        SetLastError(0);
        EXPECT_EQ(CreateDirectoryA(path.c_str(), nullptr) != FALSE, c.valid);
        if (!c.valid) {
            EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_NAME));
        }
        EXPECT_EQ(std::filesystem::is_directory(host), c.valid);
        std::filesystem::remove(host);

        for (DWORD rule : {DWORD(CREATE_NEW), DWORD(CREATE_ALWAYS), DWORD(OPEN_ALWAYS)}) {
            SetLastError(0);
            HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, rule,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
            EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.valid) << rule;
            if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
            if (!c.valid) {
                EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_NAME)) << rule;
            }
            EXPECT_EQ(std::filesystem::exists(host), c.valid) << rule;
            std::filesystem::remove(host);
        }

        SetLastError(0);
        EXPECT_EQ(MoveFileExA("C:\\Exports\\source.txt", path.c_str(), 0) != FALSE, c.valid);
        if (c.valid) {
            ASSERT_TRUE(MoveFileExA(path.c_str(), "C:\\Exports\\source.txt", 0));
        } else {
            EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_NAME));
        }
        EXPECT_EQ(drive.ReadFile("Exports/source.txt"), "kept");
    }
    EXPECT_EQ(drive.Entries("Exports"), std::vector<std::string>({"source.txt"}));
}

// The name is refused before anything is looked up, as on Windows: a
// missing directory on the way does not turn the answer into "not found".
TEST_F(NamesOnDisk, TheNameIsLookedAtFirst) {
    SetLastError(0);
    EXPECT_FALSE(CreateDirectoryA("C:\\missing\\bad*name", nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_NAME));
    SetLastError(0);
    EXPECT_FALSE(CreateDirectoryA("C:\\missing\\fine", nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_PATH_NOT_FOUND));
}

// Names the host already holds (copied in from elsewhere) stay reachable:
// they are read, written in place, listed and made into directories below.
TEST_F(NamesOnDisk, NamesAlreadyOnTheHostStayUsable) {
    drive.WriteFile("odd*dir/CON", "device word");
    drive.WriteFile("odd*dir/trail.", "dot");
    for (const char* path : {"C:\\odd*dir\\CON", "C:\\odd*dir\\trail."}) {
        SCOPED_TRACE(path);
        for (DWORD rule : {DWORD(OPEN_EXISTING), DWORD(TRUNCATE_EXISTING)}) {
            HANDLE h = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, rule,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
            EXPECT_NE(h, INVALID_HANDLE_VALUE) << rule;
            if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
        }
    }
    EXPECT_TRUE(CreateDirectoryA("C:\\odd*dir\\Fine", nullptr));
    EXPECT_TRUE(MoveFileExA("C:\\odd*dir\\CON", "C:\\odd*dir\\Fine\\moved", 0));
    EXPECT_TRUE(drive.Exists("odd*dir/Fine/moved"));
}
#endif

} // namespace
