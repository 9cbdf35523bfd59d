// Symbolic links on a drive: every call looks a drive path up below the
// drive's root and through no link, so a link planted where the program
// reads, writes or deletes never leads it to another file. Each case checks
// the Windows error and that what the link points at is untouched.
#include <gtest/gtest.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sys/stat.h>
#include <unistd.h>
#include "support/TempDrive.h"
#include "win32/Win32.h"
#include "win32/Win32Access.h"
#include "win32/Win32Test.h"

namespace {

namespace fs = std::filesystem;

// C: with a directory "real" (holding target.txt and sub/), a file
// outside the drive, and links to each: at the last component of a path
// and as a directory on its way.
class LinkTest : public TempDriveTest, public ::testing::WithParamInterface<bool> {
  protected:
    // The parameter switches between the two ways of looking up a path, before anything is opened
    // through the layer. The files and links are then made on the host, because the layer is what
    // is under test and does not follow links.
    void SetUp() override {
        Win32SetBeneathWalk(GetParam());
        drive.WriteFile("real/target.txt", "target bytes");
        drive.MakeDir("real/sub");
        drive.WriteFile("real/sub/inner.txt", "inner bytes");
        // mkdtemp writes the final name over the X's, so this has to be a writable array, and
        // `outside` is copied from it afterwards.
        char tmpl[] = "/tmp/quillmark-outside-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        outside = tmpl;
        std::ofstream(outside + "/secret.txt") << "secret bytes";
        fs::create_symlink(drive.Host("real/target.txt"), drive.Host("file.lnk"));
        fs::create_symlink(outside + "/secret.txt", drive.Host("secret.lnk"));
        fs::create_symlink(drive.Host("real/sub"), drive.Host("dir.lnk"));
        fs::create_symlink(outside, drive.Host("out.lnk"));
        // Nothing named "nowhere" is ever made. If a creating call followed this link, the file
        // would appear there, and ExpectTargetsUntouched looks for it.
        fs::create_symlink(drive.Host("nowhere"), drive.Host("dangling.lnk"));
    }
    // Puts the lookup switch back for tests outside this suite, and removes the outside directory,
    // which lies beyond the drive's own.
    void TearDown() override {
        Win32SetBeneathWalk(false);
        fs::remove_all(outside);
    }
    // Every file and directory the links point at, as it was made.
    void ExpectTargetsUntouched() {
        EXPECT_EQ(drive.ReadFile("real/target.txt"), "target bytes");
        EXPECT_EQ(drive.ReadFile("real/sub/inner.txt"), "inner bytes");
        std::ifstream in(outside + "/secret.txt", std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "secret bytes");
        EXPECT_EQ(fs::directory_iterator(outside) != fs::directory_iterator(), true);
        // Counting the entries catches what comparing content cannot: a new file made through
        // out.lnk, such as new.txt, would make it 2. The count for real/sub does the same for
        // dir.lnk.
        EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
        EXPECT_EQ(
            std::distance(fs::directory_iterator(drive.Host("real/sub")), fs::directory_iterator()),
            1);
        EXPECT_FALSE(fs::exists(drive.Host("nowhere")));
    }
    // Host path of the directory outside the drive, set by SetUp. It holds secret.txt and nothing
    // else.
    std::string outside;
};

HANDLE Open(const char* path, DWORD access, DWORD disposition) {
    return CreateFileA(path, access, FILE_SHARE_READ, nullptr, disposition, 0, nullptr);
}

// Runs a call; TRUE/FALSE as the call says.
using Call = std::function<bool(const char* path)>;

// Tells whether the open succeeded and keeps no handle, so one case cannot hold a file open for
// the next. On failure it returns without a further call, which leaves the open's last error for
// the test to read.
bool OpenCall(const char* path, DWORD access, DWORD disposition) {
    HANDLE h = Open(path, access, disposition);
    if (h == INVALID_HANDLE_VALUE) return false;
    CloseHandle(h);
    return true;
}

// Crosses 14 calls with 9 paths, 126 combinations for each way of lookup, all on one set of files.
// That works because each call has to fail and change nothing; the checks inside the loop name the
// first call that does.
TEST_P(LinkTest, EveryCallStopsAtALinkAsTheFileOrOnTheWay) {
    const struct {
        const char* name;
        Call call;
    } calls[] = {
        {"open for reading",
         [](const char* p) { return OpenCall(p, GENERIC_READ, OPEN_EXISTING); }},
        {"open without access", [](const char* p) { return OpenCall(p, 0, OPEN_EXISTING); }},
        {"CREATE_ALWAYS", [](const char* p) { return OpenCall(p, GENERIC_WRITE, CREATE_ALWAYS); }},
        {"CREATE_ALWAYS reading",
         [](const char* p) { return OpenCall(p, GENERIC_READ, CREATE_ALWAYS); }},
        {"CREATE_NEW", [](const char* p) { return OpenCall(p, GENERIC_WRITE, CREATE_NEW); }},
        {"OPEN_ALWAYS", [](const char* p) { return OpenCall(p, GENERIC_WRITE, OPEN_ALWAYS); }},
        {"TRUNCATE_EXISTING",
         [](const char* p) { return OpenCall(p, GENERIC_WRITE, TRUNCATE_EXISTING); }},
        {"CreateDirectoryA", [](const char* p) { return CreateDirectoryA(p, nullptr) != FALSE; }},
        {"RemoveDirectoryA", [](const char* p) { return RemoveDirectoryA(p) != FALSE; }},
        {"FindFirstFileA",
         [](const char* p) {
             WIN32_FIND_DATAA data;
             // The added "\*" turns the link itself into a directory on the way: "C:\dir.lnk" is
             // searched as "C:\dir.lnk\*".
             HANDLE h = FindFirstFileA((std::string(p) + "\\*").c_str(), &data);
             if (h == INVALID_HANDLE_VALUE) return false;
             FindClose(h);
             return true;
         }},
        {"Win32MayWriteInDir", [](const char* p) { return Win32MayWriteInDir(p) != FALSE; }},
        {"WritePrivateProfileStringA",
         [](const char* p) { return WritePrivateProfileStringA("S", "k", "v", p) != FALSE; }},
        {"GetPrivateProfileStringA",
         [](const char* p) {
             char value[32];
             // GetPrivateProfileStringA returns a length and falls back to the default text on
             // failure, so its result cannot tell a refusal from a missing key. The last error
             // can, provided it is cleared right before the call.
             SetLastError(0);
             GetPrivateProfileStringA("S", "k", "", value, sizeof value, p);
             return GetLastError() == 0;
         }},
        {"MoveFileExA from",
         [](const char* p) { return MoveFileExA(p, "C:\\moved.txt", 0) != FALSE; }},
    };
    // A link as the last component, of each kind, and links as a directory
    // on the way (to a directory of the drive and to one outside it).
    const char* paths[] = {
        "C:\\file.lnk",
        "C:\\secret.lnk",
        "C:\\dir.lnk",
        "C:\\out.lnk",
        "C:\\dangling.lnk",
        "C:\\dir.lnk\\inner.txt",
        "C:\\out.lnk\\secret.txt",
        "C:\\out.lnk\\new.txt",
        "C:\\dir.lnk\\new\\x.txt",
    };
    for (const auto& call : calls) {
        for (const char* path : paths) {
            SCOPED_TRACE(testing::Message() << call.name << " " << path);
            SetLastError(0);
            EXPECT_FALSE(call.call(path));
            // The same error for each combination: a dangling link is not reported as a missing
            // file, nor does CREATE_NEW report a link as an existing one.
            EXPECT_EQ(GetLastError(), (DWORD)ERROR_STOPPED_ON_SYMLINK);
            ExpectTargetsUntouched();
            // A creating call might leave the target alone and still put a plain file in place of
            // the link; this would show it.
            EXPECT_TRUE(fs::is_symlink(drive.Host("file.lnk")));
            EXPECT_TRUE(fs::is_symlink(drive.Host("dangling.lnk")));
        }
    }
}

TEST_P(LinkTest, DeleteRemovesALinkItselfAndStopsAtOneOnTheWay) {
    for (const char* path : {"C:\\dir.lnk\\inner.txt", "C:\\out.lnk\\secret.txt"}) {
        SetLastError(0);
        EXPECT_FALSE(DeleteFileA(path)) << path;
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_STOPPED_ON_SYMLINK) << path;
    }
    // Deleting acts on the name itself, so it works for a link to a directory, though DeleteFileA
    // refuses a real directory, and for a link to nothing. is_symlink does not follow the link, so
    // false means that the link is gone.
    for (const char* name : {"file.lnk", "secret.lnk", "dir.lnk", "out.lnk", "dangling.lnk"}) {
        EXPECT_TRUE(DeleteFileA(("C:\\" + std::string(name)).c_str())) << name;
        EXPECT_FALSE(fs::is_symlink(drive.Host(name))) << name;
    }
    ExpectTargetsUntouched();
}

