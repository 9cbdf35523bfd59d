// The drive table: which host directory each drive letter stands for, and the
// translation of Windows paths into host paths and back. The table is read on
// first use from the first source that holds one: QUILLMARK_DRIVES
// ("C=/;E=/srv/export;F=remote:/mnt/share"), the user's drives file, the
// system's drives file (one entry a line), else the default table ("C=/", or
// what a front end sets), found and read in Win32DriveTable.cpp; one mutex
// guards it, since any thread may open files.
#ifndef _WIN32
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <atomic>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include "win32/Win32DriveTable.h"
#include "win32/Win32Internal.h"

namespace win32 {
std::atomic<uint64_t> g_rootsChanged{0};
} // namespace win32

namespace {

using win32::DriveIndexOf;

// A drive's root is resolved (a link standing for the root is followed
// once, here) and opened when it is mapped; every path on the drive is then
// looked up below that descriptor. A root that is not there yet is looked
// for again at its first use.
struct Drive {
    bool mapped = false;
    std::string hostDir; // resolved, absolute, without a trailing slash unless it is "/"
    std::string given;   // as mapped (absolute and clean), for host paths written through a link
    Win32DriveKind kind = W32_DRIVE_FIXED;
    int rootFd = -1;
};

std::mutex g_lock;
Drive g_drives[26];
bool g_loaded = false;
std::string g_tableError; // why the table could not be read; "" when it could
Win32DriveSource g_source = W32_DRIVES_DEFAULT;
std::string g_sourceText = "default (C=/)";
std::string g_defaultTable = "C=/"; // one entry a line
bool g_passOverSystemFile = false;  // the desktop program's choice (Win32PassOverSystemDrivesFile)
std::string g_givenFile;            // the one file to read (Win32ReadDrivesFrom); "" : none

// Absolute and lexically clean, so that prefixes compare component by component.
std::string CleanHostDir(const std::string& dir) {
    std::error_code ec;
    std::filesystem::path p = std::filesystem::absolute(dir, ec);
    if (ec) p = dir;
    std::string s = p.lexically_normal().string();
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    return s;
}

void UnmapLocked(Drive& d) {
    if (d.rootFd >= 0) {
        close(d.rootFd);
        win32::g_rootsChanged.fetch_add(1);
    }
    d = Drive();
}

void UnmapAllLocked() {
    for (Drive& d : g_drives)
        UnmapLocked(d);
}

// Resolves and opens the root of d; the caller holds the lock. When the
// directory is not there the root stays unopened, to be tried again.
void OpenRootLocked(Drive& d) {
    if (d.rootFd >= 0) return;
    char* real = realpath(d.given.c_str(), nullptr);
    if (!real) return;
    d.hostDir = real;
    free(real);
    d.rootFd = open(d.hostDir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

void MapLocked(int index, const std::string& dir, Win32DriveKind kind) {
    Drive& d = g_drives[index];
    UnmapLocked(d);
    d.mapped = true;
    d.given = CleanHostDir(dir);
    d.hostDir = d.given;
    d.kind = kind;
    OpenRootLocked(d);
}

// Fills the table from the first source that holds one; the caller holds
// the lock. A table that cannot be read maps nothing at all, so that nothing
// runs on half of it, and Win32DriveTableError says where and which entry.
void LoadLocked() {
    UnmapAllLocked();
    g_tableError.clear();
    g_loaded = true;
    const win32::FoundTable found =
        win32::FindTable(g_defaultTable, g_passOverSystemFile, g_givenFile);
    g_source = found.source;
    g_sourceText = found.name;
    std::vector<win32::DriveEntry> entries;
    g_tableError = win32::ReadEntries(found, entries);
    if (!g_tableError.empty()) return;
    for (const win32::DriveEntry& entry : entries)
        MapLocked(entry.index, entry.dir, entry.kind);
}

void EnsureLoadedLocked() {
    if (!g_loaded) LoadLocked();
}

bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

} // namespace

void Win32MapDrive(char letter, const std::string& hostDir, Win32DriveKind kind) {
    int index = DriveIndexOf(letter);
    if (index < 0) return;
    std::lock_guard<std::mutex> guard(g_lock);
    EnsureLoadedLocked();
    MapLocked(index, hostDir, kind);
    g_source = W32_DRIVES_PROGRAM;
    g_sourceText = "mapped by the program";
}

void Win32ClearDrives() {
    std::lock_guard<std::mutex> guard(g_lock);
    UnmapAllLocked();
    g_tableError.clear();
    g_loaded = true;
    g_source = W32_DRIVES_PROGRAM;
    g_sourceText = "mapped by the program";
}

Win32DriveSource Win32DriveTableSource() {
    std::lock_guard<std::mutex> guard(g_lock);
    EnsureLoadedLocked();
    return g_source;
}

std::string Win32DriveTableSourceText() {
    std::lock_guard<std::mutex> guard(g_lock);
    EnsureLoadedLocked();
    return g_sourceText;
}

void Win32SetDefaultDrives(const std::string& table) {
    std::lock_guard<std::mutex> guard(g_lock);
    g_defaultTable = table;
}

void Win32ReadDrivesFrom(const std::string& path) {
    std::lock_guard<std::mutex> guard(g_lock);
    // Absolute, so that its directories are checked up to the root.
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(path.empty() ? "." : path, ec);
    g_givenFile = ec ? path : absolute.lexically_normal().string();
    LoadLocked();
}

void Win32PassOverSystemDrivesFile(bool passOver) {
    std::lock_guard<std::mutex> guard(g_lock);
    g_passOverSystemFile = passOver;
}

std::string Win32UserDrivesFile() {
    return win32::UserDrivesFile();
}

std::string Win32SystemDrivesFile() {
    return win32::SystemDrivesFile();
}

Win32DriveSource Win32FindDriveTable() {
    std::lock_guard<std::mutex> guard(g_lock);
    return win32::FindTable(g_defaultTable, g_passOverSystemFile, g_givenFile).source;
}

std::string Win32DriveTableError() {
    std::lock_guard<std::mutex> guard(g_lock);
    EnsureLoadedLocked();
    return g_tableError;
}

void Win32ResetDrives() {
    std::lock_guard<std::mutex> guard(g_lock);
    LoadLocked();
}

namespace {

// Translates the Windows path p[0..size) into `host`, whose storage is
// reused (paths are translated for every file a run opens); empty when the
// path names a drive that is not mapped. For a drive path, *rootFd is the
// drive's open root (-1 when it cannot be opened) and *relStart where the
// part below the root starts in host; for any other path *rootFd is
// AT_FDCWD.
void TranslateInto(const char* p, size_t size, std::string& host, int* rootFd = nullptr,
                   size_t* relStart = nullptr) {
    if (rootFd) *rootFd = AT_FDCWD;
    if (size < 2 || p[1] != ':' || DriveIndexOf(p[0]) < 0) {
        // No drive: relative to the current directory (or an absolute host
        // path); either slash separates.
        host.assign(p, size);
        for (char& c : host)
            if (c == '\\') c = '/';
        return;
    }
    {
        std::lock_guard<std::mutex> guard(g_lock);
        EnsureLoadedLocked();
        Drive& d = g_drives[DriveIndexOf(p[0])];
        if (!d.mapped) {
            host.clear();
            return;
        }
        if (rootFd) {
            OpenRootLocked(d);
            *rootFd = d.rootFd;
        }
        host = d.hostDir;
    }
    // Below the drive letter the path is taken apart and "." and ".." are
    // resolved by name, stopping at the drive root as Windows does, so that
    // no path on a drive reaches outside the directory the drive stands for.
    // The parts are appended in place; ".." cuts back to the previous one.
    const bool slashRoot = host == "/";
    if (slashRoot) host.clear();
    const size_t rootLength = host.size();
    if (relStart) *relStart = rootLength + 1;
    host.reserve(rootLength + size + 1);
    size_t i = 2;
    while (i < size) {
        while (i < size && IsSeparator(p[i]))
            ++i;
        size_t j = i;
        while (j < size && !IsSeparator(p[j]))
            ++j;
        const size_t length = j - i;
        if (length == 2 && p[i] == '.' && p[i + 1] == '.') {
            if (host.size() > rootLength) host.resize(host.rfind('/'));
        } else if (length > 0 && !(length == 1 && p[i] == '.')) {
            host += '/';
            host.append(p + i, length);
        }
        i = j;
    }
    if (host.size() == rootLength) {
        // The drive's root itself. (Assigned as a character: g++ 12 takes the
        // assignment of a one-character literal for an overlapping copy.)
        if (slashRoot) host.assign(1, '/');
        if (relStart) *relStart = host.size();
        return;
    }
    // A trailing separator still asks for a directory ("C:\x.txt\" is no file).
    if (IsSeparator(p[size - 1])) host += "/";
}

} // namespace

std::string Win32HostPath(const std::string& windowsPath) {
    std::string host;
    TranslateInto(windowsPath.data(), windowsPath.size(), host);
    return host;
}

std::string Win32DrivePath(const std::string& hostPath) {
    if (hostPath.empty()) return std::string();
    std::string host = CleanHostDir(hostPath);
    std::lock_guard<std::mutex> guard(g_lock);
    EnsureLoadedLocked();
    int best = -1;
    size_t bestLength = 0;
    const std::string* bestRoot = nullptr;
    for (int index = 0; index < 26; ++index) {
        const Drive& d = g_drives[index];
        if (!d.mapped) continue;
        // The root as mapped, or as resolved when a link stands for it.
        for (const std::string* root : {&d.hostDir, &d.given}) {
            bool inside = host == *root || *root == "/" ||
                          (host.size() > root->size() &&
                           host.compare(0, root->size(), *root) == 0 && host[root->size()] == '/');
            if (inside && (best < 0 || root->size() > bestLength)) {
                best = index;
                bestLength = root->size();
                bestRoot = root;
            }
        }
    }
    if (best < 0) return std::string();
    const std::string& root = *bestRoot;
    std::string rest =
        host.size() > root.size() ? host.substr(root == "/" ? 1 : root.size() + 1) : std::string();
    std::string drive = std::string(1, static_cast<char>('A' + best)) + ":\\";
    for (char c : rest)
        drive += c == '/' ? '\\' : c;
    return drive;
}

namespace win32 {

int FreshRoot(int rootFd) {
    if (rootFd < 0) return -1;
    std::lock_guard<std::mutex> guard(g_lock);
    for (Drive& d : g_drives) {
        if (!d.mapped || d.rootFd != rootFd) continue;
        // A root that was removed (a share unmounted and mounted again, a
        // directory made anew) is opened again by its name.
        struct stat st;
        if (fstat(d.rootFd, &st) == 0 && st.st_nlink > 0) return -1;
        close(d.rootFd);
        d.rootFd = -1;
        g_rootsChanged.fetch_add(1);
        OpenRootLocked(d);
        return d.rootFd;
    }
    return -1;
}

bool DriveOf(char letter, std::string* hostDir, Win32DriveKind* kind) {
    int index = DriveIndexOf(letter);
    if (index < 0) return false;
    std::lock_guard<std::mutex> guard(g_lock);
    EnsureLoadedLocked();
    if (!g_drives[index].mapped) return false;
    if (hostDir) *hostDir = g_drives[index].hostDir;
    if (kind) *kind = g_drives[index].kind;
    return true;
}

DWORD DriveMask() {
    std::lock_guard<std::mutex> guard(g_lock);
    EnsureLoadedLocked();
    DWORD mask = 0;
    for (int index = 0; index < 26; ++index)
        if (g_drives[index].mapped) mask |= 1u << index;
    return mask;
}

char DriveLetterOf(const char* windowsPath) {
    if (!windowsPath || !windowsPath[0] || windowsPath[1] != ':') return 0;
    return DriveIndexOf(windowsPath[0]) < 0 ? 0 : windowsPath[0];
}

bool HostPathOf(LPCSTR windowsPath, std::string& hostPath, int* rootFd, size_t* relStart) {
    if (!windowsPath) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    TranslateInto(windowsPath, std::strlen(windowsPath), hostPath, rootFd, relStart);
    if (hostPath.empty() || (rootFd && *rootFd == -1)) {
        // An unmapped drive, or an empty path: Windows says path not found.
        SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }
    return true;
}

} // namespace win32
#else
// On Windows the drives are the system's own and paths need no translation;
// a relative input path becomes a full one, as a mapped host path would.
#include "win32/Win32Drives.h"
#include <windows.h>

std::string Win32HostPath(const std::string& windowsPath) {
    return windowsPath;
}

std::string Win32DrivePath(const std::string& hostPath) {
    if (hostPath.empty()) return std::string();
    char full[MAX_PATH];
    DWORD n = GetFullPathNameA(hostPath.c_str(), sizeof full, full, nullptr);
    if (n == 0 || n >= sizeof full) return std::string();
    return std::string(full, n);
}
#endif
