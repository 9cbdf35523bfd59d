// Tests of the raw file functions, CFile and CFileList on real files in a
// temporary directory that stands for drive C:.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>
#ifndef _WIN32
#include <sys/wait.h>
#endif

#include "os/OsCodes.h"
#include "os/OsFile.h"
#include "os/OsStaged.h"
#include "support/StagingWays.h"
#include "support/TempDrive.h"
#include "support/TestEnv.h"
#include "win32/Win32Test.h"

namespace {

using OsFile = TempDriveTest;

// ---------------------------------------------------------------------------
// Raw functions and their mode text

struct ModeCase {
    const char* mode;
    const char* before; // nullptr: the file does not exist
    const char* write;  // written after opening; nullptr: nothing
    int32_t openError;  // 0 when the open must succeed
    const char* after;  // the file's bytes afterwards; nullptr: must not exist
};

const ModeCase kModeCases[] = {
    {"r", nullptr, nullptr, 101, nullptr}, {"r", "abc", nullptr, 0, "abc"},
    {"w", nullptr, nullptr, 101, nullptr}, {"+w", nullptr, "xy", 0, "xy"},
    {"+w", "hello", "xy", 0, "xyllo"},     {"-+w", "hello world", "xy", 0, "xy"},
    {"-+w", nullptr, "xy", 0, "xy"},       {"-w", "hello", "xy", 0, "xy"},
    {"+WA", nullptr, "de", 0, "de"},       {"+WA", "abc", "de", 0, "abcde"},
    {"a", "abc", "de", 0, "abcde"},        {"A", nullptr, nullptr, 101, nullptr},
    {"RW", "abc", "Z", 0, "Zbc"},          {"rw?x!", "abc", "Z", 0, "Zbc"},
    {"+we", "abc", "Z", 0, "Zbc"},
};

// "n", new only: made by the open, or nothing is opened and what is there stays.
const ModeCase kNewOnlyCases[] = {
    {"n+w", nullptr, "xy", 0, "xy"},
    {"n+w", "hello", nullptr, 105, "hello"},
};

TEST_F(OsFile, ModeTexts) {
    std::vector<ModeCase> cases(std::begin(kModeCases), std::end(kModeCases));
    cases.insert(cases.end(), std::begin(kNewOnlyCases), std::end(kNewOnlyCases));
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(std::string("mode \"") + c.mode + "\" before " + (c.before ? c.before : "-"));
        std::filesystem::remove(drive.Host("f.txt"));
        if (c.before) drive.WriteFile("f.txt", c.before);
        HANDLE h = OsFileOpen("C:\\f.txt", c.mode);
        if (c.openError) {
            EXPECT_EQ(h, nullptr);
            EXPECT_EQ(OsLastError(), c.openError);
        } else {
            ASSERT_NE(h, nullptr);
            if (c.write) {
                int32_t n = static_cast<int32_t>(std::strlen(c.write));
                EXPECT_EQ(OsFileWrite(h, c.write, n), n);
            }
            EXPECT_EQ(OsFileClose(h), 0);
        }
        if (c.after)
            EXPECT_EQ(drive.ReadFile("f.txt"), c.after);
        else
            EXPECT_FALSE(drive.Exists("f.txt"));
    }
}

TEST_F(OsFile, ReadOnlyHandleRefusesWrites) {
    drive.WriteFile("f.txt", "abc");
    HANDLE h = OsFileOpen("C:\\f.txt", "r");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(OsFileWrite(h, "x", 1), -1);
    char buf[8] = {};
    EXPECT_EQ(OsFileRead(h, buf, sizeof buf), 3);
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(OsFileRead(h, buf, sizeof buf), 0) << "a read at the end gives 0";
    EXPECT_EQ(OsFileClose(h), 0);
    EXPECT_EQ(drive.ReadFile("f.txt"), "abc");
}

