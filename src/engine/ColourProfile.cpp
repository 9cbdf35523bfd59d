// The colour profile's lookup (see ColourProfile.h); the PDF writer reads
// and checks the file itself (a regular file, its header and tag table).
#include "engine/ColourProfile.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#include "QuillmarkBuildInfo.h"
#include "engine/ReportFont.h"
#include "pdf/PdfWriter.h"
#include "win32/Win32Trust.h"

namespace fs = std::filesystem;

namespace {

// The profiles the last lookup of this process passed by, and why.
std::vector<std::string> g_passedBy;

bool Exists(const std::string& path) {
    std::error_code ec;
    return !path.empty() && fs::exists(path, ec);
}

ColourProfileChoice Load(const std::string& path, const char* namedBy) {
    ColourProfileChoice choice;
    const std::string why = LoadPdfColourProfile(path.c_str());
    if (why.empty()) {
        choice.Found = true;
        choice.Path = path;
    } else {
        choice.Message = why + (namedBy ? std::string(" (named by ") + namedBy + ")" : "");
    }
    return choice;
}

} // namespace

std::string ColourProfileInDataDir(const std::string& exeDir) {
    return (fs::path(exeDir) / QuillmarkDataFromBin / "icc" / kColourProfileName)
        .lexically_normal()
        .string();
}

ColourProfilePlaces ColourProfilePlacesOfProcess(const std::string& option) {
    ColourProfilePlaces places;
    places.Option = option;
    if (const char* value = std::getenv(kColourProfileVariable)) places.Environment = value;
    places.ExeDir = ReportFontExeDir();
#ifndef _WIN32
    places.System = kSystemColourProfile;
#endif
    return places;
}

static ColourProfileChoice FindColourProfile(const ColourProfilePlaces& places) {
    if (!places.Option.empty()) return Load(places.Option, "the option or setting");
    if (!places.Environment.empty()) return Load(places.Environment, kColourProfileVariable);
    // A profile found, not named, is taken only when no other user could
    // have put it there or could change it (Win32Trust.h); otherwise it is
    // passed by and the lookup says why.
    std::string looked;
    std::vector<std::string> passed;
    for (const std::string& path :
         {places.ExeDir.empty() ? std::string() : ColourProfileInDataDir(places.ExeDir),
          places.System}) {
        if (path.empty()) continue;
        looked += (looked.empty() ? "" : ", ") + path;
        if (!Exists(path)) continue;
        const std::string foreign = Win32ForeignControl(path);
        if (foreign.empty()) {
            ColourProfileChoice choice = Load(path, nullptr);
            choice.PassedBy = passed;
            return choice;
        }
        passed.push_back("the colour profile " + path + " was passed by: " + foreign);
    }
    ColourProfileChoice choice;
    choice.PassedBy = passed;
    choice.Message = std::string("PDF/A needs the ICC colour profile ") + kColourProfileName +
                     ", which is not usable at " + (looked.empty() ? "any known place" : looked) +
                     " (" + kColourProfileAdvice + kColourProfileVariable + ")";
    for (const std::string& why : passed)
        choice.Message += "; " + why;
    return choice;
}

ColourProfileChoice UseColourProfile(const ColourProfilePlaces& places) {
    ColourProfileChoice choice = FindColourProfile(places);
    g_passedBy = choice.PassedBy;
    return choice;
}

const std::vector<std::string>& ColourProfilePassedBy() {
    return g_passedBy;
}
