// The drive table: which host directory each drive letter stands for, and the
// translation of Windows paths into host paths and back. The table is read on
// first use from the first source that holds one: QUILLMARK_DRIVES
// ("C=/;E=/srv/export;F=remote:/mnt/share"), the user's drives file, the
// system's drives file (one entry a line), else the default table ("C=/", or
// what a front end sets); one mutex guards it, since any thread may open files.
#ifndef _WIN32
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <atomic>
#include <mutex>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include "win32/Win32Internal.h"
#include "win32/Win32Trust.h"

namespace win32 {
std::atomic<uint64_t> g_rootsChanged{0};
} // namespace win32

namespace {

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

// A drives file larger than this is no drive table (26 drives fit many times).
constexpr off_t kMaxDrivesFile = 64 * 1024;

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

// Reads one entry "L=[type:]dir" of QUILLMARK_DRIVES into index, kind and
// dir; otherwise returns why it cannot be read, naming the entry.
// separated says how entries of the source are told apart, for the messages.
std::string ReadEntry(const std::string& entry, const char* separated, int* index,
                      Win32DriveKind* kind, std::string* dir) {
    const std::string quoted = "\"" + entry + "\"";
    const size_t eq = entry.find('=');
    const std::string letter = eq == std::string::npos ? std::string() : Trim(entry.substr(0, eq));
    *index = letter.size() == 1 ? IndexOf(letter[0]) : -1;
    if (*index < 0) return quoted + " is not LETTER=[type:]directory (" + separated + ")";
    *dir = Trim(entry.substr(eq + 1));
    *kind = W32_DRIVE_FIXED;
    const size_t colon = dir->find(':');
    if (colon != std::string::npos && (*dir)[0] != '/') {
        const std::string type = Trim(dir->substr(0, colon));
        if (!KindOf(type, kind))
            return quoted + " has an unknown drive type \"" + type +
                   "\" (fixed, remote, removable or cdrom)";
        *dir = Trim(dir->substr(colon + 1));
    }
    if (dir->find('=') != std::string::npos)
        return quoted + " holds more than one drive (" + separated + ")";
    if (dir->empty()) return quoted + " names no directory";
    if ((*dir)[0] != '/') return quoted + " names a relative directory";
    struct stat st;
    if (stat(dir->c_str(), &st) != 0) return quoted + ": " + *dir + ": " + std::strerror(errno);
    if (!S_ISDIR(st.st_mode)) return quoted + ": " + *dir + " is not a directory";
    return std::string();
}

// One table as found: its source and its text (entries separated by ";" for
// the environment, one a line otherwise), or why its file cannot be read.
struct FoundTable {
    Win32DriveSource source = W32_DRIVES_DEFAULT;
    std::string name; // "QUILLMARK_DRIVES", the file's path, "default (...)"
    std::string text;
    std::string error; // the file exists but cannot be read
};

// True when text holds an entry: a line that is neither blank nor a comment.
bool HoldsEntry(const std::string& text) {
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = Trim(text.substr(start, end - start));
        if (!line.empty() && line[0] != '#') return true;
        start = end + 1;
    }
    return false;
}

// Reads the drives file at path into found. False when there is no such
// file, or it holds no entry (only comments, as the installed example): the
// next source is looked at then. A file that is there and cannot be read is
// found, with the reason, so that nothing runs on the table it would have
// been.
bool ReadDrivesFile(const std::string& path, Win32DriveSource source, FoundTable* found) {
    if (path.empty()) return false;
    // Anything under the name counts, a link that leads nowhere too: it is
    // said, not passed over.
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR)) return false;
    found->source = source;
    found->name = path;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        found->error = path + ": " + std::strerror(errno);
        return true;
    }
    // Whoever can change the table decides where every drive is: a table that
    // another user owns or can write (or could swap, through its directory)
    // is refused, not passed over for the next, so that the run never goes
    // on with drives the operator did not mean.
    std::string foreign;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        found->error = path + ": not a regular file";
    } else if (!(foreign = Win32ForeignControl(path)).empty() ||
               !(foreign = Win32ForeignControlOfOpen(fd)).empty()) {
        found->error =
            path + ": " + foreign + "; a drive table is read only when no other user can change it";
    } else if (st.st_size > kMaxDrivesFile) {
        found->error =
            path + ": too large for a drive table (" + std::to_string(st.st_size) + " bytes)";
    } else {
        char buffer[4096];
        for (;;) {
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                found->error = path + ": " + std::strerror(errno);
                break;
            }
            if (n == 0) break;
            found->text.append(buffer, static_cast<size_t>(n));
            if (found->text.size() > static_cast<size_t>(kMaxDrivesFile)) {
                found->error = path + ": too large for a drive table";
                break;
            }
        }
    }
    close(fd);
    if (!found->error.empty()) return true;
    if (!HoldsEntry(found->text)) {
        *found = FoundTable();
        return false;
    }
    return true;
}

