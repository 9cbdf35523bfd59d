// Directories through the layer: attributes, creating and removing
// directories, and listings with Windows' wildcard rules.
#include <gtest/gtest.h>
#include <algorithm>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include "support/TempDrive.h"
#include "support/TestEnv.h"
#include "win32/Win32.h"

namespace {

// Checks directory calls on a tree that each test builds on the host through `drive`, so the
// expected names, sizes and attributes do not depend on the layer's own file creation. List turns
// a whole search into a vector and a last error, and the wildcard, order and failure tests compare
// both with their tables. Tests of the entry data and of the handles run the search calls
// themselves, because List keeps nothing but names and closes its handle. A search is
// FindFirstFileA, then FindNextFileA until it fails, then FindClose.
class FindTest : public TempDriveTest {
  protected:
    // The names a search returns, in the order it returns them.
    std::vector<std::string> List(const char* path, DWORD* error = nullptr) {
        std::vector<std::string> names;
        WIN32_FIND_DATAA data;
        SetLastError(0);
        HANDLE h = FindFirstFileA(path, &data);
        if (h == INVALID_HANDLE_VALUE) {
            // With `names` empty, this error is what tells a caller why the search failed, so it
            // is read before any other call can change it.
            if (error) *error = GetLastError();
            return names;
        }
        // FindFirstFileA has already filled `data` with the first entry, so the name is stored
        // before the next one is asked for; a plain while loop would lose it.
        do
            names.push_back(data.cFileName);
        while (FindNextFileA(h, &data));
        // FindNextFileA returns FALSE both at the end and on a failure. The last error separates
        // them, and it has to be read before FindClose.
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_NO_MORE_FILES);
        EXPECT_TRUE(FindClose(h));
        if (error) *error = 0;
        return names;
    }
};

using Names = std::vector<std::string>;

