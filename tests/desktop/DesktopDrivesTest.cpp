// The desktop program's drive C: on a fresh install: with no drive table
// anywhere it is the user's own directory, made with its Corvane directory
// at the first start (said once, and while it holds no volume, where it is
// at every start); a table of the environment or the user is left alone,
// and so is the system's when its C: is the user's to write. The system's
// table of a service whose C: the user cannot write is passed over, and
// that is said.
#include <gtest/gtest.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "mainwindow/DesktopDriveNote.h"
#include "mainwindow/DesktopDrives.h"
#include "win32/Win32Drives.h"

namespace {

class DesktopDrivesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/quillmark-desktop-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
        std::filesystem::create_directories(root + "/home");
        unsetenv("QUILLMARK_DRIVES");
        unsetenv("XDG_CONFIG_HOME");
        unsetenv("XDG_DATA_HOME");
        setenv("HOME", (root + "/home").c_str(), 1);
        setenv("QUILLMARK_TEST_SYSTEM_DRIVES", (root + "/system-drives").c_str(), 1);
    }
    void TearDown() override {
        Win32SetDefaultDrives("C=/");
        Win32ResetDrives();
        std::filesystem::remove_all(root);
    }
    std::string root;
};

TEST_F(DesktopDrivesTest, WithNoTableAnywhereDriveCIsTheUsersOwnAndCorvaneIsMadeOnce) {
    const std::string c = root + "/home/.local/share/quillmark/C";
    EXPECT_EQ(DesktopDriveDirectory(), c);

    const DesktopDrives first = UseDesktopDrives();
    EXPECT_EQ(first.Error, "");
    EXPECT_EQ(first.Note, "Made C:\\Corvane: drive C: is ~/.local/share/quillmark/C");
    EXPECT_TRUE(std::filesystem::is_directory(c + "/Corvane"));
    EXPECT_EQ(Win32DriveTableError(), "");
    EXPECT_EQ(Win32DriveTableSource(), W32_DRIVES_DEFAULT);
    EXPECT_EQ(Win32HostPath("C:\\Corvane\\Quillmark.log"), c + "/Corvane/Quillmark.log");

    // The next start finds it made and says nothing.
    const DesktopDrives second = UseDesktopDrives();
    EXPECT_EQ(second.Error, "");
    EXPECT_EQ(second.Note, "");

    // XDG_DATA_HOME moves it; a relative one is ignored.
    setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
    EXPECT_EQ(DesktopDriveDirectory(), root + "/data/quillmark/C");
    EXPECT_EQ(UseDesktopDrives().Note,
              "Made C:\\Corvane: drive C: is " + root + "/data/quillmark/C");
    setenv("XDG_DATA_HOME", "data", 1);
    EXPECT_EQ(DesktopDriveDirectory(), c);
}

// (The test's user owns this C:, so the system's table is the user's to use.)
TEST_F(DesktopDrivesTest, ATableFoundAnywhereIsUsedAndNothingIsMade) {
    std::filesystem::create_directories(root + "/srv");
    std::ofstream(root + "/system-drives") << "C=" << root << "/srv\n";
    const DesktopDrives drives = UseDesktopDrives();
    EXPECT_EQ(drives.Note, "");
    EXPECT_EQ(drives.Error, "");
    EXPECT_FALSE(std::filesystem::exists(root + "/home/.local"));
    Win32ResetDrives();
    EXPECT_EQ(Win32DriveTableSource(), W32_DRIVES_SYSTEM_FILE);
    EXPECT_EQ(Win32HostPath("C:\\Corvane"), root + "/srv/Corvane");

    // So is a table that cannot be read: its error is the front end's to say.
    std::ofstream(root + "/system-drives") << "C=relative\n";
    EXPECT_EQ(UseDesktopDrives().Note, "");
    EXPECT_FALSE(std::filesystem::exists(root + "/home/.local"));
    Win32ResetDrives();
    EXPECT_NE(Win32DriveTableError().find(":1: \"C=relative\" names a relative directory"),
              std::string::npos);
}

// What one start of the desktop program makes of its drives, seen as a user
// who is not root (root may write any directory): when the tests run as
// root, the start runs in a child process as the user nobody.
struct Start {
    std::string Note, Error, Corvane; // Corvane: where C:\Corvane is on the host
};

Start StartAsAUser() {
    const auto start = [] {
        const DesktopDrives drives = UseDesktopDrives();
        return Start{drives.Note, drives.Error, Win32HostPath("C:\\Corvane")};
    };
    if (geteuid() != 0) return start();
    int out[2];
    if (pipe(out) != 0) return Start{"", "pipe failed", ""};
    const pid_t child = fork();
    if (child == 0) {
        close(out[0]);
        int code = setgid(65534) == 0 && setuid(65534) == 0 ? 0 : 1;
        const Start seen = start();
        const std::string text = seen.Note + "\n" + seen.Error + "\n" + seen.Corvane + "\n";
        if (write(out[1], text.data(), text.size()) != static_cast<ssize_t>(text.size())) code = 1;
        _exit(code);
    }
    close(out[1]);
    std::string text;
    char buffer[512];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return Start{"", "the child failed", ""};
    Start seen;
    size_t a = text.find('\n'), b = text.find('\n', a + 1);
    seen.Note = text.substr(0, a);
    seen.Error = text.substr(a + 1, b - a - 1);
    seen.Corvane = text.substr(b + 1, text.size() - b - 2);
    return seen;
}

