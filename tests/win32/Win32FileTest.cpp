// Files through the layer: opening by creation rule, reading, writing,
// seeking, sizes, deleting, handles, and the Windows error of each failure.
#include <gtest/gtest.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include "support/TempDrive.h"
#include "support/TestEnv.h"
#include "win32/Win32.h"
#include "win32/Win32Test.h"

namespace {

// Exercises the Win32 file calls on files of a temporary drive C: and checks the outcome from two
// sides: through the layer, by return value, byte count and GetLastError, and past it, through
// `drive`, which reads and writes the same files on the host. Table tests bring the file or the
// last error to a known state before the call, since what an earlier row left would otherwise pass
// for a result. A handle comes from Open or CreateFileA and belongs to the test that opened it.
// Tests that compare final content close the handle first and then read the file through `drive`.
class FileTest : public TempDriveTest {
  protected:
#ifndef _WIN32
    // Lifts the write limit even when a test left early through an ASSERT; a limit still in force
    // would make writes of the next test fail as if the disk were full.
    void TearDown() override {
        Win32SetWriteLimit(-1);
    }
#endif

    // Shares reading and writing, so that two handles from here can be open on one file at once,
    // as the reader and writer of one test below are. Returns INVALID_HANDLE_VALUE on failure and
    // leaves the last error for the caller to check.
    HANDLE Open(const char* path, DWORD access, DWORD disposition) {
        return CreateFileA(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, disposition,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    // One read of at most 256 bytes from the current position, so longer content would come back
    // cut. The position moves on by what was read: a second call at the end of the file gives an
    // empty string.
    std::string ReadAll(HANDLE h) {
        char buf[256];
        DWORD n = 0;
        EXPECT_TRUE(ReadFile(h, buf, sizeof(buf), &n, nullptr));
        return std::string(buf, n);
    }
    // Writes at the current position. The count is checked beside the return value, because a
    // short write could otherwise go unnoticed until some later comparison fails.
    void Write(HANDLE h, const std::string& bytes) {
        DWORD n = 0;
        EXPECT_TRUE(WriteFile(h, bytes.data(), (DWORD)bytes.size(), &n, nullptr));
        EXPECT_EQ(n, bytes.size());
    }
};

TEST_F(FileTest, CreationRulesOnAnExistingAndAMissingFile) {
    struct Case {
        DWORD disposition;
        // Decides the starting state: true puts a file with the content "old" there before the
        // open, false makes sure there is none.
        bool exists;
        bool opens;
        DWORD lastError; // after the call (12345: left as it was)
        // nullptr means that no file may be there afterwards, while "" means an empty file.
        // CREATE_ALWAYS on "old" gives "", OPEN_ALWAYS on "old" keeps "old", and OPEN_EXISTING on
        // a missing file must not create one.
        const char* contentAfter;
    } cases[] = {
        {CREATE_NEW, false, true, 0, ""},
        {CREATE_NEW, true, false, ERROR_FILE_EXISTS, "old"},
        {CREATE_ALWAYS, false, true, 0, ""},
        {CREATE_ALWAYS, true, true, ERROR_ALREADY_EXISTS, ""},
        {OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
        {OPEN_EXISTING, true, true, 0, "old"},
        {OPEN_ALWAYS, false, true, 0, ""},
        {OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS, "old"},
        {TRUNCATE_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
        {TRUNCATE_EXISTING, true, true, 0, ""},
        {99, true, false, ERROR_INVALID_PARAMETER, "old"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "disposition " << c.disposition << " exists " << c.exists);
        // Clears what the row before left behind. Removing a file that is not there is no error
        // for std::filesystem::remove, so this also works after rows that made none.
        std::filesystem::remove(drive.Host("f.txt"));
        if (c.exists) drive.WriteFile("f.txt", "old");
        SetLastError(12345); // every open, even a successful one, sets it
        HANDLE h = Open("C:\\f.txt", GENERIC_READ | GENERIC_WRITE, c.disposition);
        EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.opens);
        EXPECT_EQ(GetLastError(), c.lastError);
        // The two rules that may create or reuse a file report ERROR_ALREADY_EXISTS on success
        // too, so the handle, not the last error, tells whether there is something to close.
        if (h != INVALID_HANDLE_VALUE) {
            EXPECT_TRUE(CloseHandle(h));
        }
        EXPECT_EQ(drive.Exists("f.txt"), c.contentAfter != nullptr);
        if (c.contentAfter) {
            EXPECT_EQ(drive.ReadFile("f.txt"), c.contentAfter);
        }
    }
}

TEST_F(FileTest, OpenFailuresGiveTheWindowsErrors) {
    drive.MakeDir("dir");
    drive.WriteFile("file.txt", "x");
    struct Case {
        const char* path;
        DWORD access;
        DWORD disposition;
        DWORD error;
        bool wineOpens = false; // Wine opens the file where Windows refuses
    } cases[] = {
        {"C:\\missing.txt", GENERIC_READ, OPEN_EXISTING, ERROR_FILE_NOT_FOUND},
        {"C:\\nodir\\missing.txt", GENERIC_READ, OPEN_EXISTING, ERROR_PATH_NOT_FOUND},
        {"C:\\nodir\\new.txt", GENERIC_WRITE, CREATE_ALWAYS, ERROR_PATH_NOT_FOUND},
        {"C:\\file.txt\\x", GENERIC_READ, OPEN_EXISTING, ERROR_PATH_NOT_FOUND},
        {"C:\\dir", GENERIC_READ, OPEN_EXISTING, ERROR_ACCESS_DENIED},
        {"C:\\dir", GENERIC_WRITE, OPEN_ALWAYS, ERROR_ACCESS_DENIED},
        // Truncating asks for write access.
        {"C:\\file.txt", GENERIC_READ, TRUNCATE_EXISTING, ERROR_INVALID_PARAMETER, true},
        {"", GENERIC_READ, OPEN_EXISTING, ERROR_PATH_NOT_FOUND},
    };
    for (const Case& c : cases) {
        SetLastError(0);
        HANDLE h = Open(c.path, c.access, c.disposition);
        // The open succeeded here, so there is no error to compare; the handle still has to be
        // closed before the next row.
        if (c.wineOpens && UnderWine()) {
            EXPECT_NE(h, INVALID_HANDLE_VALUE) << c.path;
            CloseHandle(h);
            continue;
        }
        EXPECT_EQ(h, INVALID_HANDLE_VALUE) << c.path;
        EXPECT_EQ(GetLastError(), c.error) << c.path;
    }
    // The name's 300 characters alone exceed MAX_PATH (260), so the error must speak of the
    // length, not of a missing file or directory.
    std::string longName = "C:\\" + std::string(300, 'n');
    SetLastError(0);
    EXPECT_EQ(Open(longName.c_str(), GENERIC_WRITE, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILENAME_EXCED_RANGE);
}

// Host permissions exist only where the layer runs over POSIX.
#ifndef _WIN32
TEST_F(FileTest, PermissionDeniedIsAccessDenied) {
    if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
    drive.WriteFile("locked/f.txt", "x");
    // Without search permission on the directory the file in it cannot be reached, although the
    // file's own mode is untouched.
    chmod(drive.Host("locked").c_str(), 0);
    SetLastError(0);
    EXPECT_EQ(Open("C:\\locked\\f.txt", GENERIC_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
    // Gives the permissions back, since with mode 0 the directory's content could not be listed or
    // deleted afterwards.
    chmod(drive.Host("locked").c_str(), 0755);
}

// A named pipe in a mapped directory is refused at once, for reading and for
// writing, instead of blocking until another process opens its other end.
TEST_F(FileTest, NamedPipesAreRefusedWithoutWaiting) {
    // Nothing in the test opens the other end, so an open that waited for it would hang the test
    // instead of failing it.
    ASSERT_EQ(mkfifo(drive.Host("pipe.md").c_str(), 0644), 0);
    for (DWORD access : {DWORD(GENERIC_READ), DWORD(GENERIC_WRITE)}) {
        SetLastError(0);
        EXPECT_EQ(Open("C:\\pipe.md", access, OPEN_EXISTING), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
    }
}
#endif

TEST_F(FileTest, ReadWriteSeekAndSize) {
    HANDLE h = Open("C:\\data.bin", GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_NE(h, nullptr);
    // Bit 30 of the handle's value must be clear; FindTest asks the same of a search handle.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(h) & 0x40000000u, 0u);
    Write(h, "hello world");

    // Starts at a value other than 0, so that the check below proves the call stores the high part
    // even for a small file.
    DWORD high = 7;
    EXPECT_EQ(GetFileSize(h, &high), 11u);
    EXPECT_EQ(high, 0u);
    LARGE_INTEGER size;
    ASSERT_TRUE(GetFileSizeEx(h, &size));
    EXPECT_EQ(size.QuadPart, 11);

    EXPECT_EQ(SetFilePointer(h, 6, nullptr, FILE_BEGIN), 6u);
    EXPECT_EQ(ReadAll(h), "world");
    EXPECT_EQ(ReadAll(h), ""); // at the end a read succeeds with 0 bytes
    // The size is 11, so 5 back from the end is 6, the start of "world". The 6 bytes of "WORLD!"
    // replace those 5 and lengthen the file by one, to 12.
    EXPECT_EQ(SetFilePointer(h, -5, nullptr, FILE_END), 6u);
    Write(h, "WORLD!");
    EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_BEGIN), 0u);
    EXPECT_EQ(ReadAll(h), "hello WORLD!");

    // Before the start of the file: refused, position kept.
    SetLastError(0);
    // The last read left the position at 12, and 12 - 100 is below 0. A move by zero then shows
    // that the refused seek did not change the 12.
    EXPECT_EQ(SetFilePointer(h, -100, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_NEGATIVE_SEEK);
    LARGE_INTEGER zero{}, now{};
    ASSERT_TRUE(SetFilePointerEx(h, zero, &now, FILE_CURRENT));
    EXPECT_EQ(now.QuadPart, 12);

    // A position beyond 4 GiB goes through the high part.
    LONG hi = 1;
    // High part 1 and low part 5 make 4294967296 + 5 = 4294967301. The file has 12 bytes, but a
    // seek beyond its end is allowed. On return `hi` holds the high part of the new position.
    EXPECT_EQ(SetFilePointer(h, 5, &hi, FILE_BEGIN), 5u);
    EXPECT_EQ(hi, 1);
    // Without a high part a position beyond 4 GiB cannot be told: Windows
    // refuses; Wine answers with the low part.
    SetLastError(0);
    DWORD low = SetFilePointer(h, 0, nullptr, FILE_CURRENT);
    // Fetched before the comparisons, because the calls they make could change the last error.
    DWORD error = GetLastError();
    EXPECT_EQ(low, WindowsOrWine<DWORD>(INVALID_SET_FILE_POINTER, 5));
    EXPECT_EQ(error, WindowsOrWine<DWORD>(ERROR_INVALID_PARAMETER, 0));
    EXPECT_TRUE(CloseHandle(h));
}

TEST_F(FileTest, PositionedReadsAndWrites) {
    drive.WriteFile("p.bin", "0123456789");
    HANDLE h = Open("C:\\p.bin", GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // Zeroed, so that the high half of the offset is 0 and there is no event. On a handle opened
    // without FILE_FLAG_OVERLAPPED the structure merely says where the transfer starts.
    OVERLAPPED at{};
    at.Offset = 7;
    char buf[8] = {};
    DWORD n = 0;
    // Eight bytes are asked for at offset 7 of a 10-byte file: the read succeeds with the three
    // that are left, "789".
    ASSERT_TRUE(ReadFile(h, buf, 8, &n, &at));
    EXPECT_EQ(std::string(buf, n), "789");
    at.Offset = 2;
    ASSERT_TRUE(WriteFile(h, "ab", 2, &n, &at));
    // Offset 20 lies beyond the end, and a positioned read there fails with ERROR_HANDLE_EOF. A
    // read without OVERLAPPED at the end succeeds with 0 bytes instead, as ReadWriteSeekAndSize
    // checks.
    at.Offset = 20;
    SetLastError(0);
    EXPECT_FALSE(ReadFile(h, buf, 8, &n, &at));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_HANDLE_EOF);
    CloseHandle(h);
    EXPECT_EQ(drive.ReadFile("p.bin"), "01ab456789");
}

TEST_F(FileTest, OverlappedFilesTakeOnlyPositionedCalls) {
    drive.WriteFile("o.bin", "0123456789");
    // Calls CreateFileA directly because Open has no parameter for FILE_FLAG_OVERLAPPED.
    HANDLE h = CreateFileA("C:\\o.bin", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OVERLAPPED, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    char buf[4] = {};
    DWORD n = 99;
    SetLastError(0);
    // An overlapped file keeps no position to fall back on, so a call that names none is refused
    // as a bad parameter.
    EXPECT_FALSE(ReadFile(h, buf, 4, &n, nullptr));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
    SetLastError(0);
    EXPECT_FALSE(WriteFile(h, "x", 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);

    OVERLAPPED at{};
    at.Offset = 6;
    // The read may finish at once or be left pending; both count as right. While it is pending,
    // `buf` and `at` must stay alive and untouched.
    if (!ReadFile(h, buf, 4, &n, &at)) {
        ASSERT_EQ(GetLastError(), (DWORD)ERROR_IO_PENDING);
    }
    // TRUE waits for the transfer to finish. The count to trust is the one delivered here, since a
    // pending call had none to give yet.
    ASSERT_TRUE(GetOverlappedResult(h, &at, &n, TRUE));
    EXPECT_EQ(std::string(buf, n), "6789");
    // A fresh structure with offset 0, so the two bytes replace "01" at the start and leave the
    // rest: "ab23456789".
    OVERLAPPED start{};
    if (!WriteFile(h, "ab", 2, &n, &start)) {
        ASSERT_EQ(GetLastError(), (DWORD)ERROR_IO_PENDING);
    }
    ASSERT_TRUE(GetOverlappedResult(h, &start, &n, TRUE));
    EXPECT_EQ(n, 2u);
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_EQ(drive.ReadFile("o.bin"), "ab23456789");
}

TEST_F(FileTest, HandlesThatAreNotOpenAreInvalid) {
    HANDLE h = Open("C:\\x.txt", GENERIC_WRITE, CREATE_ALWAYS);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(CloseHandle(h));
    char buf[4];
    DWORD n = 99;
    // A closed handle, null, the failure value, and a number the test was never given. No handle
    // may be opened between the close above and this loop: Windows reuses handle values, and `h`
    // could then name an open file again.
    HANDLE bad[] = {h, nullptr, INVALID_HANDLE_VALUE, reinterpret_cast<HANDLE>(0x7fff0004)};
    for (HANDLE b : bad) {
        SetLastError(0);
        EXPECT_FALSE(ReadFile(b, buf, 4, &n, nullptr));
        // `n` is 99 before the first call, so 0 shows that a failed read resets the count.
        EXPECT_EQ(n, 0u);
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
        SetLastError(0);
        EXPECT_FALSE(WriteFile(b, "x", 1, &n, nullptr));
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
        SetLastError(0);
        EXPECT_EQ(GetFileSize(b, nullptr), INVALID_FILE_SIZE);
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
        if (b == INVALID_HANDLE_VALUE) continue; // closing it is no error (below)
        SetLastError(0);
        EXPECT_FALSE(CloseHandle(b));
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
    }
    // INVALID_HANDLE_VALUE is also the current process's pseudo handle, and
    // closing that succeeds.
    SetLastError(0);
    EXPECT_TRUE(CloseHandle(INVALID_HANDLE_VALUE));
    EXPECT_EQ(GetLastError(), 0u);
}

TEST_F(FileTest, AccessRightsOfTheHandleAreEnforced) {
    drive.WriteFile("r.txt", "abc");
    // The file itself can be written; what forbids it is that this handle was opened with
    // GENERIC_READ alone.
    HANDLE h = Open("C:\\r.txt", GENERIC_READ, OPEN_EXISTING);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD n;
    SetLastError(0);
    EXPECT_FALSE(WriteFile(h, "x", 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
    CloseHandle(h);
    EXPECT_EQ(drive.ReadFile("r.txt"), "abc");
}

#ifndef _WIN32
TEST_F(FileTest, WriteLimitSimulatesAFullDisk) {
    HANDLE h = Open("C:\\full.txt", GENERIC_WRITE, CREATE_ALWAYS);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // The limit counts bytes over several writes. "abc" uses 3 of the 5, "defg" gets its first 2
    // bytes in and fails, and "h" finds no room at all.
    Win32SetWriteLimit(5);
    DWORD n = 0;
    EXPECT_TRUE(WriteFile(h, "abc", 3, &n, nullptr));
    SetLastError(0);
    EXPECT_FALSE(WriteFile(h, "defg", 4, &n, nullptr));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_DISK_FULL);
    EXPECT_EQ(n, 2u); // what fitted was written
    EXPECT_FALSE(WriteFile(h, "h", 1, &n, nullptr));
    EXPECT_EQ(n, 0u);
    // Lifting the limit makes the same handle usable again, and it goes on after the bytes that
    // fitted: "abc" + "de" + "xyz".
    Win32SetWriteLimit(-1);
    EXPECT_TRUE(WriteFile(h, "xyz", 3, &n, nullptr));
    CloseHandle(h);
    EXPECT_EQ(drive.ReadFile("full.txt"), "abcdexyz");
}
#endif

// A reader's size is the file's size when asked, whatever wrote to the file
// after the reader opened it: another handle of this process or someone else.
TEST_F(FileTest, ReaderSeesTheSizeOfTheMomentItAsks) {
    drive.WriteFile("grow.txt", "abc");
    HANDLE reader = Open("C:\\grow.txt", GENERIC_READ, OPEN_EXISTING);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    HANDLE writer = Open("C:\\grow.txt", GENERIC_WRITE, OPEN_EXISTING);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    // A new handle starts at position 0. Without this seek "defg" would overwrite "abc" and the
    // size would be 4, not 3 + 4 = 7.
    EXPECT_EQ(SetFilePointer(writer, 0, nullptr, FILE_END), 3u);
    Write(writer, "defg");
    EXPECT_EQ(GetFileSize(reader, nullptr), 7u);
    // This write goes past the layer, so a size remembered from the handles' own writes would
    // still say 7.
    drive.WriteFile("grow.txt", "0123456789");
    EXPECT_EQ(GetFileSize(reader, nullptr), 10u);
    EXPECT_TRUE(CloseHandle(writer));
    EXPECT_TRUE(CloseHandle(reader));

    // Emptied by CREATE_ALWAYS after the reader opened it.
    reader = Open("C:\\grow.txt", GENERIC_READ, OPEN_EXISTING);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    // The handle asks for reading alone, yet CREATE_ALWAYS empties the file, and the older reader
    // must see that as size 0.
    HANDLE emptied = Open("C:\\grow.txt", GENERIC_READ, CREATE_ALWAYS);
    ASSERT_NE(emptied, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetFileSize(reader, nullptr), 0u);
    EXPECT_TRUE(CloseHandle(emptied));
    EXPECT_TRUE(CloseHandle(reader));
}

// d.txt is deleted first, so that the first row of the table finds it gone. DeleteFileA must also
// refuse a directory, which is why "dir" is looked for again at the end.
TEST_F(FileTest, DeleteFile) {
    drive.WriteFile("d.txt", "x");
    drive.MakeDir("dir");
    EXPECT_TRUE(DeleteFileA("C:\\d.txt"));
    EXPECT_FALSE(drive.Exists("d.txt"));
    struct Case {
        const char* path;
        DWORD error;
    } cases[] = {
        {"C:\\d.txt", ERROR_FILE_NOT_FOUND},
        {"C:\\nodir\\d.txt", ERROR_PATH_NOT_FOUND},
        {"C:\\dir", ERROR_ACCESS_DENIED},
    };
    for (const Case& c : cases) {
        SetLastError(0);
        EXPECT_FALSE(DeleteFileA(c.path)) << c.path;
        EXPECT_EQ(GetLastError(), c.error) << c.path;
    }
    EXPECT_TRUE(drive.Exists("dir"));
}

TEST_F(FileTest, EachOpenFileHasItsOwnHandle) {
    // Structure size, no security descriptor, and TRUE for an inheritable handle: the open must
    // also work when it is given attributes instead of nullptr.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE a = CreateFileA("C:\\a.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    HANDLE b = CreateFileA("C:\\b.txt", GENERIC_WRITE, 0, &inherit, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(a, INVALID_HANDLE_VALUE);
    ASSERT_NE(b, INVALID_HANDLE_VALUE);
    EXPECT_NE(a, b);
    // Both refer to their own files.
    DWORD n;
    // One different byte goes through each handle while both are open; handles mixed up inside the
    // layer would show as swapped or missing content.
    WriteFile(a, "A", 1, &n, nullptr);
    WriteFile(b, "B", 1, &n, nullptr);
    CloseHandle(a);
    CloseHandle(b);
    EXPECT_EQ(drive.ReadFile("a.txt"), "A");
    EXPECT_EQ(drive.ReadFile("b.txt"), "B");
}

} // namespace
