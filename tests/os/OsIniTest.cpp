// Tests of COsIni against real settings files on a temporary drive C:.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <utility>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "os/OsIni.h"
#include "support/TempDrive.h"

namespace {

class OsIniTest : public TempDriveTest {
  protected:
    void SetUp() override {
        drive.MakeDir("Corvane");
        ASSERT_EQ(0, ini.SetFile("C:\\Corvane\\Quillmark.cfg"));
    }
    std::string File() const { return drive.ReadFile("Corvane/Quillmark.cfg"); }
    COsIni ini;
};

TEST_F(OsIniTest, GetFromAMissingFileIsEmptyAndCreatesNothing) {
    EXPECT_EQ("", ini.Get("QuillmarkMain", "MDFilesDir"));
    EXPECT_FALSE(drive.Exists("Corvane/Quillmark.cfg"));
}

TEST_F(OsIniTest, PutCreatesFileSectionAndKeyAndGetReadsItBack) {
    ASSERT_TRUE(ini.Put("QuillmarkMain", "MDFilesDir", "E:\\Archive\\V002001"));
    std::string file = File();
    EXPECT_NE(std::string::npos, file.find("[QuillmarkMain]")) << file;
    EXPECT_NE(std::string::npos, file.find("MDFilesDir=E:\\Archive\\V002001")) << file;
    EXPECT_LT(file.find("[QuillmarkMain]"), file.find("MDFilesDir="));
    EXPECT_EQ("E:\\Archive\\V002001", ini.Get("QuillmarkMain", "MDFilesDir"));
    EXPECT_EQ("", ini.Get("QuillmarkMain", "Other"));
    EXPECT_EQ("", ini.Get("OtherSection", "MDFilesDir"));
}

TEST_F(OsIniTest, PutReplacesAValueAndKeepsTheOthers) {
    ASSERT_TRUE(ini.Put("QuillmarkMain", "MDFilesDir", "C:\\old"));
    ASSERT_TRUE(ini.Put("QuillmarkMain", "Keep", "1"));
    ASSERT_TRUE(ini.Put("Second", "MDFilesDir", "elsewhere"));
    ASSERT_TRUE(ini.Put("QuillmarkMain", "MDFilesDir", "C:\\new"));
    EXPECT_EQ("C:\\new", ini.Get("QuillmarkMain", "MDFilesDir"));
    EXPECT_EQ("1", ini.Get("QuillmarkMain", "Keep"));
    EXPECT_EQ("elsewhere", ini.Get("Second", "MDFilesDir"));
    EXPECT_EQ(std::string::npos, File().find("C:\\old"));
}

TEST_F(OsIniTest, DeleteRemovesOnlyItsKeyAndAlwaysReturnsOne) {
    ASSERT_TRUE(ini.Put("QuillmarkMain", "A", "1"));
    ASSERT_TRUE(ini.Put("QuillmarkMain", "B", "2"));
    std::string before = File();
    EXPECT_EQ(1, ini.Delete("QuillmarkMain", "Missing"));
    EXPECT_EQ(1, ini.Delete("NoSection", "A"));
    // A missing key never stands for the whole section.
    EXPECT_EQ(1, ini.Delete("QuillmarkMain", nullptr));
    EXPECT_EQ(before, File());

    EXPECT_EQ(1, ini.Delete("QuillmarkMain", "A"));
    EXPECT_EQ("", ini.Get("QuillmarkMain", "A"));
    EXPECT_EQ("2", ini.Get("QuillmarkMain", "B"));
    EXPECT_EQ(std::string::npos, File().find("A=1"));

    COsIni unset;
    EXPECT_EQ(1, unset.Delete("QuillmarkMain", "B"));
}

TEST_F(OsIniTest, ALongValueComesBackCutTo2046Characters) {
    std::string value;
    for (int i = 0; i < 3000; ++i)
        value += static_cast<char>('a' + i % 26);
    ASSERT_TRUE(ini.Put("QuillmarkMain", "Long", value.c_str()));
    EXPECT_EQ(value.substr(0, 2046), ini.Get("QuillmarkMain", "Long"));
    std::string fits = value.substr(0, 2046);
    ASSERT_TRUE(ini.Put("QuillmarkMain", "Fits", fits.c_str()));
    EXPECT_EQ(fits, ini.Get("QuillmarkMain", "Fits"));
}

TEST_F(OsIniTest, ValuesAreReadFromTheFileEveryTime) {
    ASSERT_TRUE(ini.Put("QuillmarkMain", "MDFilesDir", "C:\\first"));
    drive.WriteFile("Corvane/Quillmark.cfg", "[QuillmarkMain]\r\nMDFilesDir=C:\\edited\r\n");
    EXPECT_EQ("C:\\edited", ini.Get("QuillmarkMain", "MDFilesDir"));

    // Switching files switches the values.
    drive.WriteFile("Other.cfg", "[QuillmarkMain]\r\nMDFilesDir=C:\\other\r\n");
    ASSERT_EQ(0, ini.SetFile("C:\\Other.cfg"));
    EXPECT_STREQ("C:\\Other.cfg", ini.File());
    EXPECT_EQ("C:\\other", ini.Get("QuillmarkMain", "MDFilesDir"));
}

TEST_F(OsIniTest, PutRefusesLineBreaksThatWouldAddLinesToTheFile) {
    ASSERT_TRUE(ini.Put("QuillmarkMain", "MDFilesDir", "C:\\kept"));
    std::string before = File();
    EXPECT_FALSE(ini.Put("QuillmarkMain", "MDFilesDir", "C:\\x\n[Evil]\nMDFilesDir=C:\\y"));
    EXPECT_FALSE(ini.Put("QuillmarkMain", "MDFilesDir", "C:\\x\rEvil=1"));
    EXPECT_FALSE(ini.Put("QuillmarkMain", "Key\nEvil", "1"));
    EXPECT_FALSE(ini.Put("Quillmark\nMain", "Key", "1"));
    EXPECT_EQ(before, File());
    EXPECT_EQ("C:\\kept", ini.Get("QuillmarkMain", "MDFilesDir"));
}

TEST_F(OsIniTest, FailuresReadAsEmptyOrFalse) {
    COsIni missingDir;
    ASSERT_EQ(0, missingDir.SetFile("C:\\NoSuchDir\\Quillmark.cfg"));
    EXPECT_FALSE(missingDir.Put("QuillmarkMain", "MDFilesDir", "x"));
    EXPECT_EQ("", missingDir.Get("QuillmarkMain", "MDFilesDir"));
    EXPECT_FALSE(drive.Exists("NoSuchDir"));

    // A new object has no file, and a path that does not fit names none:
    // nothing is read or written.
    COsIni unset;
    EXPECT_STREQ("", unset.File());
    EXPECT_FALSE(unset.Put("QuillmarkMain", "MDFilesDir", "x"));
    std::string tooLong = "C:\\Corvane\\" + std::string(COsIni::PATH_SIZE, 'p');
    EXPECT_NE(0, ini.SetFile(tooLong.c_str()));
    EXPECT_STREQ("", ini.File());
    EXPECT_FALSE(ini.Put("QuillmarkMain", "MDFilesDir", "x"));
    EXPECT_EQ("", ini.Get("QuillmarkMain", "MDFilesDir"));
}

#ifndef _WIN32
// A named pipe has no writer to wait for: reading it as the settings file
// would block until some other program wrote to it, and a write would put a
// regular file in its place. Both calls run on a thread of their own, so that
// a wait fails this test instead of hanging the run.
TEST_F(OsIniTest, ANamedPipeAsTheSettingsFileIsRefusedWithoutWaiting) {
    const std::string pipe = drive.Host("Corvane/Quillmark.cfg");
    ASSERT_EQ(0, mkfifo(pipe.c_str(), 0600));
    auto calls = std::async(std::launch::async, [this] {
        std::string value = ini.Get("QuillmarkMain", "MDFilesDir");
        bool put = ini.Put("QuillmarkMain", "MDFilesDir", "C:\\x");
        return std::make_pair(value, put);
    });
    // Should a call wait all the same, a writer that comes and goes ends its
    // wait with an empty read, and the write then shows what it did.
    for (int i = 0;
         i < 200 && calls.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready;
         ++i) {
        int fd = open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) close(fd);
    }
    ASSERT_EQ(calls.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    const auto [value, put] = calls.get();
    EXPECT_EQ("", value);
    EXPECT_FALSE(put);
    struct stat st {};
    ASSERT_EQ(0, lstat(pipe.c_str(), &st));
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the pipe was replaced";
}
#endif

} // namespace
