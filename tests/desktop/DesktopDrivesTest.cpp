// The desktop program's drive C: on a fresh install: with no drive table
// anywhere it is the user's own directory, made with its Corvane directory
// at the first start (said once, and while it holds no volume, where it is
// at every start); a table found anywhere is left alone.
#include <gtest/gtest.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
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