TEST_P(LinkTest, AttributesOfALinkAreThoseOfTheLinkItself) {
    const struct {
        const char* path;
        DWORD attributes;
        // A link to a directory carries the directory attribute beside the reparse point, a link
        // to a file or to nothing the reparse point alone. The dangling one therefore succeeds
        // with error 0. The plain file in the last row shows that the mark is not given to
        // everything.
        DWORD error;
    } cases[] = {
        {"C:\\file.lnk", FILE_ATTRIBUTE_REPARSE_POINT, 0},
        {"C:\\secret.lnk", FILE_ATTRIBUTE_REPARSE_POINT, 0},
        {"C:\\dangling.lnk", FILE_ATTRIBUTE_REPARSE_POINT, 0},
        {"C:\\dir.lnk", FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY, 0},
        {"C:\\out.lnk", FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY, 0},
        {"C:\\dir.lnk\\inner.txt", INVALID_FILE_ATTRIBUTES, ERROR_STOPPED_ON_SYMLINK},
        {"C:\\out.lnk\\secret.txt", INVALID_FILE_ATTRIBUTES, ERROR_STOPPED_ON_SYMLINK},
        {"C:\\real\\target.txt", FILE_ATTRIBUTE_ARCHIVE, 0},
    };
    for (const auto& c : cases) {
        SetLastError(0);
        EXPECT_EQ(GetFileAttributesA(c.path), c.attributes) << c.path;
        EXPECT_EQ(GetLastError(), c.error) << c.path;
    }
}

