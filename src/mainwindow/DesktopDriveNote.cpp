// What the desktop program says at its start about its own drive C: (see
// DesktopDriveNote.h).
#ifndef _WIN32
#include "mainwindow/DesktopDriveNote.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "mainwindow/DesktopDrives.h"
#include "win32/Win32Drives.h"

namespace {

// Entries looked at before a directory counts as holding a volume: a start
// never waits on a huge tree to say a hint.
constexpr int kMostEntries = 20000;

bool HoldsPrintFile(const std::filesystem::path& dir, int depth, int& budget) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (--budget < 0) return true;
        const std::filesystem::file_status status = it->symlink_status(ec);
        if (ec) continue;
        const std::filesystem::path name = it->path().filename();
        if (std::filesystem::is_regular_file(status)) {
            if (depth > 0 && name.extension() == ".md") return true;
        } else if (std::filesystem::is_directory(status) && depth < 3 &&
                   !(depth == 0 && name == "Corvane")) {
            if (HoldsPrintFile(it->path(), depth + 1, budget)) return true;
        }
    }
    return false;
}

} // namespace

std::string DesktopShownPath(const std::string& hostPath) {
    // Short enough for the status bar: the home as "~".
    const char* home = std::getenv("HOME");
    const std::string prefix = home && home[0] == '/' ? std::string(home) + "/" : "";
    if (!prefix.empty() && hostPath.compare(0, prefix.size(), prefix) == 0)
        return "~/" + hostPath.substr(prefix.size());
    return hostPath;
}

bool DesktopDriveHoldsVolume(const std::string& hostDir) {
    int budget = kMostEntries;
    return HoldsPrintFile(hostDir, 0, budget);
}

std::string DesktopDriveNote(const std::string& made) {
    if (Win32FindDriveTable() != W32_DRIVES_DEFAULT) return made;
    const std::string dir = DesktopDriveDirectory();
    const std::string table = Win32UserDrivesFile();
    if (dir.empty() || table.empty() || DesktopDriveHoldsVolume(dir)) return made;
    const std::string how = "put volumes there, or map C: to another folder in " +
                            DesktopShownPath(table) + " (C=/folder)";
    if (!made.empty()) return made + "; " + how;
    return "Drive C: is " + DesktopShownPath(dir) + " and holds no volume: " + how;
}
#endif
