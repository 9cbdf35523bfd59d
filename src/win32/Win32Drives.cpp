// The drive table: which host directory each drive letter stands for, and the
// translation of Windows paths into host paths and back. The table is read
// from QUILLMARK_DRIVES on first use ("C=/;E=/srv/export;F=remote:/mnt/share",
// "C=/" when unset); one mutex guards it, since any thread may open files.
#ifndef _WIN32
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <vector>
#include "win32/Win32Internal.h"

namespace {

struct Drive {
    bool mapped = false;
    std::string hostDir; // absolute, without a trailing slash unless it is "/"
    Win32DriveKind kind = W32_DRIVE_FIXED;
};

std::mutex g_lock;
Drive g_drives[26];
bool g_loaded = false;

int IndexOf(char letter) {
    unsigned char c = static_cast<unsigned char>(letter);
    if (!isalpha(c)) return -1;
    int index = toupper(c) - 'A';
    return index >= 0 && index < 26 ? index : -1;
}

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

std::string Trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && isspace(static_cast<unsigned char>(s[b])))
        ++b;
    while (e > b && isspace(static_cast<unsigned char>(s[e - 1])))
        --e;
    return s.substr(b, e - b);
}

bool KindOf(const std::string& word, Win32DriveKind* kind) {
    std::string w;
    for (char c : word)
        w += static_cast<char>(tolower(static_cast<unsigned char>(c)));
    if (w == "fixed")
        *kind = W32_DRIVE_FIXED;
    else if (w == "remote")
        *kind = W32_DRIVE_REMOTE;
    else if (w == "removable")
        *kind = W32_DRIVE_REMOVABLE;
    else if (w == "cdrom")
        *kind = W32_DRIVE_CDROM;
    else
        return false;
    return true;
}

// Fills the table from the environment; the caller holds the lock. An entry
// that cannot be read is reported on the standard error stream and skipped,
// so that a typing error is seen rather than silently mapping nothing.
void LoadLocked() {
    for (Drive& d : g_drives)
        d = Drive();
    const char* env = getenv("QUILLMARK_DRIVES");
    std::string drives = env ? Trim(env) : std::string();
    if (drives.empty()) drives = "C=/";
    size_t start = 0;
    while (start <= drives.size()) {
        size_t end = drives.find(';', start);
        if (end == std::string::npos) end = drives.size();
        std::string entry = Trim(drives.substr(start, end - start));
        start = end + 1;
        if (entry.empty()) continue;
        size_t eq = entry.find('=');
        int index = eq == std::string::npos ? -1 : IndexOf(Trim(entry.substr(0, eq))[0]);
        if (index < 0 || Trim(entry.substr(0, eq)).size() != 1) {
            fprintf(stderr, "QUILLMARK_DRIVES: ignoring \"%s\" (expected L=dir)\n", entry.c_str());
            continue;
        }
        std::string dir = Trim(entry.substr(eq + 1));
        Win32DriveKind kind = W32_DRIVE_FIXED;
        size_t colon = dir.find(':');
        if (colon != std::string::npos && KindOf(dir.substr(0, colon), &kind))
            dir = Trim(dir.substr(colon + 1));
        if (dir.empty()) {
            fprintf(stderr, "QUILLMARK_DRIVES: ignoring \"%s\" (no directory)\n", entry.c_str());
            continue;
        }
        g_drives[index].mapped = true;
        g_drives[index].hostDir = CleanHostDir(dir);
        g_drives[index].kind = kind;
    }
    g_loaded = true;
}

void EnsureLoadedLocked() {
    if (!g_loaded) LoadLocked();
}

bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

} // namespace

void Win32MapDrive(char letter, const std::string& hostDir, Win32DriveKind kind) {
    int index = IndexOf(letter);
    if (index < 0) return;
    std::lock_guard<std::mutex> guard(g_lock);
    EnsureLoadedLocked();
    g_drives[index].mapped = true;
    g_drives[index].hostDir = CleanHostDir(hostDir);
    g_drives[index].kind = kind;
}

void Win32ClearDrives() {
    std::lock_guard<std::mutex> guard(g_lock);
    for (Drive& d : g_drives)
        d = Drive();
    g_loaded = true;
}

void Win32ResetDrives() {
    std::lock_guard<std::mutex> guard(g_lock);
    LoadLocked();
}

namespace {

// Translates the Windows path p[0..size) into `host`, whose storage is
// reused (paths are translated for every file a run opens); empty when the
// path names a drive that is not mapped.
void TranslateInto(const char* p, size_t size, std::string& host) {
    if (size < 2 || p[1] != ':' || IndexOf(p[0]) < 0) {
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
        const Drive& d = g_drives[IndexOf(p[0])];
        if (!d.mapped) {
            host.clear();
            return;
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
    for (int index = 0; index < 26; ++index) {
        const Drive& d = g_drives[index];
        if (!d.mapped) continue;
        const std::string& root = d.hostDir;
        bool inside = host == root || root == "/" ||
                      (host.size() > root.size() && host.compare(0, root.size(), root) == 0 &&
                       host[root.size()] == '/');
        if (inside && (best < 0 || root.size() > bestLength)) {
            best = index;
            bestLength = root.size();
        }
    }
    if (best < 0) return std::string();
    const std::string& root = g_drives[best].hostDir;
    std::string rest =
        host.size() > root.size() ? host.substr(root == "/" ? 1 : root.size() + 1) : std::string();
    std::string drive = std::string(1, static_cast<char>('A' + best)) + ":\\";
    for (char c : rest)
        drive += c == '/' ? '\\' : c;
    return drive;
}

namespace win32 {

bool DriveOf(char letter, std::string* hostDir, Win32DriveKind* kind) {
    int index = IndexOf(letter);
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
    return IndexOf(windowsPath[0]) < 0 ? 0 : windowsPath[0];
}

bool HostPathOf(LPCSTR windowsPath, std::string& hostPath) {
    if (!windowsPath) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    TranslateInto(windowsPath, std::strlen(windowsPath), hostPath);
    if (hostPath.empty()) {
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