TEST_P(LinkTest, ListingShowsLinksAsLinksOfSizeZero) {
    WIN32_FIND_DATAA data;
    HANDLE h = FindFirstFileA("C:\\*", &data);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // Name to attributes and low half of the size. Looking up a name that was not listed inserts a
    // pair of zeros, which cannot equal an expected value, since the attributes of each are not 0.
    std::map<std::string, std::pair<DWORD, DWORD>> seen;
    do
        seen[data.cFileName] = {data.dwFileAttributes, data.nFileSizeLow};
    while (FindNextFileA(h, &data));
    FindClose(h);
    const DWORD link = FILE_ATTRIBUTE_REPARSE_POINT;
    // target.txt holds 12 bytes, so a size of 0 shows that the entry describes the link and not
    // its target.
    EXPECT_EQ(seen["file.lnk"], std::make_pair(link, 0u));
    EXPECT_EQ(seen["secret.lnk"], std::make_pair(link, 0u));
    EXPECT_EQ(seen["dangling.lnk"], std::make_pair(link, 0u));
    EXPECT_EQ(seen["dir.lnk"], std::make_pair(link | FILE_ATTRIBUTE_DIRECTORY, 0u));
    EXPECT_EQ(seen["out.lnk"], std::make_pair(link | FILE_ATTRIBUTE_DIRECTORY, 0u));
    EXPECT_EQ(seen["real"].first, (DWORD)FILE_ATTRIBUTE_DIRECTORY);
}