TEST_F(OsFile, CreateExclusiveOrEmptying) {
    const struct {
        const char* name;
        const char* before; // nullptr: nothing there
        bool exclusive;
        int32_t error; // 0 when the create must succeed
        const char* after;
    } cases[] = {
        {"exclusive, free name", nullptr, true, 0, "new"},
        {"exclusive, name taken", "old", true, OS_FILE_EXISTS, "old"},
        {"emptying, free name", nullptr, false, 0, "new"},
        {"emptying, file there", "old contents", false, 0, "new"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(drive.Host("c.pdf"));
        if (c.before) drive.WriteFile("c.pdf", c.before);
        HANDLE h = OsFileCreate("C:\\c.pdf", c.exclusive);
        if (c.error != 0) {
            EXPECT_EQ(h, nullptr);
            EXPECT_EQ(OsLastError(), c.error);
        } else {
            ASSERT_NE(h, nullptr);
            EXPECT_EQ(OsFileWrite(h, "new", 3), 3);
            EXPECT_EQ(OsFileClose(h), 0);
        }
        EXPECT_EQ(drive.ReadFile("c.pdf"), c.after);
    }
    EXPECT_EQ(OsFileCreate("C:\\NoSuchDir\\c.pdf", true), nullptr);
    EXPECT_EQ(OsLastError(), OS_PATH_NOT_FOUND);
}

TEST_F(OsFile, IdentityTellsAFileFromItsReplacement) {
    const std::string path = drive.Host("font.ttf");
    EXPECT_FALSE(OsFileIdentity(path.c_str()).present);
    EXPECT_FALSE(OsFileIdentity(nullptr).present);
    drive.WriteFile("font.ttf", "first");
    const OsFileId first = OsFileIdentity(path.c_str());
    EXPECT_TRUE(first.present);
    EXPECT_EQ(first, OsFileIdentity(path.c_str()));
    // Another file moved into its place.
    drive.WriteFile("other.ttf", "another font");
    std::filesystem::rename(drive.Host("other.ttf"), path);
    EXPECT_NE(first, OsFileIdentity(path.c_str()));
}

TEST_F(OsFile, OverlappedHandleIsMarkedAndStillWorks) {
    HANDLE h = OsFileOpen("C:\\o.txt", "+rwo");
    ASSERT_NE(h, nullptr);
    EXPECT_NE(reinterpret_cast<uintptr_t>(h) & 0x40000000u, 0u);
    // The system takes only positioned calls on such a handle; each call
    // goes on where the last one ended.
    EXPECT_EQ(OsFileWrite(h, "12345", 5), 5);
    EXPECT_EQ(OsFileWrite(h, "678", 3), 3);
    int64_t size = -1;
    EXPECT_EQ(OsFileSize(h, &size), 0);
    EXPECT_EQ(size, 8);
    EXPECT_EQ(OsFileClose(h), 0);
    EXPECT_EQ(drive.ReadFile("o.txt"), "12345678");

    h = OsFileOpen("C:\\o.txt", "ro");
    ASSERT_NE(h, nullptr);
    char buf[8] = {};
    EXPECT_EQ(OsFileRead(h, buf, 5), 5);
    EXPECT_EQ(std::string(buf, 5), "12345");
    EXPECT_EQ(OsFileRead(h, buf, sizeof buf), 3);
    EXPECT_EQ(std::string(buf, 3), "678");
    EXPECT_EQ(OsFileRead(h, buf, sizeof buf), 0) << "a read at the end gives 0";
    EXPECT_EQ(OsFileClose(h), 0);
}

TEST_F(OsFile, RawFailures) {
    EXPECT_EQ(OsFileOpen("C:\\missing\\f.txt", "+w"), nullptr);
    EXPECT_EQ(OsLastError(), OS_PATH_NOT_FOUND);
    EXPECT_EQ(OsFileDelete("C:\\nothing.txt"), OS_FILE_NOT_FOUND);
    EXPECT_EQ(OsFileDelete("C:\\missing\\nothing.txt"), OS_PATH_NOT_FOUND);
    drive.MakeDir("dir");
    EXPECT_EQ(OsFileOpen("C:\\dir", "r"), nullptr);
    EXPECT_EQ(OsLastError(), OS_ACCESS_DENIED);

    drive.WriteFile("f.txt", "abc");
    HANDLE h = OsFileOpen("C:\\f.txt", "r");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(OsFileClose(h), 0);
    EXPECT_EQ(OsFileClose(h), OS_FILE_NOT_OPENED) << "closing twice";
    int64_t size = 99;
    EXPECT_EQ(OsFileSize(h, &size), OS_FILE_NOT_OPENED);
    EXPECT_EQ(size, 0);
}

TEST_F(OsFile, IsFileOnlyForRegularFiles) {
    drive.WriteFile("f.txt", "");
    drive.MakeDir("dir");
    EXPECT_TRUE(OsFileIsFile("C:\\f.txt"));
    EXPECT_FALSE(OsFileIsFile("C:\\dir"));
    EXPECT_FALSE(OsFileIsFile("C:\\none"));
    EXPECT_FALSE(OsFileIsFile(nullptr));
}

// A replaced file whose delete is refused must still lose its old tail: the
// directory is read-only to the writer, the file itself writable.
#ifndef _WIN32
TEST_F(OsFile, ReplaceWhenTheDeleteIsRefusedLeavesNoOldBytes) {
    drive.MakeDir("locked");
    drive.WriteFile("locked/f.csv", "an old and much longer text\r\n");
    chmod(drive.Root().c_str(), 0755);
    chmod(drive.Host("locked/f.csv").c_str(), 0666);
    chmod(drive.Host("locked").c_str(), 0555);

    // Privileged users may delete anyway, so the writer runs as nobody.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (geteuid() == 0 && setuid(65534) != 0) _exit(2);
        if (OsFileDelete("C:\\locked\\f.csv") == 0) _exit(3); // the premise failed
        HANDLE h = OsFileOpen("C:\\locked\\f.csv", "-+w");
        if (!h) _exit(4);
        if (OsFileWrite(h, "new\r\n", 5) != 5) _exit(5);
        OsFileClose(h);
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    chmod(drive.Host("locked").c_str(), 0755);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(drive.ReadFile("locked/f.csv"), "new\r\n");
}
#endif

#ifndef _WIN32
// A temporary file another account made at the name of this process's
// staged output (in a sticky shared directory, say) is never written into or
// deleted: where the output takes the temporary name (no unnamed files, or
// an unnamed one that must replace a name), it fails and what had the final
// name stays; where it is staged with no name and the name is free, it
// lands and the file is left alone. A leftover of this account's own is
// replaced on the way through the temporary name.
TEST_F(OsFile, AStagedTemporaryIsOnlyEverTheRunsOwn) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another account";
    drive.MakeDir("out");
    const std::string staged = OsStagedPath("C:\\out");
    const std::string host = drive.Host("out/" + staged.substr(staged.rfind('\\') + 1));
    const struct {
        const char* name;
        uid_t owner;
        bool unnamed;
        bool taken;    // a file has the final name, which must be replaced
        bool written;  // the output lands
        bool replaced; // the file at the temporary name is gone
    } cases[] = {
        {"another account's file", 65534, false, false, false, false},
        {"a leftover of this account's", 0, false, false, true, true},
        {"another account's file, unnamed output", 65534, true, false, true, false},
        {"a leftover of this account's, unnamed output", 0, true, false, true, false},
        {"another account's file, unnamed output replacing", 65534, true, true, false, false},
        {"a leftover of this account's, unnamed output replacing", 0, true, true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Win32SetUnnamedFiles(c.unnamed);
        std::filesystem::remove(drive.Host("out/a.pdf"));
        if (c.taken) drive.WriteFile("out/a.pdf", "old");
        { std::ofstream(host, std::ios::binary) << "theirs"; }
        ASSERT_EQ(chown(host.c_str(), c.owner, c.owner), 0);
        chmod(host.c_str(), 0666);
        EXPECT_EQ(OsFileIsOwn(staged.c_str()), c.owner == 0);
        const int32_t code = OsWriteWhole("C:\\out\\a.pdf", "mine", 4, true);
        if (c.written) {
            EXPECT_EQ(code, 0);
            EXPECT_EQ(drive.ReadFile("out/a.pdf"), "mine");
        } else {
            EXPECT_NE(code, 0);
            EXPECT_EQ(drive.Exists("out/a.pdf"), c.taken);
            if (c.taken) {
                EXPECT_EQ(drive.ReadFile("out/a.pdf"), "old");
            }
        }
        if (c.replaced) {
            EXPECT_FALSE(std::filesystem::exists(host));
        } else {
            EXPECT_EQ(drive.ReadFile("out/" + std::filesystem::path(host).filename().string()),
                      "theirs");
            std::filesystem::remove(host);
        }
    }
    Win32SetUnnamedFiles(true);
}
#endif

#ifndef _WIN32
// An output appears whole under its final name or not at all, on every way
// of staging it: a file with no name linked into place, and, where the file
// system has no such files, a temporary name renamed into place (or linked
// and unlinked where it takes no rename flags either). A name
// that must not be replaced is left as it is (a link or a directory too); a
// name that must be replaced is replaced as a name, a link never written
// through; nothing else is left in the directory, also when the disk is full.
TEST_F(OsFile, AStagedOutputIsPlacedWholeOrNotAtAll) {
    namespace fs = std::filesystem;
    enum There { kNothing, kFile, kLink, kDirectory };
    const struct {
        const char* name;
        There there;
        bool replace;
        int64_t writeLimit; // -1: no full disk
        int32_t code;
        const char* after; // the bytes at out/a.pdf afterwards; nullptr: as before
    } cases[] = {
        {"a free name", kNothing, false, -1, 0, "mine"},
        {"a free name, replacing", kNothing, true, -1, 0, "mine"},
        {"a file there, kept", kFile, false, -1, OS_FILE_EXISTS, nullptr},
        {"a file there, replaced", kFile, true, -1, 0, "mine"},
        {"a link there, kept", kLink, false, -1, OS_FILE_EXISTS, nullptr},
        {"a link there, replaced as a name", kLink, true, -1, 0, "mine"},
        {"a directory there", kDirectory, true, -1, OS_ACCESS_DENIED, nullptr},
        {"a full disk", kFile, true, 2, OS_DEVICE_FULL, nullptr},
    };
    drive.MakeDir("out");
    for (const StagingWay& way : kStagingWays) {
        UseStagingWay(way);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", " + way.name);
            fs::remove_all(drive.Host("out"));
            drive.MakeDir("out");
            drive.WriteFile("target", "target bytes");
            if (c.there == kFile) drive.WriteFile("out/a.pdf", "old");
            if (c.there == kLink) fs::create_symlink(drive.Host("target"), drive.Host("out/a.pdf"));
            if (c.there == kDirectory) drive.MakeDir("out/a.pdf");
            Win32SetWriteLimit(c.writeLimit);
            const int32_t code = OsWriteWhole("C:\\out\\a.pdf", "mine", 4, c.replace);
            Win32SetWriteLimit(-1);
            EXPECT_EQ(code, c.code);
            EXPECT_EQ(drive.ReadFile("target"), "target bytes");
            const std::string before = c.there == kFile ? "old" : "";
            if (c.after) {
                EXPECT_FALSE(fs::is_symlink(drive.Host("out/a.pdf")));
                EXPECT_EQ(drive.ReadFile("out/a.pdf"), c.after);
            } else if (c.there == kLink) {
                EXPECT_TRUE(fs::is_symlink(drive.Host("out/a.pdf")));
            } else if (c.there == kDirectory) {
                EXPECT_TRUE(fs::is_directory(drive.Host("out/a.pdf")));
            } else {
                EXPECT_EQ(drive.ReadFile("out/a.pdf"), before);
            }
            EXPECT_EQ(drive.Entries("out"), std::vector<std::string>{"a.pdf"});
        }
    }
    UseStagingWay(kStagingWays[0]);
}

