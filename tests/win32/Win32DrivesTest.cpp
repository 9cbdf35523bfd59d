// The drive table: translation of Windows paths to host paths and back, the
// table read from QUILLMARK_DRIVES, drive types, logical drives, free space.
#include <gtest/gtest.h>
#include <cstdlib>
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

TEST(DrivesEnvTest, TableComesFromTheEnvironment) {
    setenv("QUILLMARK_DRIVES",
           " C=/ ; E=/srv/export;F=remote:/mnt/share;G=removable:/media/g;H=cdrom:/media/cd;"
           "I=fixed:/data;bad;J=;KK=/x",
           1);
    testing::internal::CaptureStderr();
    Win32ResetDrives();
    std::string warnings = testing::internal::GetCapturedStderr();
    EXPECT_EQ(GetLogicalDrives(),
              (1u << 2) | (1u << 4) | (1u << 5) | (1u << 6) | (1u << 7) | (1u << 8));
    EXPECT_EQ(GetDriveTypeA("E:\\"), (UINT)DRIVE_FIXED);
    EXPECT_EQ(GetDriveTypeA("F:\\"), (UINT)DRIVE_REMOTE);
    EXPECT_EQ(GetDriveTypeA("G:\\"), (UINT)DRIVE_REMOVABLE);
    EXPECT_EQ(GetDriveTypeA("H:\\"), (UINT)DRIVE_CDROM);
    EXPECT_EQ(GetDriveTypeA("I:\\"), (UINT)DRIVE_FIXED);
    EXPECT_EQ(Win32HostPath("F:\\V002001\\a.md"), "/mnt/share/V002001/a.md");
    EXPECT_EQ(Win32HostPath("C:\\tmp"), "/tmp");
    EXPECT_EQ(Win32DrivePath("/srv/export/V002001"), "E:\\V002001");
    // Entries that cannot be read are named, not silently dropped.
    EXPECT_NE(warnings.find("\"bad\""), std::string::npos) << warnings;
    EXPECT_NE(warnings.find("\"J=\""), std::string::npos) << warnings;
    EXPECT_NE(warnings.find("\"KK=/x\""), std::string::npos) << warnings;

    unsetenv("QUILLMARK_DRIVES");
    Win32ResetDrives();
    EXPECT_EQ(GetLogicalDrives(), 1u << 2);
    EXPECT_EQ(Win32HostPath("C:\\"), "/");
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
