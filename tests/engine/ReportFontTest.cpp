// The report font's lookup order, over real directories: a scratch tree holds
// a current directory (with or without ttfonts/), an installed tree
// (prefix/bin and prefix/share/quillmark/ttfonts) and fonts named by the
// option and the environment, present or not.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "QuillmarkBuildInfo.h"
#include "engine/ColourProfile.h"
#include "engine/ReportFont.h"
#include "pdf/PdfWriter.h"
#include "support/DamagedFiles.h"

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
        // The real font, from the project root (a file is checked whole).
        std::ifstream real(m_previous / kDefaultFontFile, std::ios::binary);
        m_font.assign(std::istreambuf_iterator<char>(real), {});
        ASSERT_FALSE(m_font.empty()) << "run from the source root after scripts/setup";
        fs::current_path(m_root / "cwd");
    }
    void TearDown() override {
        fs::current_path(m_previous);
        std::error_code ec;
        fs::remove_all(m_root, ec);
    }
    // A copy of the report font, or of other bytes.
    void Touch(const fs::path& file) const { Touch(file, m_font); }
    static void Touch(const fs::path& file, const std::string& bytes) {
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << bytes;
    }
    std::string At(const char* rel) const { return (m_root / rel).string(); }
    std::string Installed() const {
        return (m_root / "prefix" / "share" / "quillmark" / "ttfonts" / kReportFontName).string();
    }

    fs::path m_root, m_previous;
    std::string m_font;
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

#ifndef _WIN32 // the owner check is a POSIX one (see Win32Trust.h)
// A font the lookup finds is taken only where no other user could have put
// it or could change it: one below a shared directory (/tmp) is passed by,
// with the reason, and the next place is looked at. Each row sets up the
// current directory's ttfonts/ (the installed font is sound and the user's).
// Another user is nobody (65534); the rows that need chown need root.
TEST_F(ReportFontTest, FoundFontIsTakenOnlyWhereNoOtherUserControlsIt) {
    const fs::path here = m_root / "cwd";
    const fs::path dir = here / "ttfonts";
    const fs::path font = here / kDefaultFontFile;
    const bool root = geteuid() == 0;
    const struct Case {
        const char* name;
        bool needsRoot;
        void (*plant)(const fs::path& here, const fs::path& dir, const fs::path& font);
        ReportFontChoice::Origin source;
        const char* passedBy; // a part of the reason; "" when nothing is passed by
    } cases[] = {
        {"the user's own font", false, [](const fs::path&, const fs::path&, const fs::path&) {},
         ReportFontChoice::FROM_CURRENT_DIR, ""},
        {"a font another user owns", true,
         [](const fs::path&, const fs::path&, const fs::path& f) {
             ASSERT_EQ(chown(f.c_str(), 65534, 65534), 0);
         },
         ReportFontChoice::FROM_DATA_DIR, "it is owned by user 65534"},
        {"ttfonts/ another user owns", true,
         [](const fs::path&, const fs::path& d, const fs::path&) {
             ASSERT_EQ(chown(d.c_str(), 65534, 65534), 0);
         },
         ReportFontChoice::FROM_DATA_DIR, "ttfonts is owned by user 65534"},
        {"ttfonts/ writable by everyone", false,
         [](const fs::path&, const fs::path& d, const fs::path&) {
             ASSERT_EQ(chmod(d.c_str(), 0777), 0);
         },
         ReportFontChoice::FROM_DATA_DIR, "ttfonts is writable by others"},
        {"ttfonts/ writable by everyone but sticky, the font the user's", false,
         [](const fs::path&, const fs::path& d, const fs::path&) {
             ASSERT_EQ(chmod(d.c_str(), 01777), 0);
         },
         ReportFontChoice::FROM_CURRENT_DIR, ""},
        {"the current directory writable by everyone", false,
         [](const fs::path& h, const fs::path&, const fs::path&) {
             ASSERT_EQ(chmod(h.c_str(), 0777), 0);
         },
         ReportFontChoice::FROM_DATA_DIR, "cwd is writable by others"},
        {"a font writable by another group", true,
         [](const fs::path&, const fs::path&, const fs::path& f) {
             ASSERT_EQ(chown(f.c_str(), 0, 65534), 0);
             ASSERT_EQ(chmod(f.c_str(), 0664), 0);
         },
         ReportFontChoice::FROM_DATA_DIR, "it is writable by group 65534"},
        {"a link to a font another user owns", true,
         [](const fs::path& h, const fs::path&, const fs::path& f) {
             const fs::path other = h.parent_path() / "other.ttf";
             fs::rename(f, other);
             ASSERT_EQ(chown(other.c_str(), 65534, 65534), 0);
             fs::create_symlink(other, f);
         },
         ReportFontChoice::FROM_DATA_DIR, "it is owned by user 65534"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && !root) continue; // chown needs root
        fs::current_path(m_root);
        fs::remove_all(here);
        fs::remove_all(m_root / "other.ttf");
        fs::create_directories(here);
        fs::current_path(here);
        Touch(font);
        Touch(Installed());
        c.plant(here, dir, font);
        ReportFontPlaces places;
        places.ExeDir = At("prefix/bin");
        const ReportFontChoice choice = FindReportFont(places);
        EXPECT_EQ(choice.Source, c.source) << choice.Message;
        if (*c.passedBy) {
            ASSERT_EQ(choice.PassedBy.size(), 1u);
            EXPECT_NE(choice.PassedBy[0].find("ttfonts/22815_LCOUR.ttf found in the current "
                                              "directory was passed by"),
                      std::string::npos)
                << choice.PassedBy[0];
            EXPECT_NE(choice.PassedBy[0].find(c.passedBy), std::string::npos) << choice.PassedBy[0];
        } else {
            EXPECT_TRUE(choice.PassedBy.empty());
        }
        fs::current_path(m_root);
        std::error_code ec;
        fs::permissions(here, fs::perms(0755), ec);
    }

    // Passed by in both places: no font, and the message says why.
    fs::current_path(here);
    ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
    ASSERT_EQ(chmod(fs::path(Installed()).parent_path().c_str(), 0777), 0);
    ReportFontPlaces places;
    places.ExeDir = At("prefix/bin");
    const ReportFontChoice none = FindReportFont(places);
    EXPECT_EQ(none.Source, ReportFontChoice::NOT_FOUND);
    EXPECT_EQ(none.PassedBy.size(), 2u);
    EXPECT_NE(none.Message.find("in the current directory was passed by"), std::string::npos)
        << none.Message;
    EXPECT_NE(none.Message.find("ttfonts is writable by others"), std::string::npos)
        << none.Message;
}

