// The drive table: translation of Windows paths to host paths and back, the
// table read from QUILLMARK_DRIVES or a drives file, drive types, logical
// drives, free space.
#include <gtest/gtest.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <utility>
#include <vector>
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
// The user's and the system's drives files are files of the test's own
// (HOME and QUILLMARK_TEST_SYSTEM_DRIVES), absent until a test writes them.
class DrivesEnvTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/quillmark-drives-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
        for (const char* dir : {"export", "share", "g", "cd", "data", "home/.config/quillmark"})
            std::filesystem::create_directories(root + "/" + dir);
        std::ofstream(root + "/file.txt") << "x";
        for (const char* name : {"HOME", "XDG_CONFIG_HOME", "QUILLMARK_TEST_SYSTEM_DRIVES"})
            if (const char* value = getenv(name)) saved.emplace_back(name, value);
        unsetenv("QUILLMARK_DRIVES");
        unsetenv("XDG_CONFIG_HOME");
        setenv("HOME", (root + "/home").c_str(), 1);
        setenv("QUILLMARK_TEST_SYSTEM_DRIVES", SystemFile().c_str(), 1);
    }
    void TearDown() override {
        unsetenv("QUILLMARK_DRIVES");
        for (const char* name : {"HOME", "XDG_CONFIG_HOME", "QUILLMARK_TEST_SYSTEM_DRIVES"})
            unsetenv(name);
        for (const auto& [name, value] : saved)
            setenv(name.c_str(), value.c_str(), 1);
        Win32SetDefaultDrives("C=/");
        Win32ResetDrives();
        std::filesystem::remove_all(root);
    }
    std::string UserFile() const { return root + "/home/.config/quillmark/drives"; }
    std::string SystemFile() const { return root + "/system-drives"; }
    static void Write(const std::string& path, const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
    }
    std::vector<std::pair<std::string, std::string>> saved;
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

