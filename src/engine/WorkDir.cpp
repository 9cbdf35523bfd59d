// The working directory's set-up, shared by the window's activation and the
// batch command's start.
#include "engine/WorkDir.h"

#include "engine/ProcessObjects.h"
#include "os/Os.h"

#include <algorithm>
#include <thread>

// Keeps the program's settings and run log in one directory, through the shared Ini and Log
// objects. OpenSettings has to run before the other settings calls, which use whatever file Ini
// was last given and hold no copy of a value themselves.
bool WorkDir::OpenSettings() {
    if (!Os.DirExists(Path)) {
        Ini.SetFile("");
        return false;
    }
    Ini.SetFile(SettingsPath().c_str());
    return true;
}

int32_t WorkDir::OpenLog() {
    return Log.SetPath(LogPath().c_str());
}

std::string WorkDir::RememberedInputDir(std::string* forgotten, bool forget) {
    std::string dir = Ini.Get(SettingsSection, SettingsKeyMdDir);
    if (dir.empty() || Os.DirExists(dir.c_str())) return dir;
    if (forget) Ini.Delete(SettingsSection, SettingsKeyMdDir);
    if (forgotten) *forgotten = dir;
    return std::string();
}

bool WorkDir::PdfARequested() {
    std::string value = Ini.Get(SettingsSectionPdfA, SettingsKeyPdfA);
    for (char& c : value)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return value == "1" || value == "yes" || value == "on" || value == "true";
}

std::string WorkDir::PdfAProfile() {
    return Ini.Get(SettingsSectionPdfA, SettingsKeyIccProfile);
}

void WorkDir::RememberInputDir(const std::string& dir) {
    Ini.Put(SettingsSection, SettingsKeyMdDir, dir.c_str());
}

int32_t WorkDir::WindowJobs() {
    const std::string value = Ini.Get(SettingsSectionRun, SettingsKeyJobs);
    int32_t jobs = 0;
    // A value that is no integer or lies outside the range, such as 0 or 65, is ignored rather
    // than clamped, and the processor count decides.
    if (!value.empty() && OsTextToInt(value.c_str(), value.size(), jobs) && jobs >= 1 && jobs <= 64)
        return jobs;
    const int32_t processors = static_cast<int32_t>(std::thread::hardware_concurrency());
    // hardware_concurrency may return 0 when the count is unknown, which becomes 1 here; 16
    // processors give 8.
    return std::clamp<int32_t>(processors, 1, kMaxWindowJobs);
}