// The colour profile's lookup follows the same rule: the installed profile
// or the system's, found below a directory others may write, is passed by
// for the next, and the message says why when none is left.
TEST_F(ReportFontTest, FoundColourProfileIsTakenOnlyWhereNoOtherUserControlsIt) {
    const fs::path installed = ColourProfileInDataDir(At("prefix/bin"));
    const fs::path system = m_root / "system" / "icc" / "sRGB.icc";
    Touch(installed, damaged::SoundProfile());
    Touch(system, damaged::SoundProfile());
    ColourProfilePlaces places;
    places.ExeDir = At("prefix/bin");
    places.System = system.string();

    ColourProfileChoice choice = UseColourProfile(places);
    EXPECT_TRUE(choice.Found) << choice.Message;
    EXPECT_EQ(fs::path(choice.Path), installed);
    EXPECT_TRUE(choice.PassedBy.empty());

    ASSERT_EQ(chmod(installed.parent_path().c_str(), 0777), 0);
    choice = UseColourProfile(places);
    EXPECT_TRUE(choice.Found) << choice.Message;
    EXPECT_EQ(choice.Path, system.string());
    ASSERT_EQ(choice.PassedBy.size(), 1u);
    EXPECT_NE(choice.PassedBy[0].find("icc is writable by others"), std::string::npos)
        << choice.PassedBy[0];
    EXPECT_EQ(ColourProfilePassedBy(), choice.PassedBy);

    ASSERT_EQ(chmod(system.parent_path().c_str(), 0777), 0);
    choice = UseColourProfile(places);
    EXPECT_FALSE(choice.Found);
    EXPECT_EQ(choice.PassedBy.size(), 2u);
    EXPECT_NE(choice.Message.find("was passed by: its directory " + system.parent_path().string() +
                                  " is writable by others"),
              std::string::npos)
        << choice.Message;
}
#endif

// A font found in a place the user controls but damaged is an error, as a
// named one is, not a font to go on without: each case of the table, in the
// current directory and named by --font.
TEST_F(ReportFontTest, DamagedFontFoundOrNamedIsRefusedWithWhatIsWrong) {
    for (const damaged::Case& c : damaged::FontCases()) {
        SCOPED_TRACE(c.name);
        const std::string bytes = damaged::Damaged(c, m_font);
        Touch(m_root / "cwd" / kDefaultFontFile, bytes);
        Touch(m_root / "named.ttf", bytes);
        ReportFontPlaces places;
        places.ExeDir = At("prefix/bin");
        const ReportFontChoice found = FindReportFont(places);
        EXPECT_EQ(found.Source, ReportFontChoice::FAILED);
        EXPECT_NE(found.Message.find("found in the current directory "), std::string::npos);
        EXPECT_NE(found.Message.find(c.message), std::string::npos) << found.Message;
        places.Option = At("named.ttf");
        const ReportFontChoice named = FindReportFont(places);
        EXPECT_EQ(named.Source, ReportFontChoice::FAILED);
        EXPECT_NE(named.Message.find("named by --font "), std::string::npos);
        EXPECT_NE(named.Message.find(c.message), std::string::npos) << named.Message;
    }
#ifndef _WIN32
    // A FIFO named as the font is refused at once, not waited on.
    const std::string fifo = At("fifo.ttf");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ReportFontPlaces places;
    places.Environment = fifo;
    const ReportFontChoice choice = FindReportFont(places);
    EXPECT_EQ(choice.Source, ReportFontChoice::FAILED);
    EXPECT_NE(choice.Message.find("named by QUILLMARK_FONT is a FIFO, not a regular file"),
              std::string::npos)
        << choice.Message;
#endif
}

} // namespace
