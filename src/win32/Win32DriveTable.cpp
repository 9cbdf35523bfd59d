// The drive table as it is found and read: which source holds it
// (QUILLMARK_DRIVES, the user's drives file, the system's drives file, else
// the default table), how a drives file is read (a regular file that no
// other user can change, to a bound) and how its entries
// ("L=[type:]directory") are read and checked. Mapping the entries and
// translating paths on the drives is Win32Drives.cpp's.
#ifndef _WIN32
#include "win32/Win32DriveTable.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include "win32/Win32Trust.h"

namespace {

using win32::DriveIndexOf;
using win32::FoundTable;

// A drives file larger than this is no drive table (26 drives fit many times).
constexpr off_t kMaxDrivesFile = 64 * 1024;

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
    *index = letter.size() == 1 ? DriveIndexOf(letter[0]) : -1;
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

} // namespace

namespace win32 {

int DriveIndexOf(char letter) {
    unsigned char c = static_cast<unsigned char>(letter);
    if (!isalpha(c)) return -1;
    int index = toupper(c) - 'A';
    return index >= 0 && index < 26 ? index : -1;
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

FoundTable FindTable(const std::string& defaultTable, bool passOverSystemFile,
                     const std::string& givenFile) {
    FoundTable found;
    if (!givenFile.empty()) {
        if (!ReadDrivesFile(givenFile, W32_DRIVES_GIVEN_FILE, &found)) {
            found.source = W32_DRIVES_GIVEN_FILE;
            found.name = givenFile;
            struct stat st;
            found.error = givenFile + (lstat(givenFile.c_str(), &st) == 0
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
    if (!passOverSystemFile && ReadDrivesFile(SystemDrivesFile(), W32_DRIVES_SYSTEM_FILE, &found))
        return found;
    found = FoundTable();
    found.text = defaultTable;
    std::string shown = Trim(defaultTable);
    for (char& c : shown)
        if (c == '\n') c = ';';
    found.name = "default (" + shown + ")";
    return found;
}

std::string ReadEntries(const FoundTable& found, std::vector<DriveEntry>& entries) {
    if (!found.error.empty()) return found.error;
    // The environment's entries are separated by ";"; a file's (and the
    // default's) one a line, so that a directory's name may hold a ";".
    const bool lines = found.source != W32_DRIVES_ENVIRONMENT;
    const char separator = lines ? '\n' : ';';
    const char* separated = lines ? "one drive a line" : "drives are separated by \";\"";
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
        DriveEntry entry{};
        std::string error = ReadEntry(text, separated, &entry.index, &entry.kind, &entry.dir);
        if (error.empty() && seen[entry.index])
            error = "\"" + text + "\" maps drive " + static_cast<char>('A' + entry.index) +
                    " a second time";
        if (!error.empty()) {
            std::string tableError = found.name;
            if (found.source == W32_DRIVES_USER_FILE || found.source == W32_DRIVES_SYSTEM_FILE) {
                tableError += ':';
                tableError += std::to_string(line);
            }
            tableError += ": " + error;
            return tableError;
        }
        seen[entry.index] = true;
        entries.push_back(std::move(entry));
    }
    return std::string();
}

} // namespace win32
#endif