TEST_F(FindTest, WildcardRules) {
    // The names differ in what a pattern may trip over: an upper-case extension, one that merely
    // starts with "md", two dots, no dot, and a leading dot.
    for (const char* name : {"a.md", "b.MD", "c.mdf", "report.old.md", "noext", "x.txt", ".hidden"})
        drive.WriteFile(std::string("in/") + name, "x");
    drive.MakeDir("in/sub");
    struct Case {
        // A pattern has to cover the whole name, so "*.md" leaves out c.mdf, and "?.md" takes one
        // character before the dot and leaves out report.old.md. "noext.*" still finds a name
        // without a dot. Case is ignored in matching, but the name comes back as stored: "A.MD"
        // finds "a.md".
        const char* pattern;
        Names names;
    } cases[] = {
        // Every directory but a drive root lists "." and ".." first.
        {"C:\\in\\*",
         {".", "..", ".hidden", "a.md", "b.MD", "c.mdf", "noext", "report.old.md", "sub", "x.txt"}},
        {"C:\\in\\*.*",
         {".", "..", ".hidden", "a.md", "b.MD", "c.mdf", "noext", "report.old.md", "sub", "x.txt"}},
        {"C:\\in\\.*", {".", "..", ".hidden"}},
        {"C:\\in\\*.md", {"a.md", "b.MD", "report.old.md"}},
        {"C:\\in\\*.MD", {"a.md", "b.MD", "report.old.md"}},
        {"C:\\in\\?.md", {"a.md", "b.MD"}},
        {"C:\\in\\noext.*", {"noext"}},
        {"C:\\in\\*.m?f", {"c.mdf"}},
        {"C:\\in\\A.MD", {"a.md"}},
        {"C:\\in\\sub", {"sub"}},
        {"C:/in/*.txt", {"x.txt"}},
        {"C:\\in\\*old*", {"report.old.md"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(List(c.pattern), c.names) << c.pattern;
}

// The order of an NTFS directory: by the names' upper-case forms, whatever
// order they were made in. Output names are numbered in this order.
TEST_F(FindTest, EntriesComeInTheOrderOfTheirUpperCaseForms) {
    // The underscore (0x5F) sorts after "Z" (0x5A) but before "a" (0x61), so "_x" comes last by
    // upper-case forms and would come before "A" by lower-case ones. Likewise "a.b", "a1", "a_b",
    // "a~" follow from 0x2E, 0x31, 0x5F and 0x7E in second place.
    for (const char* name : {"b", "_x", "B2", "a1", "A", ".h", "Z.md", "a_b", "a.b", "a~"})
        drive.WriteFile(std::string("in/") + name, "x");
    drive.WriteFile("r.md", "x");
    drive.WriteFile("-r.md", "x");
    EXPECT_EQ(List("C:\\in\\*"),
              (Names{".", "..", ".h", "A", "a.b", "a1", "a_b", "a~", "b", "B2", "Z.md", "_x"}));
    // The root of a drive has neither "." nor "..".
    Names root = List("C:\\*r.md");
    EXPECT_EQ(root, (Names{"-r.md", "r.md"}));
}

TEST_F(FindTest, SearchFailures) {
    drive.WriteFile("in/a.md", "x");
    drive.MakeDir("empty");
    struct Case {
        const char* pattern;
        // An existing directory without a match gives ERROR_FILE_NOT_FOUND, a missing one
        // ERROR_PATH_NOT_FOUND. A pattern that ends in a backslash names no entry and does not
        // list the directory.
        DWORD error;
    } cases[] = {
        {"C:\\in\\*.pdf", ERROR_FILE_NOT_FOUND},
        {"C:\\in\\", ERROR_FILE_NOT_FOUND},
        {"C:\\missing\\*", ERROR_PATH_NOT_FOUND},
        {"C:\\missing\\deeper\\*", ERROR_PATH_NOT_FOUND},
        // "The directory name is invalid"; Wine calls it a bad name.
        {"C:\\in\\a.md\\*", WindowsOrWine<DWORD>(ERROR_DIRECTORY, ERROR_INVALID_NAME)},
        {"Q:\\*", ERROR_PATH_NOT_FOUND},
    };
    for (const Case& c : cases) {
        // Neither 0 nor an error of the table, so a List that forgot to report would be noticed.
        DWORD error = 12345;
        EXPECT_EQ(List(c.pattern, &error), Names{}) << c.pattern;
        EXPECT_EQ(error, c.error) << c.pattern;
    }
    // An empty directory still has its two entries.
    DWORD error = 12345;
    EXPECT_EQ(List("C:\\empty\\*", &error), (Names{".", ".."}));
    EXPECT_EQ(error, 0u);
}

TEST_F(FindTest, EntryDataAndTheEndOfTheListing) {
    drive.WriteFile("in/f.md", "12345");
    drive.MakeDir("in/d");
    drive.WriteFile("in/.h", "");
    WIN32_FIND_DATAA data;
    HANDLE h = FindFirstFileA("C:\\in\\*", &data);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(h) & 0x40000000u, 0u);
    // A set, because the order of the entries is the subject of another test.
    std::set<std::string> seen;
    do {
        std::string name = data.cFileName;
        seen.insert(name);
        // A name that is already a short one has no other; ".h" may get one
        // where the volume makes short names.
        if (name != ".h") {
            EXPECT_EQ(data.cAlternateFileName[0], '\0') << name;
        }
        // A FILETIME counts units of 100 ns since 1601, and its high half grows by one about every
        // 7 minutes, so 0 would mean that no real time was filled in.
        EXPECT_NE(data.ftLastWriteTime.dwHighDateTime, 0u) << name;
        if (name == "f.md") {
            EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_ARCHIVE);
            EXPECT_EQ(data.nFileSizeLow, 5u);
            EXPECT_EQ(data.nFileSizeHigh, 0u);
        } else if (name == "d" || name == "." || name == "..") {
            EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY);
        } else if (name == ".h") {
            EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN);
        }
    } while (FindNextFileA(h, &data));
    EXPECT_EQ(seen, (std::set<std::string>{".", "..", ".h", "d", "f.md"}));
    // The end stays the end.
    for (int i = 0; i < 2; ++i) {
        SetLastError(0);
        EXPECT_FALSE(FindNextFileA(h, &data));
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_NO_MORE_FILES);
    }
    EXPECT_TRUE(FindClose(h));
#ifndef _WIN32
    // On Windows a closed search handle points at freed memory; the layer
    // refuses it.
    SetLastError(0);
    EXPECT_FALSE(FindNextFileA(h, &data));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
    EXPECT_FALSE(FindClose(h));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
#endif
}

