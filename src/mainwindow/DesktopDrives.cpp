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

DesktopDrives UseDesktopDrives() {
    DesktopDrives result;
    if (Win32FindDriveTable() != W32_DRIVES_DEFAULT) return result;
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
        result.Note = "Made C:\\Corvane: drive C: is " + DesktopShownPath(dir);
    }
    Win32SetDefaultDrives("C=" + dir);
    Win32ResetDrives();
    return result;
}
#endif
