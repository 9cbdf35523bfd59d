// The PDF/A colour profile of an installed copy: one put below the data
// directory (<prefix>/share/quillmark/icc/sRGB.icc, where the installer and
// the zip put it on Windows and cmake --install elsewhere) is found from the
// program's directory with no setting; without it the refusal says where it
// looked and what this platform's operator can do about it, in full.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "engine/ColourProfile.h"
#include "support/DamagedFiles.h"
#include "pdf/PdfWriter.h"

namespace fs = std::filesystem;

namespace {

class InstalledProfileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        m_root = fs::temp_directory_path() /
                 ("quillmark-icc-" + std::string(info->name()) + "-" + std::to_string(::getpid()));
        fs::remove_all(m_root);
        fs::create_directories(m_root / "prefix" / "bin");
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(m_root, ec);
    }
    fs::path Installed() const {
        return m_root / "prefix" / "share" / "quillmark" / "icc" / "sRGB.icc";
    }
    // No option, no variable, and a system profile that is not there (this
    // host may have Debian's).
    ColourProfilePlaces Unset(bool exeDirKnown) const {
        ColourProfilePlaces places;
        places.ExeDir = exeDirKnown ? (m_root / "prefix" / "bin").string() : std::string();
#ifndef _WIN32
        places.System = (m_root / "usr-share-color-icc" / "sRGB.icc").string();
#endif
        return places;
    }

    fs::path m_root;
};

TEST_F(InstalledProfileTest, FoundBelowTheDataDirectoryWithNoSetting) {
    fs::create_directories(Installed().parent_path());
    std::ofstream(Installed(), std::ios::binary) << damaged::SoundProfile();

    const ColourProfileChoice choice = UseColourProfile(Unset(true));
    EXPECT_TRUE(choice.Found) << choice.Message;
    EXPECT_EQ(fs::path(choice.Path), Installed());
    EXPECT_EQ(fs::path(PdfColourProfileFile()), Installed());
}

// The whole text of the refusal on the platform the test runs on: on Linux
// exactly as it always was (the Debian package), on Windows the installed
// place and the variable, and no Debian package nor Linux path.
TEST_F(InstalledProfileTest, RefusalAdvisesWhatThisPlatformsOperatorCanDo) {
#ifdef _WIN32
    const std::string advice = " (the installer and the zip put it in share\\quillmark\\icc\\ of "
                               "the install directory: reinstall Quillmark, or name one with "
                               "QUILLMARK_ICC_PROFILE)";
    const std::string system;
#else
    const std::string advice =
        " (install icc-profiles-free, or name one with QUILLMARK_ICC_PROFILE)";
    const std::string system = ", " + (m_root / "usr-share-color-icc" / "sRGB.icc").string();
#endif
    const std::string start =
        "PDF/A needs the ICC colour profile sRGB.icc, which is not usable at ";
    const struct {
        const char* name;
        bool exeDirKnown;
        std::string expected;
    } cases[] = {
        {"the installed place looked at", true, start + Installed().string() + system + advice},
#ifdef _WIN32
        {"the program's directory unknown", false, start + "any known place" + advice},
#else
        {"the program's directory unknown", false, start + system.substr(2) + advice},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ColourProfileChoice choice = UseColourProfile(Unset(c.exeDirKnown));
        EXPECT_FALSE(choice.Found);
        EXPECT_EQ(choice.Message, c.expected);
#ifdef _WIN32
        EXPECT_EQ(choice.Message.find("icc-profiles-free"), std::string::npos);
        EXPECT_EQ(choice.Message.find("/usr/"), std::string::npos);
#endif
    }
}

} // namespace