TEST_P(LinkTest, MoveReplacesALinkAsTheNewNameAndStopsAtOneOnTheWay) {
    drive.WriteFile("a.txt", "a");
    SetLastError(0);
    // The replace flag covers the last name of the path, not a link in the middle of it. The
    // refused moves must leave a.txt in place, because the last one still needs it.
    EXPECT_FALSE(MoveFileExA("C:\\a.txt", "C:\\dir.lnk\\a.txt", MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_STOPPED_ON_SYMLINK);
    SetLastError(0);
    // Without the flag a link counts as a name already taken, whatever it points at.
    EXPECT_FALSE(MoveFileExA("C:\\a.txt", "C:\\file.lnk", 0));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ALREADY_EXISTS);
    // The link is replaced, not followed: file.lnk becomes a plain file holding "a", while
    // real/target.txt keeps its bytes.
    EXPECT_TRUE(MoveFileExA("C:\\a.txt", "C:\\file.lnk", MOVEFILE_REPLACE_EXISTING));
    EXPECT_FALSE(fs::is_symlink(drive.Host("file.lnk")));
    EXPECT_EQ(drive.ReadFile("file.lnk"), "a");
    ExpectTargetsUntouched();
}

TEST_P(LinkTest, DotDotNeverClimbsAboveTheDriveRoot) {
    fs::create_directory(drive.Host("real/sub2"));
    // The first ".." undoes "real" and the other three would climb above the root. Below the root
    // there is no directory with the outside one's name, so the lookup has to end in
    // ERROR_PATH_NOT_FOUND.
    const std::string escape = "C:\\real\\..\\..\\..\\..\\" + fs::path(outside).filename().string();
    SetLastError(0);
    EXPECT_EQ(Open((escape + "\\secret.txt").c_str(), GENERIC_READ, OPEN_EXISTING),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_PATH_NOT_FOUND);
    // Here ".." is used without leaving the drive: two steps lead from real\sub back to the root,
    // and the path goes on to real\target.txt.
    EXPECT_TRUE(OpenCall("C:\\real\\sub\\..\\..\\real\\target.txt", GENERIC_READ, OPEN_EXISTING));
    ExpectTargetsUntouched();
}

// Bool() gives false and true, so each LinkTest case runs once per setting of the lookup switch
// and has to see the same errors in both.
INSTANTIATE_TEST_SUITE_P(KernelLookupAndWalk, LinkTest, ::testing::Bool());

// A drive whose root is itself a link: resolved when it is mapped, so its
// paths work, and a later change of the link does not move the drive.
TEST(DriveRootLinkTest, ALinkAsTheRootIsResolvedWhenMapped) {
    TempDrive real;
    real.WriteFile("V002001/R1.md", "report");
    char tmpl[] = "/tmp/quillmark-rootlink-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string link = std::string(tmpl) + "/root.lnk";
    fs::create_directory_symlink(real.Root(), link);
    // Maps C: to the link instead of the directory behind it. Resolving it here is what lets the
    // paths below work, since a link met during a lookup would stop them.
    Win32MapDrive('C', link);
    EXPECT_EQ(GetFileAttributesA("C:\\V002001\\R1.md"), (DWORD)FILE_ATTRIBUTE_ARCHIVE);
    EXPECT_TRUE(OpenCall("C:\\V002001\\R1.md", GENERIC_READ, OPEN_EXISTING));
    // The way back from a host path has to know the root by both names, the link's and the real
    // directory's, and give the same drive path.
    EXPECT_EQ(Win32DrivePath(link + "/V002001"), "C:\\V002001");
    EXPECT_EQ(Win32DrivePath(real.Host("V002001")), "C:\\V002001");
    fs::remove_all(tmpl);
}