// A known report's page is staged once and offered to name after name: the
// first free one takes it. Until then no name in the directory holds it
// where the host makes unnamed files (a killed run leaves nothing), and only
// the temporary name does where it does not.
TEST_F(OsFile, AStagedOutputWaitsForAFreeName) {
    drive.MakeDir("out");
    drive.WriteFile("out/a.pdf", "first");
    const std::string temporary = OsStagedPath("C:\\out");
    const std::string temporaryName = temporary.substr(temporary.rfind('\\') + 1);
    for (const StagingWay& way : kStagingWays) {
        SCOPED_TRACE(way.name);
        UseStagingWay(way);
        std::filesystem::remove(drive.Host("out/a_2.pdf"));
        ASSERT_EQ(OsStageFile("C:\\out\\a.pdf", "second", 6), 0);
        std::vector<std::string> staged = {"a.pdf"};
        if (!way.unnamed) staged.push_back(temporaryName);
        std::sort(staged.begin(), staged.end());
        EXPECT_EQ(drive.Entries("out"), staged);
        EXPECT_EQ(OsPlaceStaged("C:\\out\\a.pdf", false), OS_FILE_EXISTS);
        EXPECT_EQ(OsPlaceStaged("C:\\out\\a_2.pdf", false), 0);
        EXPECT_EQ(drive.ReadFile("out/a.pdf"), "first");
        EXPECT_EQ(drive.ReadFile("out/a_2.pdf"), "second");
        EXPECT_EQ(drive.Entries("out"), (std::vector<std::string>{"a.pdf", "a_2.pdf"}));
        // A page no name took is dropped.
        ASSERT_EQ(OsStageFile("C:\\out\\a.pdf", "third", 5), 0);
        OsDiscardStaged("C:\\out\\a.pdf");
        EXPECT_EQ(drive.Entries("out"), (std::vector<std::string>{"a.pdf", "a_2.pdf"}));
    }
    UseStagingWay(kStagingWays[0]);
}
#endif