TEST_F(FindTest, FindAndFileHandlesAreNotInterchangeable) {
    drive.WriteFile("in/f.md", "x");
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA("C:\\in\\*", &data);
    HANDLE file = CreateFileA("C:\\in\\f.md", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    // The wrong closing call must fail and also leave the handle open; the two right calls below
    // succeed only if it did.
    EXPECT_FALSE(CloseHandle(find));
    EXPECT_FALSE(FindClose(file));
    EXPECT_TRUE(FindClose(find));
    EXPECT_TRUE(CloseHandle(file));
}

TEST_F(FindTest, Attributes) {
    drive.WriteFile("f.txt", "x");
    drive.WriteFile(".cfg", "x");
    drive.MakeDir("dir");
    struct Case {
        const char* path;
        DWORD attributes;
        // 0 for the rows that succeed: the last error is cleared before the call, and a successful
        // query has to leave it so.
        DWORD error;
    } cases[] = {
        {"C:\\", FILE_ATTRIBUTE_DIRECTORY, 0},
        {"C:", FILE_ATTRIBUTE_DIRECTORY, 0},
        {"C:\\dir", FILE_ATTRIBUTE_DIRECTORY, 0},
        {"C:\\dir\\", FILE_ATTRIBUTE_DIRECTORY, 0},
        {"C:\\f.txt", FILE_ATTRIBUTE_ARCHIVE, 0},
        {"C:\\.cfg", FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN, 0},
        {"C:\\none", INVALID_FILE_ATTRIBUTES, ERROR_FILE_NOT_FOUND},
        {"C:\\none\\x", INVALID_FILE_ATTRIBUTES, ERROR_PATH_NOT_FOUND},
        {"C:\\f.txt\\x", INVALID_FILE_ATTRIBUTES, ERROR_PATH_NOT_FOUND},
    };
    for (const Case& c : cases) {
        SetLastError(0);
        EXPECT_EQ(GetFileAttributesA(c.path), c.attributes) << c.path;
        EXPECT_EQ(GetLastError(), c.error) << c.path;
    }
}

// On Windows the attribute is the file's own; the layer takes it from the
// host permissions.
#ifndef _WIN32
TEST_F(FindTest, ReadOnlyFilesAreMarked) {
    if (geteuid() == 0) GTEST_SKIP() << "the superuser may write every file";
    drive.WriteFile("ro.txt", "x");
    // Mode 0444 takes the write permission from the owner as well, which the layer reports as the
    // read-only attribute.
    chmod(drive.Host("ro.txt").c_str(), 0444);
    EXPECT_EQ(GetFileAttributesA("C:\\ro.txt"), FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY);
}
#endif

TEST_F(FindTest, CreateAndRemoveDirectories) {
    EXPECT_TRUE(CreateDirectoryA("C:\\Corvane", nullptr));
    EXPECT_TRUE(drive.Exists("Corvane"));
    // Keeps the directory from being empty, for the row that expects ERROR_DIR_NOT_EMPTY.
    drive.WriteFile("Corvane/x.log", "x");
    drive.WriteFile("file.txt", "x");
    struct Case {
        // True runs CreateDirectoryA on the path, false RemoveDirectoryA. Each row has to fail, so
        // no row changes the tree for the next one.
        bool create;
        const char* path;
        DWORD error;
    } cases[] = {
        {true, "C:\\Corvane", ERROR_ALREADY_EXISTS},
        {true, "C:\\file.txt", ERROR_ALREADY_EXISTS},
        {true, "C:\\a\\b", ERROR_PATH_NOT_FOUND},
        {true, "C:\\file.txt\\b", ERROR_PATH_NOT_FOUND},
        {false, "C:\\Corvane", ERROR_DIR_NOT_EMPTY},
        {false, "C:\\missing", ERROR_FILE_NOT_FOUND},
        {false, "C:\\file.txt", ERROR_DIRECTORY},
    };
    for (const Case& c : cases) {
        SetLastError(0);
        EXPECT_FALSE(c.create ? CreateDirectoryA(c.path, nullptr) : RemoveDirectoryA(c.path))
            << c.path;
        EXPECT_EQ(GetLastError(), c.error) << c.path;
    }
    // The file has to go first; after that the removal succeeds, here with a trailing backslash on
    // the path.
    EXPECT_TRUE(DeleteFileA("C:\\Corvane\\x.log"));
    EXPECT_TRUE(RemoveDirectoryA("C:\\Corvane\\"));
    EXPECT_FALSE(drive.Exists("Corvane"));
}

} // namespace
