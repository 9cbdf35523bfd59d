// ColourProfile: which ICC colour profile archival (PDF/A) pages carry. Both
// front ends ask it when archival PDFs are asked for, before a run. The
// places, first match wins:
//   1. the file named by the front end (quillmark-batch --icc-profile PATH,
//      or the key IccProfile of the settings file's QuillmarkPdfA section);
//   2. the file named by the environment variable QUILLMARK_ICC_PROFILE;
//   3. the installed data directory, found from the program's own location:
//      <exe dir>/../share/quillmark/icc/sRGB.icc for the default layout (the
//      Windows installer puts it there too);
//   4. Debian's icc-profiles-free: /usr/share/color/icc/sRGB.icc (not on
//      Windows).
// A file named in 1 or 2 that cannot be used is an error, never passed over
// for a profile the operator did not ask for. A file found in 3 or 4 is
// taken only when no other user could have put it there or could change it
// (Win32Trust.h); otherwise it is passed by and the lookup says why. Without
// any, no archival run starts.
#pragma once
#include <string>
#include <vector>

inline constexpr const char* kColourProfileName = "sRGB.icc";
inline constexpr const char* kColourProfileVariable = "QUILLMARK_ICC_PROFILE";
inline constexpr const char* kSystemColourProfile = "/usr/share/color/icc/sRGB.icc";
// What the refusal tells the operator to do when no profile is found, before
// the variable's name: where that platform's installs get one from.
#ifdef _WIN32
inline constexpr const char* kColourProfileAdvice =
    "the installer and the zip put it in share\\quillmark\\icc\\ of the install directory: "
    "reinstall Quillmark, or name one with ";
#else
inline constexpr const char* kColourProfileAdvice = "install icc-profiles-free, or name one with ";
#endif

struct ColourProfilePlaces {
    std::string Option;      // named by the front end; empty: not named
    std::string Environment; // QUILLMARK_ICC_PROFILE; empty: unset
    std::string ExeDir;      // the running program's directory; empty: unknown
    std::string System;      // the system's profile; empty on Windows
};

struct ColourProfileChoice {
    bool Found = false;
    std::string Path;    // the profile loaded into the PDF writer
    std::string Message; // why none could be used: the places looked at, or what is wrong
    // The files found in 3 or 4 and passed by, each with why.
    std::vector<std::string> PassedBy;
};

ColourProfilePlaces ColourProfilePlacesOfProcess(const std::string& option);

// The installed profile's path for a program in exeDir.
std::string ColourProfileInDataDir(const std::string& exeDir);

// Finds the profile and loads it into the PDF writer (LoadPdfColourProfile).
ColourProfileChoice UseColourProfile(const ColourProfilePlaces& places);
// What the last UseColourProfile passed by (ColourProfileChoice::PassedBy).
const std::vector<std::string>& ColourProfilePassedBy();