struct FmtCase {
    const char* name;
    std::string text; // the formatted text, passed through "%s"
    std::string bytes;
};

TEST_F(OsFile, WriteFmtOnRawHandleInsertsCrsAndStaysInItsBuffer) {
    const FmtCase cases[] = {
        {"lf", "a\n", "a\r\n"},
        {"crlf kept", "a\r\n", "a\r\n"},
        {"leading lf", "\nx", "\r\nx"},
        {"mixed", "1\r\n2\n\n3", "1\r\n2\r\n\r\n3"},
        {"no lf", "plain", "plain"},
        {"other %T dropped", "a%Tb%T", "ab"},
        {"lone percent", "100%", "100%"},
        // The 4096-character buffer holds the CRs that are added too.
        {"long text cut", std::string(5000, 'x'), std::string(4095, 'x')},
        {"last lf has no room for its CR", std::string(4094, 'x') + "\n", std::string(4094, 'x')},
        {"every CR counted", std::string(3000, '\n'),
         [] {
             std::string s;
             for (int i = 0; i < 2047; ++i)
                 s += "\r\n";
             return s;
         }()},
    };
    for (const FmtCase& c : cases) {
        SCOPED_TRACE(c.name);
        HANDLE h = OsFileOpen("C:\\w.txt", "-+w");
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(OsFileWriteFmt(h, "%s", c.text.c_str()), static_cast<int32_t>(c.bytes.size()));
        OsFileClose(h);
        EXPECT_EQ(drive.ReadFile("w.txt"), c.bytes);
    }
}

