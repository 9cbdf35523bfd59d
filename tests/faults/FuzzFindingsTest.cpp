// Faults the fuzz targets found, each with the smallest case that shows it.
// (The inputs that found them are seeds in fuzz/corpus/ as well.)
#include <gtest/gtest.h>

#include <string>

#include "os/OsIni.h"
#include "support/TempDrive.h"

namespace {

// A key whose line would read back as a comment (";") or as no entry ("[")
// was written and reported as stored, and then never read back. Such keys
// are refused now, and the file stays as it was.
TEST(SettingsFileFinding, KeysThatCouldNotBeReadBackAreRefused) {
    TempDrive drive;
    drive.MakeDir("Corvane");
    COsIni ini;
    ASSERT_EQ(ini.SetFile("C:\\Corvane\\Quillmark.cfg"), 0);

    for (const char* key : {";co", "  ; co", "[x", " [x]"}) {
        SCOPED_TRACE(key);
        EXPECT_FALSE(ini.Put("QuillmarkMain", key, "value"));
        EXPECT_FALSE(drive.Exists("Corvane/Quillmark.cfg")) << "a refused key made the file";
    }

    ASSERT_TRUE(ini.Put("QuillmarkMain", "MDFilesDir", "E:\\V002001"));
    const std::string file = drive.ReadFile("Corvane/Quillmark.cfg");
    for (const char* key : {";co", "[x"}) {
        SCOPED_TRACE(key);
        EXPECT_FALSE(ini.Put("QuillmarkMain", key, "value"));
        EXPECT_EQ(drive.ReadFile("Corvane/Quillmark.cfg"), file);
    }
    // Keys that merely hold those characters further on are fine.
    ASSERT_TRUE(ini.Put("QuillmarkMain", "a;b[c", "v"));
    EXPECT_EQ(ini.Get("QuillmarkMain", "a;b[c"), "v");
    EXPECT_EQ(ini.Get("QuillmarkMain", "MDFilesDir"), "E:\\V002001");
}

} // namespace
