// ReportFont: which file the PDF writer reads the report font from. Both front
// ends ask it once at start. The places, first match wins:
//   1. the file named on the command line (quillmark-batch --font PATH);
//   2. the file named by the environment variable QUILLMARK_FONT;
//   3. ttfonts/22815_LCOUR.ttf below the current directory (as always);
//   4. the installed data directory, found from the program's own location:
//      <exe dir>/../share/quillmark/ttfonts/22815_LCOUR.ttf for the default
//      layout, so that an installed tree works from any directory and after
//      its prefix has been moved.
// A file named in 1 or 2 that cannot be read, or is no sound TrueType file
// (FileChecks.h), is an error, never passed over for a font the operator did
// not ask for. A file found in 3 or 4 is taken only when another user could
// neither have put it there nor change it (Win32Trust.h: a program started
// in a shared directory such as /tmp must not embed a planted font); one
// that fails that is passed by, and the lookup says why. One that passes
// and is damaged is an error as a named one is. When neither 3 nor 4 holds
// the font, the writer keeps its relative default and every page fails, as
// it did before there was a data directory.
#pragma once
#include <string>
#include <vector>

// The name of the font file below ttfonts/ and below the data directory.
inline constexpr const char* kReportFontName = "22815_LCOUR.ttf";
// The name of the environment variable that names a font file.
inline constexpr const char* kReportFontVariable = "QUILLMARK_FONT";

// What the lookup is given; ReportFontPlacesOfProcess fills it for this process.
struct ReportFontPlaces {
    std::string Option;      // the --font value; empty: not given
    std::string Environment; // the QUILLMARK_FONT value; empty: unset (or set empty)
    std::string ExeDir;      // the directory of the running program; empty: unknown
};

struct ReportFontChoice {
    enum Origin {
        FROM_OPTION,
        FROM_ENVIRONMENT,
        FROM_CURRENT_DIR,
        FROM_DATA_DIR,
        NOT_FOUND,
        FAILED
    };
    Origin Source = NOT_FOUND;
    // The file to hand to the PDF writer: ttfonts/22815_LCOUR.ttf (relative)
    // for the current directory and when nothing was found, else the path
    // found. Empty when FAILED.
    std::string Path;
    // FAILED: why (the named file and what is wrong with it). NOT_FOUND: the
    // places looked at. Empty otherwise.
    std::string Message;
    // The files found in 3 or 4 and passed by, each with why ("the font
    // file ttfonts/22815_LCOUR.ttf found in the current directory was passed
    // by: it is owned by user 65534"); for the dry run and the run log.
    std::vector<std::string> PassedBy;
};

ReportFontPlaces ReportFontPlacesOfProcess(const std::string& option);

// The lookup itself; the current directory is the process's.
ReportFontChoice FindReportFont(const ReportFontPlaces& places);

// The installed font's path for a program in exeDir:
// <exeDir>/<bin-to-data>/ttfonts/22815_LCOUR.ttf, in normal form.
std::string ReportFontInDataDir(const std::string& exeDir);

// The directory of the running program (/proc/self/exe, or the module's
// file name on Windows); empty when it cannot be told.
std::string ReportFontExeDir();

// Finds the font for this process and hands it to the PDF writer. FAILED
// when the font named by --font or QUILLMARK_FONT is unusable, or its path
// does not fit the writer's buffer; nothing is changed then.
ReportFontChoice UseReportFont(const std::string& option);

// What the last UseReportFont passed by (ReportFontChoice::PassedBy).
const std::vector<std::string>& ReportFontPassedBy();
