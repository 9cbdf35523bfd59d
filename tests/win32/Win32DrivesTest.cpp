// The drive table: translation of Windows paths to host paths and back, the
// table read from QUILLMARK_DRIVES, drive types, logical drives, free space.
#include <gtest/gtest.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/statvfs.h>
#include <unistd.h>
#include "support/TempDrive.h"
#include "win32/Win32.h"

namespace {

class DrivesTest : public TempDriveTest {};

TEST_F(DrivesTest, WindowsPathsMapBelowTheDriveRoot) {
    const std::string root = drive.Root();
    struct Case {
        const char* windows;
        std::string host;
    } cases[] = {
        {"C:", root},
        {"C:\\", root},
        {"c:\\", root},
        {"C:\\Corvane\\Quillmark.log", root + "/Corvane/Quillmark.log"},
        {"C:/Corvane/x.md", root + "/Corvane/x.md"},
        {"C:\\a\\\\b", root + "/a/b"},
        {"C:\\dir\\", root + "/dir/"},
        {"C:\\a\\.\\b", root + "/a/b"},
        {"C:\\a\\..\\b", root + "/b"},
        // ".." stops at the drive root, as on Windows: nothing leaves the drive.
        {"C:\\..\\..\\etc\\passwd", root + "/etc/passwd"},
        {"C:\\..", root},
        // Without a drive letter: relative to the current directory, either slash.
        {"sub\\x.md", "sub/x.md"},
        {"sub/x.md", "sub/x.md"},
        {"ttfonts/22815_LCOUR.ttf", "ttfonts/22815_LCOUR.ttf"},
        // An unmapped drive has no host path.
        {"E:\\x", ""},
        {"E:", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Win32HostPath(c.windows), c.host) << c.windows;

    // A drive that stands for the host's root.
    Win32MapDrive('R', "/");
    EXPECT_EQ(Win32HostPath("R:\\"), "/");
    EXPECT_EQ(Win32HostPath("R:\\a\\..\\..\\b"), "/b");
    EXPECT_EQ(Win32HostPath("R:\\tmp\\..\\.."), "/");
}

TEST_F(DrivesTest, HostPathsMapBackToTheLongestDriveRoot) {
    Win32MapDrive('E', drive.Host("export"));
    Win32MapDrive('R', "/");
    struct Case {
        std::string host;
        const char* windows;
    } cases[] = {
        {drive.Root(), "C:\\"},
        {drive.Host("a/b.md"), "C:\\a\\b.md"},
        {drive.Host("export"), "E:\\"},
        {drive.Host("export/V002001"), "E:\\V002001"},
        {drive.Host("export/V002001/"), "E:\\V002001"},
        {drive.Host("exported/x"), "C:\\exported\\x"}, // a prefix must end at a component
        {drive.Host("a/../export/y"), "E:\\y"},
        {"/usr/share", "R:\\usr\\share"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Win32DrivePath(c.host), c.windows) << c.host;

    Win32ClearDrives();
    Win32MapDrive('C', drive.Root());
    EXPECT_EQ(Win32DrivePath("/usr/share"), "");
    EXPECT_EQ(Win32DrivePath(""), "");
}

TEST_F(DrivesTest, UnmappedDriveFailsWithPathNotFound) {
    SetLastError(0);
    EXPECT_EQ(CreateFileA("Q:\\x.txt", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), 3u);
    SetLastError(0);
    EXPECT_EQ(GetFileAttributesA("Q:\\"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), 3u);
    SetLastError(0);
    EXPECT_FALSE(CreateDirectoryA("Q:\\new", nullptr));
    EXPECT_EQ(GetLastError(), 3u);
}

TEST_F(DrivesTest, DriveTypesAndLogicalDrivesFollowTheTable) {
    Win32MapDrive('D', drive.Host("cd"), W32_DRIVE_CDROM);
    Win32MapDrive('A', drive.Host("floppy"), W32_DRIVE_REMOVABLE);
    Win32MapDrive('f', drive.Host("share"), W32_DRIVE_REMOTE);
    EXPECT_EQ(GetLogicalDrives(), (1u << 0) | (1u << 2) | (1u << 3) | (1u << 5));
    struct Case {
        const char* root;
        UINT type;
    } cases[] = {
        {"A:\\", DRIVE_REMOVABLE}, {"C:\\", DRIVE_FIXED},    {"c:", DRIVE_FIXED},
        {"D:\\", DRIVE_CDROM},     {"F:\\", DRIVE_REMOTE},   {"G:\\", DRIVE_NO_ROOT_DIR},
        {"", DRIVE_NO_ROOT_DIR},   {"x", DRIVE_NO_ROOT_DIR},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetDriveTypeA(c.root), c.type) << c.root;

    Win32ClearDrives();
    EXPECT_EQ(GetLogicalDrives(), 0u);
}

// The environment's table, read into the layer; restored to the default
// (unset) afterwards.
class DrivesEnvTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/quillmark-drives-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
        for (const char* dir : {"export", "share", "g", "cd", "data"})
            std::filesystem::create_directory(root + "/" + dir);
        std::ofstream(root + "/file.txt") << "x";
    }
    void TearDown() override {
        unsetenv("QUILLMARK_DRIVES");
        Win32ResetDrives();
        std::filesystem::remove_all(root);
    }
    void Read(const std::string& table) {
        setenv("QUILLMARK_DRIVES", table.c_str(), 1);
        Win32ResetDrives();
    }
    std::string root;
};

TEST_F(DrivesEnvTest, TableComesFromTheEnvironment) {
    Read(" C=/ ; E=" + root + "/export;F=remote:" + root + "/share;G=removable:" + root +
         "/g;H=cdrom:" + root + "/cd;I=fixed:" + root + "/data;");
    EXPECT_EQ(Win32DriveTableError(), "");
    EXPECT_EQ(GetLogicalDrives(),
              (1u << 2) | (1u << 4) | (1u << 5) | (1u << 6) | (1u << 7) | (1u << 8));
    EXPECT_EQ(GetDriveTypeA("E:\\"), (UINT)DRIVE_FIXED);
    EXPECT_EQ(GetDriveTypeA("F:\\"), (UINT)DRIVE_REMOTE);
    EXPECT_EQ(GetDriveTypeA("G:\\"), (UINT)DRIVE_REMOVABLE);
    EXPECT_EQ(GetDriveTypeA("H:\\"), (UINT)DRIVE_CDROM);
    EXPECT_EQ(GetDriveTypeA("I:\\"), (UINT)DRIVE_FIXED);
    EXPECT_EQ(Win32HostPath("F:\\V002001\\a.md"), root + "/share/V002001/a.md");
    EXPECT_EQ(Win32HostPath("C:\\tmp"), "/tmp");
    EXPECT_EQ(Win32DrivePath(root + "/export/V002001"), "E:\\V002001");

    unsetenv("QUILLMARK_DRIVES");
    Win32ResetDrives();
    EXPECT_EQ(Win32DriveTableError(), "");
    EXPECT_EQ(GetLogicalDrives(), 1u << 2);
    EXPECT_EQ(Win32HostPath("C:\\"), "/");
    setenv("QUILLMARK_DRIVES", "  ", 1);
    Win32ResetDrives();
    EXPECT_EQ(GetLogicalDrives(), 1u << 2);
}

// A table that cannot be read maps nothing, not even its good entries, and
// its error names the entry that is wrong.
TEST_F(DrivesEnvTest, ATableThatCannotBeReadMapsNothingAndNamesItsBadEntry) {
    const std::string good = "E=" + root + "/export";
    struct Case {
        std::string table;
        std::string entry; // as the error quotes it
        const char* why;
    } cases[] = {
        {good + ";bad", "bad", "is not LETTER=[type:]directory"},
        {"C:/x;E:/y", "C:/x", "is not LETTER=[type:]directory"},
        {good + ";KK=/x", "KK=/x", "is not LETTER=[type:]directory"},
        {good + ";1=/x", "1=/x", "is not LETTER=[type:]directory"},
        {"=/x", "=/x", "is not LETTER=[type:]directory"},
        {"C=" + root + ",E=" + root + "/export", "C=" + root + ",E=" + root + "/export",
         "holds more than one drive"},
        {good + ";J=", "J=", "names no directory"},
        {good + ";J=remote:", "J=remote:", "names no directory"},
        {good + ";J=srv/export", "J=srv/export", "names a relative directory"},
        {good + ";F=net:/mnt", "F=net:/mnt", "unknown drive type \"net\""},
        {good + ";J=" + root + "/missing", "J=" + root + "/missing", "No such file"},
        {good + ";J=" + root + "/file.txt", "J=" + root + "/file.txt", "is not a directory"},
        {good + ";e=" + root, "e=" + root, "maps drive E a second time"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.table);
        Read(c.table);
        const std::string error = Win32DriveTableError();
        EXPECT_EQ(error.rfind("QUILLMARK_DRIVES: \"" + c.entry + "\"", 0), 0u) << error;
        EXPECT_NE(error.find(c.why), std::string::npos) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
        EXPECT_EQ(GetLogicalDrives(), 0u);
        EXPECT_EQ(Win32HostPath("E:\\x"), "");
    }
    // Mapping through the layer replaces the table and its error.
    Win32ClearDrives();
    EXPECT_EQ(Win32DriveTableError(), "");
}

TEST_F(DrivesTest, FreeSpaceIsThatOfTheDrivesFileSystem) {
    drive.MakeDir("Corvane");
    DWORD sectors = 0, bytes = 0, freeClusters = 0, total = 0;
    ASSERT_TRUE(GetDiskFreeSpaceA("C:\\", &sectors, &bytes, &freeClusters, &total));
    struct statvfs fs;
    ASSERT_EQ(statvfs(drive.Root().c_str(), &fs), 0);
    EXPECT_EQ(uint64_t(sectors) * bytes, fs.f_frsize);
    EXPECT_GT(total, 0u);
    EXPECT_LE(freeClusters, total);

    // Any path on the drive reports the drive's figures; outputs are optional.
    DWORD total2 = 0;
    ASSERT_TRUE(GetDiskFreeSpaceA("C:\\Corvane\\x", nullptr, nullptr, nullptr, &total2));
    EXPECT_EQ(total2, total);

    SetLastError(0);
    EXPECT_FALSE(GetDiskFreeSpaceA("Q:\\", &sectors, &bytes, &freeClusters, &total));
    EXPECT_EQ(GetLastError(), 3u);
    Win32MapDrive('M', drive.Host("missing"));
    SetLastError(0);
    EXPECT_FALSE(GetDiskFreeSpaceA("M:\\", &sectors, &bytes, &freeClusters, &total));
    EXPECT_EQ(GetLastError(), 3u);
}

} // namespace
