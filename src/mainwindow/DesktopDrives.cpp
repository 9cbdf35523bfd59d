// The desktop program's own drive C: (see DesktopDrives.h).
#ifndef _WIN32
#include "mainwindow/DesktopDrives.h"
#include "mainwindow/DesktopDriveNote.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "win32/Win32Drives.h"

std::string DesktopDriveDirectory() {
    // As the XDG base directories say: a relative XDG_DATA_HOME is ignored.
    const char* data = std::getenv("XDG_DATA_HOME");
    if (data && data[0] == '/') return std::string(data) + "/quillmark/C";
    const char* home = std::getenv("HOME");
    std::string dir = home && home[0] == '/' ? home : "";
    if (dir.empty()) {
        const struct passwd* pw = getpwuid(getuid());
        if (pw && pw->pw_dir && pw->pw_dir[0] == '/') dir = pw->pw_dir;
    }
    return dir.empty() ? std::string() : dir + "/.local/share/quillmark/C";
}

namespace {

// Whether this user can write the working directory of drive C: at `c`:
// C:\Corvane itself when it is there, else C: to make it in.
bool UserCanWorkOn(const std::string& c) {
    if (c.empty()) return false;
    const std::string work = c + (c.back() == '/' ? "" : "/") + "Corvane";
    std::error_code ec;
    if (std::filesystem::is_directory(work, ec)) return access(work.c_str(), W_OK | X_OK) == 0;
    return access(c.c_str(), W_OK | X_OK) == 0;
}

} // namespace

DesktopDrives UseDesktopDrives() {
    DesktopDrives result;
    Win32PassOverSystemDrivesFile(false);
    const Win32DriveSource source = Win32FindDriveTable();
    std::string serviceC; // why the system's table is passed over
    if (source == W32_DRIVES_SYSTEM_FILE) {
        // The system's table is for the scheduled service as much as for
        // the desktop: a C: the user cannot write is the service's, and a
        // window on it could neither log nor remember. Its error, though,
        // is the front end's to say, as any table's.
        Win32ResetDrives();
        if (!Win32DriveTableError().empty()) return result;
        serviceC = Win32HostPath("C:\\");
        if (UserCanWorkOn(serviceC)) return result;
        serviceC = serviceC.empty() ? std::string(" maps no C:")
                                    : " maps C: to " + serviceC + ", which you cannot write";
        Win32PassOverSystemDrivesFile(true);
    } else if (source != W32_DRIVES_DEFAULT) {
        return result;
    }
    const std::string dir = DesktopDriveDirectory();
    if (dir.empty()) {
        result.Error = "no home directory for drive C: (set HOME, or map the drives in "
                       "QUILLMARK_DRIVES or " +
                       Win32SystemDrivesFile() + ")";
        return result;
    }
    const std::filesystem::path work = std::filesystem::path(dir) / "Corvane";
    std::error_code ec;
    const bool there = std::filesystem::is_directory(work, ec);
    if (!there) {
        std::filesystem::create_directories(work, ec);
        if (ec) {
            result.Error = "cannot make " + work.string() + " for C:\\Corvane: " + ec.message();
            return result;
        }
    }
    // Short enough for the status bar: the home as "~".
    const std::string shown = DesktopShownPath(dir);
    if (!there) result.Note = "Made C:\\Corvane: drive C: is " + shown;
    // Passing over the system's table is said at every start, so that
    // nobody looks for the service's outputs in the user's C:.
    if (!serviceC.empty())
        result.Note = (there ? "Drive C: is " + shown : result.Note) +
                      ": the system's drive table " + Win32SystemDrivesFile() + serviceC;
    Win32SetDefaultDrives("C=" + dir);
    Win32ResetDrives();
    return result;
}
#endif
