// The report font's lookup (see ReportFont.h). Plain C++ and the host's
// own call for the program's location; the PDF writer is told the result.
#include "engine/ReportFont.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "QuillmarkBuildInfo.h"
#include "pdf/PdfWriter.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace fs = std::filesystem;

namespace {

// Why a named font cannot be used; empty when it can. A directory or a
// file that cannot be opened for reading is as useless as a missing one.
std::string Unusable(const std::string& path) {
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (!fs::exists(status)) return "does not exist";
    if (fs::is_directory(status)) return "is a directory, not a font file";
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return std::string("cannot be read (") + std::strerror(errno) + ")";
    // A TrueType file starts with its version, 0x00010000 or "true"; anything
    // else would fail on every page of the run instead of once, here.
    unsigned char tag[4] = {};
    const size_t got = std::fread(tag, 1, sizeof tag, file);
    std::fclose(file);
    static const unsigned char kTrueType[2][4] = {{0, 1, 0, 0}, {'t', 'r', 'u', 'e'}};
    if (got != sizeof tag ||
        (std::memcmp(tag, kTrueType[0], 4) != 0 && std::memcmp(tag, kTrueType[1], 4) != 0))
        return "is not a TrueType font file";
    return std::string();
}

// A font found in place is taken when it is a readable file; what is in it
// is the PDF writer's to judge, as it always was.
bool Usable(const std::string& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return false;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    std::fclose(file);
    return true;
}

ReportFontChoice Named(ReportFontChoice::Origin source, const std::string& path,
                       const char* namedBy) {
    ReportFontChoice choice;
    const std::string why = Unusable(path);
    if (why.empty()) {
        choice.Source = source;
        choice.Path = path;
    } else {
        choice.Source = ReportFontChoice::FAILED;
        choice.Message =
            std::string("the font file '") + path + "' named by " + namedBy + " " + why;
    }
    return choice;
}

} // namespace

std::string ReportFontInDataDir(const std::string& exeDir) {
    return (fs::path(exeDir) / QuillmarkDataFromBin / "ttfonts" / kReportFontName)
        .lexically_normal()
        .string();
}

std::string ReportFontExeDir() {
#ifdef _WIN32
    char name[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, name, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return std::string(); // none, or cut short
    return fs::path(std::string(name, length)).parent_path().string();
#else
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return std::string();
    return exe.parent_path().string();
#endif
}

ReportFontPlaces ReportFontPlacesOfProcess(const std::string& option) {
    ReportFontPlaces places;
    places.Option = option;
    if (const char* value = std::getenv(kReportFontVariable)) places.Environment = value;
    places.ExeDir = ReportFontExeDir();
    return places;
}

ReportFontChoice FindReportFont(const ReportFontPlaces& places) {
    if (!places.Option.empty())
        return Named(ReportFontChoice::FROM_OPTION, places.Option, "--font");
    if (!places.Environment.empty())
        return Named(ReportFontChoice::FROM_ENVIRONMENT, places.Environment, kReportFontVariable);

    ReportFontChoice choice;
    if (Usable(kDefaultFontFile)) {
        choice.Source = ReportFontChoice::FROM_CURRENT_DIR;
        choice.Path = kDefaultFontFile;
        return choice;
    }
    std::string installed;
    if (!places.ExeDir.empty()) {
        installed = ReportFontInDataDir(places.ExeDir);
        if (Usable(installed)) {
            choice.Source = ReportFontChoice::FROM_DATA_DIR;
            choice.Path = installed;
            return choice;
        }
    }
    choice.Source = ReportFontChoice::NOT_FOUND;
    choice.Path = kDefaultFontFile;
    choice.Message =
        std::string("the font ") + kDefaultFontFile + " is not in the current directory" +
        (installed.empty() ? std::string(", and the program's own directory is unknown")
                           : ", nor installed as " + installed) +
        " (name one with " + kReportFontVariable + ")";
    return choice;
}

ReportFontChoice UseReportFont(const std::string& option) {
    ReportFontChoice choice = FindReportFont(ReportFontPlacesOfProcess(option));
    if (choice.Source == ReportFontChoice::FAILED) return choice;
    if (!SetPdfFontFile(choice.Path.c_str())) {
        // Never a path cut to fit: the writer refuses one that is too long.
        choice.Source = ReportFontChoice::FAILED;
        choice.Message = "the path of the font file '" + choice.Path + "' is longer than " +
                         std::to_string(kFontPathSize - 1) + " characters";
        choice.Path.clear();
    }
    return choice;
}