TEST_F(OsFile, WriteFmtOnRawHandleExpandsTime) {
    HANDLE h = OsFileOpen("C:\\t.txt", "-+w");
    ASSERT_NE(h, nullptr);
    EXPECT_GT(OsFileWriteFmt(h, "at %s|%d\n", "%T(Time)", 7), 0);
    OsFileClose(h);
    std::regex shape(R"(at \d{4}/\d{2}/\d{2}::\d{2}:\d{2}:\d{2}\|7\r\n)");
    std::string bytes = drive.ReadFile("t.txt");
    EXPECT_TRUE(std::regex_match(bytes, shape)) << bytes;
}

// A wide character that has no form in the C locale's narrow character set,
// so that "%ls" of it fails the formatting after "before " has been formatted.
// False where the C library converts it anyway.
const wchar_t kNoNarrowForm[] = L"before \u00e9 after";
bool FormattingOfItFails() {
    char probe[64];
    return std::snprintf(probe, sizeof probe, "%ls", kNoNarrowForm) < 0;
}

TEST_F(OsFile, WriteFmtWhoseFormattingFailsWritesNothing) {
    if (!FormattingOfItFails()) GTEST_SKIP() << "the C library formats the character";
    const struct {
        const char* name;
        int32_t (*write)(const char* path);
    } writers[] = {
        {"raw handle",
         [](const char* path) {
             HANDLE h = OsFileOpen(path, "+wa");
             const int32_t n = OsFileWriteFmt(h, "%ls\n", kNoNarrowForm);
             EXPECT_EQ(OsLastError(), OS_INVALID_PARAMETER);
             OsFileClose(h);
             return n;
         }},
        {"file object",
         [](const char* path) {
             CFile file;
             EXPECT_EQ(file.Open(path, "+wa"), 0);
             const int32_t n = file.WriteFmt("%ls\n", kNoNarrowForm);
             EXPECT_EQ(file.LastError(), OS_INVALID_PARAMETER);
             return n;
         }},
    };
    for (const auto& w : writers) {
        SCOPED_TRACE(w.name);
        drive.WriteFile("fmt.txt", "kept\r\n");
        EXPECT_EQ(w.write("C:\\fmt.txt"), -1);
        EXPECT_EQ(drive.ReadFile("fmt.txt"), "kept\r\n");
    }
}

// ---------------------------------------------------------------------------
// CFile