// The first source that holds a table wins: the environment, the user's
// file, the system's file, the default. A file of comments only (the
// installed example) is passed over.
TEST_F(DrivesEnvTest, TheFirstSourceThatHoldsATableWins) {
    const std::string user = "# mine\n\nE=" + root + "/export\n";
    const std::string system = "# the site's\r\nF = remote:" + root + "/share\r\n";
    const std::string comments = "# C=/srv/quillmark\n   # E=/srv/export\n\n";
    struct Case {
        const char* what;
        const char* env;             // QUILLMARK_DRIVES, or nullptr
        const std::string* userText; // nullptr: no file
        const std::string* systemText;
        Win32DriveSource source;
        DWORD drives;
    } cases[] = {
        {"environment first", "G=removable:/", &user, &system, W32_DRIVES_ENVIRONMENT, 1u << 6},
        {"blank environment", "  ", &user, &system, W32_DRIVES_USER_FILE, 1u << 4},
        {"user's file", nullptr, &user, &system, W32_DRIVES_USER_FILE, 1u << 4},
        {"system's file", nullptr, nullptr, &system, W32_DRIVES_SYSTEM_FILE, 1u << 5},
        {"comments only", nullptr, &comments, &system, W32_DRIVES_SYSTEM_FILE, 1u << 5},
        {"none", nullptr, nullptr, &comments, W32_DRIVES_DEFAULT, 1u << 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(UserFile());
        std::filesystem::remove(SystemFile());
        if (c.userText) Write(UserFile(), *c.userText);
        if (c.systemText) Write(SystemFile(), *c.systemText);
        if (c.env)
            setenv("QUILLMARK_DRIVES", c.env, 1);
        else
            unsetenv("QUILLMARK_DRIVES");
        EXPECT_EQ(Win32FindDriveTable(), c.source);
        Win32ResetDrives();
        EXPECT_EQ(Win32DriveTableError(), "");
        EXPECT_EQ(Win32DriveTableSource(), c.source);
        EXPECT_EQ(GetLogicalDrives(), c.drives);
    }
    // What the dry run and the log say.
    EXPECT_EQ(Win32DriveTableSourceText(), "default (C=/)");
    Write(SystemFile(), system);
    Win32ResetDrives();
    EXPECT_EQ(Win32DriveTableSourceText(), SystemFile());
    EXPECT_EQ(GetDriveTypeA("F:\\"), (UINT)DRIVE_REMOTE);
    EXPECT_EQ(Win32HostPath("F:\\V1"), root + "/share/V1");

    // XDG_CONFIG_HOME names the user's file; a relative one is ignored.
    EXPECT_EQ(Win32UserDrivesFile(), UserFile());
    setenv("XDG_CONFIG_HOME", (root + "/data").c_str(), 1);
    EXPECT_EQ(Win32UserDrivesFile(), root + "/data/quillmark/drives");
    setenv("XDG_CONFIG_HOME", "relative", 1);
    EXPECT_EQ(Win32UserDrivesFile(), UserFile());

    // A front end's default, used only where no table is found.
    std::filesystem::remove(SystemFile());
    Win32SetDefaultDrives("C=" + root + "/data");
    Win32ResetDrives();
    EXPECT_EQ(Win32DriveTableSourceText(), "default (C=" + root + "/data)");
    EXPECT_EQ(Win32HostPath("C:\\Corvane"), root + "/data/Corvane");
}

// A drives file that cannot be read, or one wrong entry in it, maps nothing
// and names the file, the line and the entry; a later source is not tried.
TEST_F(DrivesEnvTest, ADrivesFileThatCannotBeReadMapsNothingAndSaysWhere) {
    Write(SystemFile(), "C=/\n");
    struct Case {
        std::string text; // the user's file
        std::string error;
    } cases[] = {
        {"# x\nE=" + root + "/export\n\nE=" + root + "/share\n",
         UserFile() + ":4: \"E=" + root + "/share\" maps drive E a second time"},
        {"C=srv/export\n", UserFile() + ":1: \"C=srv/export\" names a relative directory"},
        {"C=/;E=/srv\n",
         UserFile() + ":1: \"C=/;E=/srv\" holds more than one drive (one drive a line)"},
        {"\n\nC /srv\n",
         UserFile() + ":3: \"C /srv\" is not LETTER=[type:]directory (one drive a line)"},
        {"C=" + root + "/missing\n", UserFile() + ":1: \"C=" + root + "/missing\": " + root +
                                         "/missing: No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Write(UserFile(), c.text);
        Win32ResetDrives();
        EXPECT_EQ(Win32DriveTableError(), c.error);
        EXPECT_EQ(Win32DriveTableSource(), W32_DRIVES_USER_FILE);
        EXPECT_EQ(GetLogicalDrives(), 0u);
    }

    // No file to read: a directory, a link to nothing, a file too large.
    std::filesystem::remove(UserFile());
    std::filesystem::create_directory(UserFile());
    Win32ResetDrives();
    EXPECT_EQ(Win32DriveTableError(), UserFile() + ": not a regular file");
    std::filesystem::remove(UserFile());
    std::filesystem::create_symlink(root + "/nowhere", UserFile());
    Win32ResetDrives();
    EXPECT_EQ(Win32DriveTableError(), UserFile() + ": No such file or directory");
    EXPECT_EQ(GetLogicalDrives(), 0u);
    std::filesystem::remove(UserFile());
    Write(UserFile(), "C=/\n" + std::string(70000, '#'));
    Win32ResetDrives();
    EXPECT_NE(Win32DriveTableError().find("too large for a drive table"), std::string::npos);
    EXPECT_EQ(GetLogicalDrives(), 0u);
}

// Whoever can change the drive table decides where C: is: a drives file that
// another user owns or can write, or could swap through its directory, is
// refused with the reason (not passed over for the next source, which would
// run on drives the operator did not mean). Another user is nobody (65534);
// the rows that need chown need root.
TEST_F(DrivesEnvTest, ADrivesFileAnotherUserControlsIsRefused) {
    const std::string dir = root + "/home/.config/quillmark";
    const bool asRoot = geteuid() == 0;
    const struct Case {
        const char* name;
        bool needsRoot;
        void (*plant)(const std::string& file, const std::string& dir);
        std::string error; // after "<file>: "; "" : the table is read
    } cases[] = {
        {"the user's own file", false, [](const std::string&, const std::string&) {}, ""},
        {"a file nobody owns", true,
         [](const std::string& f, const std::string&) {
             ASSERT_EQ(chown(f.c_str(), 65534, 65534), 0);
         },
         "it is owned by user 65534"},
        {"a file everyone may write", false,
         [](const std::string& f, const std::string&) { ASSERT_EQ(chmod(f.c_str(), 0666), 0); },
         "it is writable by others"},
        {"a file another group may write", true,
         [](const std::string& f, const std::string&) {
             ASSERT_EQ(chown(f.c_str(), 0, 65534), 0);
             ASSERT_EQ(chmod(f.c_str(), 0664), 0);
         },
         "it is writable by group 65534"},
        {"its directory owned by nobody", true,
         [](const std::string&, const std::string& d) {
             ASSERT_EQ(chown(d.c_str(), 65534, 65534), 0);
         },
         "its directory " + dir + " is owned by user 65534"},
        {"its directory writable by everyone", false,
         [](const std::string&, const std::string& d) { ASSERT_EQ(chmod(d.c_str(), 0777), 0); },
         "its directory " + dir + " is writable by others"},
    };
    Write(SystemFile(), "C=/\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && !asRoot) continue;
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
        Write(UserFile(), "C=" + root + "/data\n");
        c.plant(UserFile(), dir);
        Win32ResetDrives();
        EXPECT_EQ(Win32DriveTableSource(), W32_DRIVES_USER_FILE);
        if (c.error.empty()) {
            EXPECT_EQ(Win32DriveTableError(), "");
            EXPECT_EQ(Win32HostPath("C:\\Corvane"), root + "/data/Corvane");
        } else {
            EXPECT_EQ(Win32DriveTableError(),
                      UserFile() + ": " + c.error +
                          "; a drive table is read only when no other user can change it");
            EXPECT_EQ(GetLogicalDrives(), 0u);
        }
    }
    // The system's file likewise (its directory here is the test's own).
    std::filesystem::remove_all(dir);
    Write(SystemFile(), "C=" + root + "/data\n");
    ASSERT_EQ(chmod(SystemFile().c_str(), 0666), 0);
    Win32ResetDrives();
    EXPECT_EQ(Win32DriveTableSource(), W32_DRIVES_SYSTEM_FILE);
    EXPECT_NE(Win32DriveTableError().find(SystemFile() + ": it is writable by others"),
              std::string::npos)
        << Win32DriveTableError();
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
