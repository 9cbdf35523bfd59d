// The report font's lookup order, over real directories: a scratch tree holds
// a current directory (with or without ttfonts/), an installed tree
// (prefix/bin and prefix/share/quillmark/ttfonts) and fonts named by the
// option and the environment, present or not.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "QuillmarkBuildInfo.h"
#include "engine/ReportFont.h"
#include "pdf/PdfWriter.h"

namespace fs = std::filesystem;

namespace {

class ReportFontTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        m_root = fs::temp_directory_path() /
                 ("quillmark-font-" + std::string(info->name()) + "-" + std::to_string(::getpid()));
        fs::remove_all(m_root);
        fs::create_directories(m_root / "cwd");
        fs::create_directories(m_root / "prefix" / "bin");
        fs::create_directories(m_root / "named-dir");
        m_previous = fs::current_path();
        fs::current_path(m_root / "cwd");
    }
    void TearDown() override {
        fs::current_path(m_previous);
        std::error_code ec;
        fs::remove_all(m_root, ec);
    }
    // A file that starts as a TrueType font does.
    static void Touch(const fs::path& file, const std::string& bytes = std::string("\0\1\0\0", 4)) {
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << bytes;
    }
    std::string At(const char* rel) const { return (m_root / rel).string(); }
    std::string Installed() const {
        return (m_root / "prefix" / "share" / "quillmark" / "ttfonts" / kReportFontName).string();
    }

    fs::path m_root, m_previous;
};

TEST_F(ReportFontTest, InstalledFontIsBelowTheDataDirectorySeenFromBin) {
    EXPECT_EQ(fs::path(ReportFontInDataDir(At("prefix/bin"))), fs::path(Installed()));
    // The running program's own directory is known: this test's.
    EXPECT_TRUE(fs::exists(fs::path(ReportFontExeDir())));
}

// Each row: which fonts exist, what is named, and what is chosen.
TEST_F(ReportFontTest, FirstOfOptionEnvironmentCurrentDirectoryDataDirectory) {
    enum Named { NONE, GOOD, MISSING, A_DIRECTORY, NOT_A_FONT };
    const struct Case {
        const char* name;
        bool inCurrentDir, inDataDir;
        Named option, environment;
        bool exeDirKnown;
        ReportFontChoice::Origin source;
        const char* path; // "cwd", "data", "option", "environment", "default" or "" (failed)
        const char* messagePart;
    } cases[] = {
        {"current directory only", true, false, NONE, NONE, true,
         ReportFontChoice::FROM_CURRENT_DIR, "cwd", ""},
        {"current directory before data directory", true, true, NONE, NONE, true,
         ReportFontChoice::FROM_CURRENT_DIR, "cwd", ""},
        {"data directory when the current one has none", false, true, NONE, NONE, true,
         ReportFontChoice::FROM_DATA_DIR, "data", ""},
        {"environment before both", true, true, NONE, GOOD, true,
         ReportFontChoice::FROM_ENVIRONMENT, "environment", ""},
        {"option before the environment", true, true, GOOD, GOOD, true,
         ReportFontChoice::FROM_OPTION, "option", ""},
        {"option wins over a bad environment", false, false, GOOD, MISSING, true,
         ReportFontChoice::FROM_OPTION, "option", ""},
        {"missing option is an error, not a fall-back", true, true, MISSING, GOOD, true,
         ReportFontChoice::FAILED, "", "named by --font does not exist"},
        {"a directory named by the option", true, true, A_DIRECTORY, NONE, true,
         ReportFontChoice::FAILED, "", "named by --font is a directory"},
        {"missing environment font is an error", true, true, NONE, MISSING, true,
         ReportFontChoice::FAILED, "", "named by QUILLMARK_FONT does not exist"},
        {"a text file named by the environment", true, true, NONE, NOT_A_FONT, true,
         ReportFontChoice::FAILED, "", "named by QUILLMARK_FONT is not a TrueType font file"},
        {"nowhere: the relative default stays", false, false, NONE, NONE, true,
         ReportFontChoice::NOT_FOUND, "default", "nor installed as"},
        {"nowhere, program's directory unknown", false, true, NONE, NONE, false,
         ReportFontChoice::NOT_FOUND, "default", "program's own directory is unknown"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(m_root / "cwd" / "ttfonts");
        fs::remove_all(m_root / "prefix" / "share");
        if (c.inCurrentDir) Touch(m_root / "cwd" / kDefaultFontFile);
        if (c.inDataDir) Touch(Installed());
        Touch(m_root / "option.ttf");
        Touch(m_root / "environment.ttf");
        Touch(m_root / "notes.txt", "not a font\n");
        const auto named = [&](Named n, const char* good) -> std::string {
            switch (n) {
            case GOOD:
                return At(good);
            case MISSING:
                return At("nothing-here.ttf");
            case A_DIRECTORY:
                return At("named-dir");
            case NOT_A_FONT:
                return At("notes.txt");
            default:
                return std::string();
            }
        };
        ReportFontPlaces places;
        places.Option = named(c.option, "option.ttf");
        places.Environment = named(c.environment, "environment.ttf");
        places.ExeDir = c.exeDirKnown ? At("prefix/bin") : std::string();

        const ReportFontChoice choice = FindReportFont(places);
        EXPECT_EQ(choice.Source, c.source);
        const std::string path = c.path;
        const std::string expected = path == "cwd" || path == "default" ? kDefaultFontFile
                                     : path == "data"                   ? Installed()
                                     : path == "option"                 ? At("option.ttf")
                                     : path == "environment"            ? At("environment.ttf")
                                                                        : std::string();
        if (path == "data")
            EXPECT_EQ(fs::path(choice.Path), fs::path(expected));
        else
            EXPECT_EQ(choice.Path, expected);
        if (*c.messagePart)
            EXPECT_NE(choice.Message.find(c.messagePart), std::string::npos) << choice.Message;
        else
            EXPECT_EQ(choice.Message, "");
    }
}

// The installed layout keeps working when the whole tree moves: the data
// directory is found from wherever bin/ now is.
TEST_F(ReportFontTest, RelocatedTreeStillFindsItsFont) {
    Touch(Installed());
    fs::rename(m_root / "prefix", m_root / "moved");
    ReportFontPlaces places;
    places.ExeDir = At("moved/bin");
    const ReportFontChoice choice = FindReportFont(places);
    EXPECT_EQ(choice.Source, ReportFontChoice::FROM_DATA_DIR);
    EXPECT_EQ(fs::path(choice.Path),
              m_root / "moved" / "share" / "quillmark" / "ttfonts" / kReportFontName);
}

// A path the PDF writer's buffer cannot hold is refused whole, and the
// writer keeps the font it had.
TEST_F(ReportFontTest, FontPathTooLongForTheWriterIsRefused) {
    const std::string before = PdfFontFile();
    fs::path deep = m_root;
    while (deep.string().size() < kFontPathSize + 10)
        deep /= std::string(60, 'd');
    std::error_code ec;
    fs::create_directories(deep, ec);
    if (ec) GTEST_SKIP() << "cannot make a path that long here: " << ec.message();
    Touch(deep / "long.ttf");
    const ReportFontChoice choice = UseReportFont((deep / "long.ttf").string());
    EXPECT_EQ(choice.Source, ReportFontChoice::FAILED);
    EXPECT_NE(choice.Message.find("is longer than 1023 characters"), std::string::npos)
        << choice.Message;
    EXPECT_EQ(std::string(PdfFontFile()), before);
}

} // namespace
