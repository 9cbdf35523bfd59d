// The colour profile's lookup (see ColourProfile.h); the PDF writer reads
// and checks the file itself.
#include "engine/ColourProfile.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "QuillmarkBuildInfo.h"
#include "engine/ReportFont.h"
#include "pdf/PdfWriter.h"

namespace fs = std::filesystem;

namespace {

bool IsFile(const std::string& path) {
    std::error_code ec;
    return !path.empty() && fs::is_regular_file(path, ec);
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

ColourProfileChoice UseColourProfile(const ColourProfilePlaces& places) {
    if (!places.Option.empty()) return Load(places.Option, "the option or setting");
    if (!places.Environment.empty()) return Load(places.Environment, kColourProfileVariable);
    std::string looked;
    for (const std::string& path :
         {places.ExeDir.empty() ? std::string() : ColourProfileInDataDir(places.ExeDir),
          places.System}) {
        if (path.empty()) continue;
        if (IsFile(path)) return Load(path, nullptr);
        looked += (looked.empty() ? "" : ", ") + path;
    }
    ColourProfileChoice choice;
    choice.Message = std::string("PDF/A needs the ICC colour profile ") + kColourProfileName +
                     ", which is not at " + (looked.empty() ? "any known place" : looked) + " (" +
                     kColourProfileAdvice + kColourProfileVariable + ")";
    return choice;
}