TEST_F(DesktopDrivesTest, TheSystemTableIsPassedOverWhenItsDriveCIsNotTheUsers) {
    namespace fs = std::filesystem;
    // The user (nobody, under root) reaches the fixture and owns its home.
    chmod(root.c_str(), 0755);
    const std::string home = root + "/home";
    ASSERT_EQ(chown(home.c_str(), geteuid() == 0 ? 65534 : getuid(), -1), 0);
    const std::string srv = root + "/srv", own = home + "/.local/share/quillmark/C";
    const std::string file = root + "/system-drives";
    struct Case {
        const char* name;
        std::string table;
        mode_t srvMode;     // the service's C:
        mode_t corvaneMode; // its Corvane; 0: none
        bool used;          // the system's table is used
        std::string why;    // the end of the note when it is passed over
    } cases[] = {
        {"the service's C:", "C=" + srv + "\n", 0755, 0755, false,
         ": the system's drive table " + file + " maps C: to " + srv + ", which you cannot write"},
        {"the service's C: before its Corvane is made", "C=" + srv + "\n", 0755, 0, false,
         ": the system's drive table " + file + " maps C: to " + srv + ", which you cannot write"},
        {"no C:", "E=" + srv + "\n", 0777, 0, false,
         ": the system's drive table " + file + " maps no C:"},
        {"a Corvane all may write", "C=" + srv + "\n", 0755, 0777, true, ""},
        {"a C: all may write", "C=" + srv + "\n", 0777, 0, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(srv);
        fs::remove_all(home + "/.local");
        fs::create_directories(srv);
        if (c.corvaneMode != 0) {
            fs::create_directories(srv + "/Corvane");
            chmod((srv + "/Corvane").c_str(), c.corvaneMode);
        }
        chmod(srv.c_str(), c.srvMode);
        std::ofstream(file) << "# the scheduled service's\n" << c.table;

        const Start first = StartAsAUser();
        EXPECT_EQ(first.Error, "");
        if (c.used) {
            EXPECT_EQ(first.Note, "");
            EXPECT_EQ(first.Corvane, srv + "/Corvane");
            EXPECT_FALSE(fs::exists(home + "/.local"));
            continue;
        }
        EXPECT_EQ(first.Note, "Made C:\\Corvane: drive C: is ~/.local/share/quillmark/C" + c.why);
        EXPECT_EQ(first.Corvane, own + "/Corvane");
        EXPECT_TRUE(fs::is_directory(own + "/Corvane"));
        // Every later start says again why C: is not the table's.
        EXPECT_EQ(StartAsAUser().Note, "Drive C: is ~/.local/share/quillmark/C" + c.why);
        // The service's directory is as it was.
        EXPECT_EQ(fs::exists(srv + "/Corvane"), c.corvaneMode != 0);
    }
    // The root, who may write it, works on the service's C:.
    if (geteuid() == 0) {
        std::ofstream(file) << "C=" << srv << "\n";
        EXPECT_EQ(UseDesktopDrives().Note, "");
        EXPECT_EQ(Win32HostPath("C:\\Corvane"), srv + "/Corvane");
    }
}

// While the user's own C: holds no volume, every start says where it is and
// how to map another folder; a volume there, or a table, ends that.
TEST_F(DesktopDrivesTest, WhileTheUsersDriveHoldsNoVolumeEveryStartSaysWhereItIs) {
    const std::string c = root + "/home/.local/share/quillmark/C";
    const std::string how = "put volumes there, or map C: to another folder in "
                            "~/.config/quillmark/drives (C=/folder)";
    EXPECT_EQ(DesktopDriveNote(UseDesktopDrives().Note),
              "Made C:\\Corvane: drive C: is ~/.local/share/quillmark/C; " + how);
    EXPECT_EQ(DesktopDriveNote(UseDesktopDrives().Note),
              "Drive C: is ~/.local/share/quillmark/C and holds no volume: " + how);

    // Empty folders, print files in Corvane or at the root, and a link to a
    // volume elsewhere are no volume of this drive.
    std::filesystem::create_directories(c + "/KvExports/V002001");
    std::ofstream(c + "/Corvane/R1.md") << "x";
    std::ofstream(c + "/R1.md") << "x";
    std::filesystem::create_directories(root + "/elsewhere/V002002");
    std::ofstream(root + "/elsewhere/V002002/R1.md") << "x";
    std::filesystem::create_directory_symlink(root + "/elsewhere", c + "/Linked");
    EXPECT_EQ(DesktopDriveNote(""),
              "Drive C: is ~/.local/share/quillmark/C and holds no volume: " + how);

    std::ofstream(c + "/KvExports/V002001/R1.md") << "x";
    EXPECT_EQ(DesktopDriveNote(""), "");
    EXPECT_EQ(DesktopDriveNote("what was made"), "what was made");

    // With a drive table, C: is the table's: nothing is added.
    std::filesystem::remove(c + "/KvExports/V002001/R1.md");
    std::ofstream(root + "/system-drives") << "C=" << root << "/elsewhere\n";
    EXPECT_EQ(DesktopDriveNote(""), "");
}

TEST_F(DesktopDrivesTest, ADriveThatCannotBeMadeIsSaid) {
    // Where the data directory should be, a file stands.
    std::ofstream(root + "/home/blocked") << "x";
    setenv("XDG_DATA_HOME", (root + "/home/blocked").c_str(), 1);
    const DesktopDrives drives = UseDesktopDrives();
    EXPECT_NE(drives.Error.find("cannot make " + root + "/home/blocked/quillmark/C/Corvane"),
              std::string::npos)
        << drives.Error;
}

} // namespace
