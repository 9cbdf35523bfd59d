// The set-up both front ends share before a run (see RunSetup.h).
#include "engine/RunSetup.h"

#include "engine/ColourProfile.h"
#include "engine/ReportFont.h"
#include "engine/WorkDir.h"
#include "os/OsCodes.h"
#include "win32/Win32Drives.h"

SetupResult StartProgram(const std::string& fontOption) {
    SetupResult r;
#ifndef _WIN32
    // A drive table that cannot be read maps nothing: no path can be trusted.
    const std::string drives = Win32DriveTableError();
    if (!drives.empty()) {
        r.Refused = true;
        r.Why = drives;
        return r;
    }
#endif
    const ReportFontChoice font = UseReportFont(fontOption);
    if (font.Source == ReportFontChoice::FAILED) {
        r.Refused = true;
        r.Why = font.Message;
    } else if (font.Source == ReportFontChoice::NOT_FOUND) {
        r.Warning = font.Message + ", so no PDF can be written";
    }
    return r;
}

WorkDirSetup OpenWorkDir() {
    WorkDirSetup w;
    // Without the working directory there is nothing to remember a
    // directory in and nowhere to log; a given directory can still be run.
    w.Found = WorkDir::OpenSettings();
    if (!w.Found) w.Missing = std::string("!Error - ") + WorkDir::Path + " not found!";
    return w;
}

std::string OpenRunLog() {
    const int32_t code = WorkDir::OpenLog();
    if (code == 0) return std::string();
    return "the run log " + WorkDir::LogPath() + " cannot be written (" + OsErrorText(code) + ")";
}

SetupResult PrepareRun(RunSettings& settings, const std::string& iccOption) {
    SetupResult r;
#ifndef _WIN32
    settings.DriveTable = Win32DriveTableSourceText();
#endif
    settings.PassedBy = ReportFontPassedBy();
    if (settings.PdfA) {
        const ColourProfileChoice profile =
            UseColourProfile(ColourProfilePlacesOfProcess(iccOption));
        if (!profile.Found) {
            r.Refused = true;
            r.Why = profile.Message;
        }
        settings.PassedBy.insert(settings.PassedBy.end(), profile.PassedBy.begin(),
                                 profile.PassedBy.end());
    }
    return r;
}
