// The report font's lookup (see ReportFont.h). Plain C++ and the host's
// own call for the program's location; the PDF writer is told the result.
#include "engine/ReportFont.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#include "QuillmarkBuildInfo.h"
#include "pdf/FileChecks.h"
#include "pdf/PdfWriter.h"
#include "win32/Win32Trust.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace fs = std::filesystem;

namespace {

// The fonts the last lookup of this process passed by, and why.
std::vector<std::string> g_passedBy;

// Why a font file cannot be used; empty when it can. A directory or a file
// that cannot be opened for reading is as useless as a missing one; a file
// that is there is read (a regular file only, to a bound) and checked as
// the PDF writer's font loader will read it, so that a damaged font is
// refused once, here, before any library parses it.
std::string Unusable(const std::string& path) {
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (!fs::exists(status)) return "does not exist";
    if (fs::is_directory(status)) return "is a directory, not a font file";
    return TrueTypeFileFault(path.c_str());
}

ReportFontChoice Named(ReportFontChoice::Origin source, const std::string& path,
                       const std::string& namedBy) {
    ReportFontChoice choice;
    const std::string why = Unusable(path);
    if (why.empty()) {
        choice.Source = source;
        choice.Path = path;
    } else {
        choice.Source = ReportFontChoice::FAILED;
        choice.Message = std::string("the font file '") + path + "' " + namedBy + " " + why;
    }
    return choice;
}

// A font in one of the places looked in: nothing when nothing is there
// (a link that leads nowhere included); passed by, with the reason in
// `passed`, when another user could have put it there or could change it;
// otherwise taken, and refused as a named one is when it is damaged.
enum class Found { NOTHING, PASSED_BY, TAKEN };
Found LookAt(const std::string& path, const char* place, ReportFontChoice& choice,
             std::vector<std::string>& passed) {
    std::error_code ec;
    if (!fs::exists(path, ec)) return Found::NOTHING;
    const std::string foreign = Win32ForeignControl(path);
    if (!foreign.empty()) {
        passed.push_back("the font file " + path + " " + place + " was passed by: " + foreign);
        return Found::PASSED_BY;
    }
    choice = Named(choice.Source, path, place);
    return Found::TAKEN;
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
        return Named(ReportFontChoice::FROM_OPTION, places.Option, "named by --font");
    if (!places.Environment.empty())
        return Named(ReportFontChoice::FROM_ENVIRONMENT, places.Environment,
                     std::string("named by ") + kReportFontVariable);

    ReportFontChoice choice;
    std::vector<std::string> passed;
    choice.Source = ReportFontChoice::FROM_CURRENT_DIR;
    const Found here = LookAt(kDefaultFontFile, "found in the current directory", choice, passed);
    if (here == Found::TAKEN) {
        choice.PassedBy = passed;
        return choice;
    }
    std::string installed;
    Found there = Found::NOTHING;
    if (!places.ExeDir.empty()) {
        installed = ReportFontInDataDir(places.ExeDir);
        choice.Source = ReportFontChoice::FROM_DATA_DIR;
        there = LookAt(installed, "installed with the program", choice, passed);
        if (there == Found::TAKEN) {
            choice.PassedBy = passed;
            return choice;
        }
    }
    choice = ReportFontChoice();
    choice.Source = ReportFontChoice::NOT_FOUND;
    choice.Path = kDefaultFontFile;
    choice.PassedBy = passed;
    // Each place as it was found: nothing there, or passed by and why.
    size_t reason = 0;
    const auto why = [&]() {
        const std::string& note = passed[reason++];
        const std::string mark = " was passed by: ";
        return " (" + note.substr(note.rfind(mark) + mark.size()) + ")";
    };
    choice.Message = std::string("the font ") + kDefaultFontFile;
    choice.Message += here == Found::PASSED_BY ? " in the current directory was passed by" + why()
                                               : std::string(" is not in the current directory");
    if (installed.empty())
        choice.Message += ", and the program's own directory is unknown";
    else if (there == Found::PASSED_BY)
        choice.Message += ", and " + installed + " was passed by" + why();
    else
        choice.Message += ", nor installed as " + installed;
    choice.Message += std::string(" (name one with ") + kReportFontVariable + ")";
    return choice;
}

const std::vector<std::string>& ReportFontPassedBy() {
    return g_passedBy;
}

ReportFontChoice UseReportFont(const std::string& option) {
    ReportFontChoice choice = FindReportFont(ReportFontPlacesOfProcess(option));
    g_passedBy = choice.PassedBy;
    // Without a font the writer keeps its relative default, which is the
    // file passed by when the current directory's was: it must not load it.
    const bool defaultPassedBy =
        choice.Source == ReportFontChoice::NOT_FOUND && !choice.PassedBy.empty() &&
        choice.Message.find(" in the current directory was passed by") != std::string::npos;
    DistrustFontFile(defaultPassedBy ? kDefaultFontFile : "");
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