// MoveFileExA: replacing or not, a directory as the new name, another drive.
TEST(MoveFileTest, ReplaceOnlyWhenAskedAndNeverADirectoryOrAnotherDrive) {
    TempDrive drive;
    drive.WriteFile("other/keep.txt", "keep");
    // E: lies inside the directory of C:, so a rename on the host could well succeed.
    // ERROR_NOT_SAME_DEVICE therefore has to come from comparing the drives, not from the host.
    Win32MapDrive('E', drive.Host("other"));
    const struct {
        const char* from;
        const char* to;
        DWORD flags;
        DWORD error;           // 0: moved
        const char* fromBytes; // what stays at from (nullptr: nothing)
        const char* toBytes;   // what is at to afterwards (nullptr: a directory)
    } cases[] = {
        {"C:\\a.tmp", "C:\\a.pdf", 0, 0, nullptr, "new"},
        {"C:\\a.tmp", "C:\\a.pdf", MOVEFILE_REPLACE_EXISTING, 0, nullptr, "new"},
        {"C:\\a.tmp", "C:\\b.pdf", 0, ERROR_ALREADY_EXISTS, "new", "old"},
        {"C:\\a.tmp", "C:\\b.pdf", MOVEFILE_REPLACE_EXISTING, 0, nullptr, "new"},
        {"C:\\a.tmp", "C:\\dir", MOVEFILE_REPLACE_EXISTING, ERROR_ACCESS_DENIED, "new", nullptr},
        {"C:\\a.tmp", "C:\\dir", 0, ERROR_ALREADY_EXISTS, "new", nullptr},
        {"C:\\emptydir", "C:\\dir", MOVEFILE_REPLACE_EXISTING, ERROR_ACCESS_DENIED, nullptr,
         nullptr},
        {"C:\\a.tmp", "E:\\a.pdf", MOVEFILE_REPLACE_EXISTING, ERROR_NOT_SAME_DEVICE, "new", ""},
        {"C:\\missing", "C:\\c.pdf", 0, ERROR_FILE_NOT_FOUND, nullptr, ""},
        {"C:\\a.tmp", "C:\\nodir\\a.pdf", 0, ERROR_PATH_NOT_FOUND, "new", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to << " flags " << c.flags);
        // Brings each row to the same start: a.tmp holds "new", b.pdf holds "old", a.pdf is gone
        // and both directories are there. A row that moved a.tmp away would otherwise leave the
        // next one without a source.
        fs::remove_all(drive.Host("a.pdf"));
        fs::remove_all(drive.Host("b.pdf"));
        fs::remove_all(drive.Host("emptydir"));
        drive.WriteFile("a.tmp", "new");
        drive.WriteFile("b.pdf", "old");
        drive.MakeDir("dir");
        drive.MakeDir("emptydir");
        SetLastError(0);
        // One column gives both results: error 0 means that the call returns TRUE and also leaves
        // the cleared last error at 0.
        EXPECT_EQ(MoveFileExA(c.from, c.to, c.flags) != FALSE, c.error == 0);
        EXPECT_EQ(GetLastError(), c.error);
        // Cuts off the three characters of the drive prefix, so "C:\a.pdf" becomes "a.pdf", the
        // name `drive` knows the file by.
        const std::string to = std::string(c.to).substr(3);
        if (c.error == 0) {
            EXPECT_FALSE(fs::exists(drive.Host(std::string(c.from).substr(3))));
            EXPECT_EQ(drive.ReadFile(to), c.toBytes);
        } else if (c.fromBytes) {
            EXPECT_EQ(drive.ReadFile(std::string(c.from).substr(3)), c.fromBytes);
        }
        // A directory as the new name must still be one afterwards, with the replace flag as
        // without it.
        if (!c.toBytes) {
            EXPECT_TRUE(fs::is_directory(drive.Host(to)));
        }
    }
    EXPECT_EQ(drive.ReadFile("other/keep.txt"), "keep");
    // The refused move to E: must not have fallen back on copying: the file would be here, in the
    // host directory behind E:.
    EXPECT_FALSE(fs::exists(drive.Host("other/a.pdf")));
}

} // namespace