TEST_F(OsFile, ClosedFileObjectRefusesWithFileNotOpened) {
    CFile file;
    char buf[4];
    const std::pair<const char*, int64_t (*)(CFile&, char*)> calls[] = {
        {"Read", [](CFile& f, char* b) -> int64_t { return f.Read(b, 4); }},
        {"Write", [](CFile& f, char* b) -> int64_t { return f.Write("abcd", 4); }},
        {"WriteFmt", [](CFile& f, char* b) -> int64_t { return f.WriteFmt("%d\n", 1); }},
        {"Size", [](CFile& f, char* b) -> int64_t { return f.Size(); }},
    };
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        EXPECT_EQ(call(file, buf), -1);
        EXPECT_EQ(file.LastError(), OS_FILE_NOT_OPENED);
    }
    // The same after a file was open and closed again.
    ASSERT_EQ(file.Open("C:\\f.txt", "-+w"), 0);
    EXPECT_EQ(file.Close(), 0);
    EXPECT_FALSE(file.IsOpen());
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(std::string(name) + " after Close");
        EXPECT_EQ(call(file, buf), -1);
        EXPECT_EQ(file.LastError(), OS_FILE_NOT_OPENED);
    }
}

TEST_F(OsFile, OpenFailuresLeaveTheObjectClosed) {
    const struct {
        const char* path;
        const char* mode;
        int32_t code;
    } cases[] = {
        {"C:\\missing.md", "r", OS_FILE_NOT_FOUND},
        {"C:\\nodir\\x.csv", "-+w", OS_PATH_NOT_FOUND},
        // A drive that does not exist; Wine says the file is not found.
        {"Q:\\x.csv", "-+w", WindowsOrWine<int32_t>(OS_PATH_NOT_FOUND, OS_FILE_NOT_FOUND)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        CFile file;
        EXPECT_EQ(file.Open(c.path, c.mode), c.code);
        EXPECT_EQ(file.LastError(), c.code);
        EXPECT_FALSE(file.IsOpen());
    }
}

TEST_F(OsFile, ReadWriteSizeRoundTrip) {
    CFile file;
    ASSERT_EQ(file.Open("C:\\data.bin", "-+w"), 0);
    EXPECT_EQ(file.Write("hello\0world", 11), 11);
    EXPECT_EQ(file.LastError(), 0);
    EXPECT_EQ(file.Size(), 11);

    // A second Open closes the first file.
    ASSERT_EQ(file.Open("C:\\data.bin", "r"), 0);
    char buf[16] = {};
    EXPECT_EQ(file.Read(buf, sizeof buf), 11);
    EXPECT_EQ(std::string(buf, 11), std::string("hello\0world", 11));
    EXPECT_EQ(file.Read(buf, sizeof buf), 0);
    EXPECT_EQ(file.LastError(), 0);
    EXPECT_EQ(file.Write("x", 1), -1) << "opened for reading only";
    EXPECT_NE(file.LastError(), 0);
}

TEST_F(OsFile, WriteFmtPutsACrBeforeEveryLf) {
    const struct {
        const char* name;
        std::string a, b;
        std::string bytes;
    } cases[] = {
        {"csv line", "C:\\in\\a.md", "C:\\in_PDF\\a.pdf", "C:\\in\\a.md|C:\\in_PDF\\a.pdf\r\n"},
        {"existing crlf doubled", "x\r", "", "x\r|\r\n"},
        {"lf inside argument", "1\n2", "", "1\r\n2|\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CFile file;
        ASSERT_EQ(file.Open("C:\\v.csv", "-+w"), 0);
        EXPECT_EQ(file.WriteFmt("%s|%s\n", c.a.c_str(), c.b.c_str()),
                  static_cast<int32_t>(c.bytes.size()));
        EXPECT_EQ(file.LastError(), 0);
        file.Close();
        EXPECT_EQ(drive.ReadFile("v.csv"), c.bytes);
    }
}

TEST_F(OsFile, WriteFmtCutsAtItsBufferCountingCrs) {
    const struct {
        const char* name;
        std::string text;
        std::string bytes;
    } cases[] = {
        {"fits", std::string(4095, 'y'), std::string(4095, 'y')},
        {"too long", std::string(9000, 'y'), std::string(4095, 'y')},
        {"final lf without room for its CR", std::string(4094, 'y') + "\n", std::string(4094, 'y')},
        {"final lf with room", std::string(4093, 'y') + "\n", std::string(4093, 'y') + "\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CFile file;
        ASSERT_EQ(file.Open("C:\\cut.txt", "-+w"), 0);
        EXPECT_EQ(file.WriteFmt("%s", c.text.c_str()), static_cast<int32_t>(c.bytes.size()));
        file.Close();
        EXPECT_EQ(drive.ReadFile("cut.txt"), c.bytes);
    }
}

// The full disk is simulated by the layer over POSIX.
#ifndef _WIN32
TEST_F(OsFile, FullDiskReportsDeviceFull) {
    CFile file;
    ASSERT_EQ(file.Open("C:\\full.txt", "-+w"), 0);
    Win32SetWriteLimit(0);
    EXPECT_EQ(file.Write("abc", 3), -1);
    EXPECT_EQ(file.LastError(), OS_DEVICE_FULL);
    EXPECT_EQ(file.WriteFmt("%s\n", "line"), -1);
    EXPECT_EQ(file.LastError(), OS_DEVICE_FULL);
    Win32SetWriteLimit(-1);
    EXPECT_EQ(file.Write("abc", 3), 3);
    EXPECT_EQ(file.LastError(), 0);
}
#endif

TEST_F(OsFile, DeleteKeepsLastErrorOnFailure) {
    drive.WriteFile("gone.txt", "x");
    CFile file;
    EXPECT_EQ(file.Read(nullptr, 0), -1); // last error 106
    EXPECT_EQ(file.Delete("C:\\never.txt"), OS_FILE_NOT_FOUND);
    EXPECT_EQ(file.LastError(), OS_FILE_NOT_OPENED);
    EXPECT_EQ(file.Delete("C:\\gone.txt"), 0);
    EXPECT_EQ(file.LastError(), 0);
    EXPECT_FALSE(drive.Exists("gone.txt"));
}

TEST_F(OsFile, IsRegularFile) {
    drive.WriteFile("f.md", "x");
    drive.MakeDir("d");
    CFile file;
    EXPECT_TRUE(file.IsRegularFile("C:\\f.md"));
    EXPECT_EQ(file.LastError(), 0);
    EXPECT_FALSE(file.IsRegularFile("C:\\d"));
    EXPECT_FALSE(file.IsRegularFile("C:\\none.md"));
    EXPECT_EQ(file.LastError(), OS_FILE_NOT_FOUND);
}

TEST_F(OsFile, DestroyingAnOpenFileClosesIt) {
    {
        CFile file;
        ASSERT_EQ(file.Open("C:\\d.txt", "-+w"), 0);
        EXPECT_EQ(file.Write("abc", 3), 3);
    }
    EXPECT_EQ(drive.ReadFile("d.txt"), "abc");
}

// ---------------------------------------------------------------------------
// CFileList

const int32_t kEndOfListing = 0x0F000012; // the Os code of "no more files"

std::set<std::pair<std::string, int>> ListAll(CFileList& list, int32_t* endCode) {
    std::set<std::pair<std::string, int>> seen;
    int32_t code;
    for (int guard = 0; (code = list.Next()) == 0 && guard < 100; ++guard) {
        EXPECT_NE(std::string(list.Name()), ".");
        EXPECT_NE(std::string(list.Name()), "..");
        seen.insert({list.Name(), list.kind});
    }
    *endCode = code;
    return seen;
}

TEST_F(OsFile, ListingReturnsEveryEntryOnceWithItsKind) {
    drive.WriteFile("in/a.md", "1");
    drive.WriteFile("in/b.txt", "2");
    drive.WriteFile("in/.hidden", "3");
    drive.MakeDir("in/sub");
    CFileList list;
    ASSERT_EQ(list.Open("C:\\in", "*"), 0);
    int32_t end = 0;
    auto seen = ListAll(list, &end);
    std::set<std::pair<std::string, int>> expected = {
        {"a.md", 1}, {"b.txt", 1}, {".hidden", 1}, {"sub", 2}};
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(end, kEndOfListing);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(list.Next(), kEndOfListing) << "call " << i << " after the end";
        EXPECT_EQ(list.kind, 0);
        EXPECT_FALSE(list.IsFile());
        EXPECT_FALSE(list.IsDirectory());
        EXPECT_STREQ(list.Name(), "");
    }
    EXPECT_EQ(list.Close(), 0);
}

TEST_F(OsFile, ListingFollowsThePattern) {
    drive.WriteFile("in/a.md", "1");
    drive.WriteFile("in/b.md", "1");
    drive.WriteFile("in/c.mdf", "1");
    drive.WriteFile("in/d.txt", "1");
    CFileList list;
    ASSERT_EQ(list.Open("C:\\in", "*.md"), 0);
    int32_t end = 0;
    auto seen = ListAll(list, &end);
    std::set<std::pair<std::string, int>> expected = {{"a.md", 1}, {"b.md", 1}};
    EXPECT_EQ(seen, expected);
}

TEST_F(OsFile, ListingOpenFailures) {
    drive.WriteFile("in/a.md", "1");
    const struct {
        const char* dir;
        const char* pattern;
        int32_t code;
    } cases[] = {
        {"C:\\in", "*.pdf", OS_FILE_NOT_FOUND},
        {"C:\\missing", "*", OS_PATH_NOT_FOUND},
        {"C:\\missing\\deeper", "*.md", OS_PATH_NOT_FOUND},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dir);
        CFileList list;
        EXPECT_EQ(list.Open(c.dir, c.pattern), c.code);
        EXPECT_EQ(list.Next(), OS_FILE_NOT_OPENED);
    }
    CFileList never;
    char out[16] = "junk";
    EXPECT_EQ(never.Next(out, sizeof out), OS_FILE_NOT_OPENED);
    EXPECT_STREQ(out, "");
}

TEST_F(OsFile, ListingOfATooLongPathIsRefused) {
    std::string dir = "C:\\" + std::string(600, 'd');
    CFileList list;
    EXPECT_EQ(list.Open(dir.c_str(), "*"), 147);
    EXPECT_EQ(list.Next(), OS_FILE_NOT_OPENED);
}

TEST_F(OsFile, NextWritesTheFullPathBounded) {
    drive.WriteFile("in/report.md", "1");
    CFileList list;
    ASSERT_EQ(list.Open("C:\\in", "*.md"), 0);
    EXPECT_STREQ(list.FullPath(), "C:\\in\\");
    char out[OS_FILE_LIST_PATH_SIZE];
    ASSERT_EQ(list.Next(out), 0);
    EXPECT_STREQ(out, "C:\\in\\report.md");
    EXPECT_STREQ(list.FullPath(), "C:\\in\\report.md");
    EXPECT_STREQ(list.Name(), "report.md");
    EXPECT_TRUE(list.IsFile());

    ASSERT_EQ(list.Open("C:\\in", "*.md"), 0);
    char small[12];
    std::memset(small, '#', sizeof small);
    ASSERT_EQ(list.Next(small, 8), 0);
    EXPECT_STREQ(small, "C:\\in\\r");
    EXPECT_EQ(small[8], '#') << "written past the given size";
    EXPECT_STREQ(list.FullPath(), "C:\\in\\report.md");

    EXPECT_NE(list.Next(out), 0);
    EXPECT_STREQ(out, "") << "the out buffer is emptied at the end";
}

TEST_F(OsFile, NameNoExtDropsOnlyTheLastExtension) {
    const struct {
        const char* entry;
        const char* noExt;
    } cases[] = {
        {"report.old.md", "report.old"},
        {"README", "README"},
        {"a.md", "a"},
        {"trailing.", "trailing"},
    };
    drive.MakeDir("v.2");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        drive.WriteFile(std::string("v.2/") + c.entry, "x");
        CFileList list;
        ASSERT_EQ(list.Open("C:\\v.2", c.entry), 0);
        ASSERT_EQ(list.Next(), 0);
        EXPECT_STREQ(list.NameNoExt(), c.noExt);
        std::filesystem::remove(drive.Host(std::string("v.2/") + c.entry));
    }
}

TEST_F(OsFile, ListingCanBeClosedAndOpenedAgain) {
    drive.WriteFile("in/a.md", "1");
    drive.WriteFile("other/b.md", "1");
    CFileList list;
    ASSERT_EQ(list.Open("C:\\in", "*"), 0);
    ASSERT_EQ(list.Next(), 0);
    EXPECT_EQ(list.Close(), 0);
    EXPECT_EQ(list.searchHandle, nullptr);
    EXPECT_STREQ(list.FullPath(), "");
    EXPECT_STREQ(list.Name(), "");
    EXPECT_EQ(list.Next(), OS_FILE_NOT_OPENED);

    ASSERT_EQ(list.Open("C:\\other", "*"), 0);
    ASSERT_EQ(list.Next(), 0);
    EXPECT_STREQ(list.FullPath(), "C:\\other\\b.md");
    // Opening while a search is open starts a fresh one.
    ASSERT_EQ(list.Open("C:\\in", "*"), 0);
    ASSERT_EQ(list.Next(), 0);
    EXPECT_STREQ(list.FullPath(), "C:\\in\\a.md");
    EXPECT_EQ(list.Next(), kEndOfListing);
}

} // namespace