std::string UserDrivesFile() {
    // As the XDG base directories say: a relative XDG_CONFIG_HOME is ignored.
    const char* config = getenv("XDG_CONFIG_HOME");
    if (config && config[0] == '/') return std::string(config) + "/quillmark/drives";
    const char* home = getenv("HOME");
    std::string dir = home && home[0] == '/' ? home : "";
    if (dir.empty()) {
        const struct passwd* pw = getpwuid(getuid());
        if (pw && pw->pw_dir && pw->pw_dir[0] == '/') dir = pw->pw_dir;
    }
    return dir.empty() ? std::string() : dir + "/.config/quillmark/drives";
}

std::string SystemDrivesFile() {
    // For the tests only: they cannot and must not write to /etc.
    const char* test = getenv("QUILLMARK_TEST_SYSTEM_DRIVES");
    return test && test[0] ? std::string(test) : std::string("/etc/quillmark/drives");
}

// The first source that holds a table; the caller holds the lock (for the
// default table).
FoundTable FindTableLocked() {
    FoundTable found;
    if (!g_givenFile.empty()) {
        if (!ReadDrivesFile(g_givenFile, W32_DRIVES_GIVEN_FILE, &found)) {
            found.source = W32_DRIVES_GIVEN_FILE;
            found.name = g_givenFile;
            struct stat st;
            found.error = g_givenFile + (lstat(g_givenFile.c_str(), &st) == 0
                                             ? ": holds no drive (only comments)"
                                             : ": " + std::string(std::strerror(ENOENT)));
        }
        return found;
    }
    const char* env = getenv("QUILLMARK_DRIVES");
    const std::string drives = env ? Trim(env) : std::string();
    if (!drives.empty()) {
        found.source = W32_DRIVES_ENVIRONMENT;
        found.name = "QUILLMARK_DRIVES";
        found.text = drives;
        return found;
    }
    if (ReadDrivesFile(UserDrivesFile(), W32_DRIVES_USER_FILE, &found)) return found;
    if (!g_passOverSystemFile && ReadDrivesFile(SystemDrivesFile(), W32_DRIVES_SYSTEM_FILE, &found))
        return found;
    found = FoundTable();
    found.text = g_defaultTable;
    std::string shown = Trim(g_defaultTable);
    for (char& c : shown)
        if (c == '\n') c = ';';
    found.name = "default (" + shown + ")";
    return found;
}

// Fills the table from the first source that holds one; the caller holds
// the lock. A table that cannot be read maps nothing at all, so that nothing
// runs on half of it, and Win32DriveTableError says where and which entry.
void LoadLocked() {
    UnmapAllLocked();
    g_tableError.clear();
    g_loaded = true;
    const FoundTable found = FindTableLocked();
    g_source = found.source;
    g_sourceText = found.name;
    if (!found.error.empty()) {
        g_tableError = found.error;
        return;
    }
    // The environment's entries are separated by ";"; a file's (and the
    // default's) one a line, so that a directory's name may hold a ";".
    const bool lines = found.source != W32_DRIVES_ENVIRONMENT;
    const char separator = lines ? '\n' : ';';
    const char* separated = lines ? "one drive a line" : "drives are separated by \";\"";
    struct Entry {
        int index;
        Win32DriveKind kind;
        std::string dir;
    };
    std::vector<Entry> entries;
    bool seen[26] = {};
    const std::string& drives = found.text;
    size_t start = 0;
    int line = 0;
    while (start <= drives.size()) {
        size_t end = drives.find(separator, start);
        if (end == std::string::npos) end = drives.size();
        std::string text = Trim(drives.substr(start, end - start));
        start = end + 1;
        ++line;
        if (text.empty() || (lines && text[0] == '#')) continue;
        Entry entry{};
        std::string error = ReadEntry(text, separated, &entry.index, &entry.kind, &entry.dir);
        if (error.empty() && seen[entry.index])
            error = "\"" + text + "\" maps drive " + static_cast<char>('A' + entry.index) +
                    " a second time";
        if (!error.empty()) {
            g_tableError = found.name;
            if (found.source == W32_DRIVES_USER_FILE || found.source == W32_DRIVES_SYSTEM_FILE) {
                g_tableError += ':';
                g_tableError += std::to_string(line);
            }
            g_tableError += ": " + error;
            return;
        }
        seen[entry.index] = true;
        entries.push_back(std::move(entry));
    }
    for (const Entry& entry : entries)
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
    int index = IndexOf(letter);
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

void Win32PassOverSystemDrivesFile(bool passOver) {
    std::lock_guard<std::mutex> guard(g_lock);
    g_passOverSystemFile = passOver;
}

std::string Win32UserDrivesFile() {
    return UserDrivesFile();
}

std::string Win32SystemDrivesFile() {
    return SystemDrivesFile();
}

Win32DriveSource Win32FindDriveTable() {
    std::lock_guard<std::mutex> guard(g_lock);
    return FindTableLocked().source;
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

void Win32ReadDrivesFrom(const std::string& path) {
    std::lock_guard<std::mutex> guard(g_lock);
    // Absolute, so that its directories are checked up to the root.
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(path.empty() ? "." : path, ec);
    g_givenFile = ec ? path : absolute.lexically_normal().string();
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
        Drive& d = g_drives[IndexOf(p[0])];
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
