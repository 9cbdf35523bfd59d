// Profile (settings) files: [section] headers and key=value lines. Sections
// and keys match without regard to letter case and with surrounding blanks
// trimmed, as Windows reads them. A write rewrites the whole file through a
// temporary file and a rename, so a crash leaves the old file or the new one,
// never half of one; every other line of the file stays as it was.
#ifndef _WIN32
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include "win32/Win32Internal.h"

namespace {

// Writers in this process take turns, so that no update is lost between threads.
std::mutex g_writeLock;

std::string Trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t'))
        ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t'))
        --e;
    return s.substr(b, e - b);
}

bool SameName(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (tolower(static_cast<unsigned char>(a[i])) != tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// "[name]" (blanks allowed around and inside the brackets) gives the name.
bool SectionOf(const std::string& line, std::string* name) {
    std::string t = Trim(line);
    if (t.empty() || t[0] != '[') return false;
    size_t close = t.find(']');
    if (close == std::string::npos) return false;
    *name = Trim(t.substr(1, close - 1));
    return true;
}

// "key=value" gives both, trimmed; comment lines (";...") and lines without
// "=" carry no key.
bool EntryOf(const std::string& line, std::string* key, std::string* value) {
    std::string t = Trim(line);
    if (t.empty() || t[0] == ';' || t[0] == '[') return false;
    size_t eq = t.find('=');
    if (eq == std::string::npos) return false;
    *key = Trim(t.substr(0, eq));
    if (value) *value = Trim(t.substr(eq + 1));
    return true;
}

enum class ReadResult { OK, MISSING, FAILED };

// Reads the file's lines without their line ends (LF or CR LF). Only a
// regular file is read: a named pipe would block the open (and every read)
// until some other program wrote to it, and a device may never end. The open
// does not wait, and anything but a file is refused as the file calls refuse
// it (access denied).
// On a drive the file is name in the directory dirFd, opened without
// following a link (noFollow).
ReadResult ReadLines(int dirFd, const char* name, bool noFollow, std::vector<std::string>* lines,
                     int* err) {
    lines->clear();
    int fd = openat(dirFd, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK | (noFollow ? O_NOFOLLOW : 0));
    if (fd < 0) {
        *err = errno;
        return *err == ENOENT ? ReadResult::MISSING : ReadResult::FAILED;
    }
    struct stat st = {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        *err = EACCES;
        return ReadResult::FAILED;
    }
    std::string text;
    char chunk[4096];
    for (;;) {
        ssize_t n = read(fd, chunk, sizeof(chunk));
        if (n < 0) {
            if (errno == EINTR) continue;
            *err = errno;
            close(fd);
            return ReadResult::FAILED;
        }
        if (n == 0) break;
        text.append(chunk, static_cast<size_t>(n));
    }
    close(fd);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines->push_back(line);
        start = end + 1;
    }
    return ReadResult::OK;
}

// The lines of the first section called `section`: [begin, end) after its
// header line; false when there is none.
bool FindSection(const std::vector<std::string>& lines, const std::string& section, size_t* header,
                 size_t* end) {
    std::string name;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (!SectionOf(lines[i], &name) || !SameName(name, section)) continue;
        *header = i;
        size_t j = i + 1;
        while (j < lines.size() && !SectionOf(lines[j], &name))
            ++j;
        *end = j;
        return true;
    }
    return false;
}

// Copies a list of zero-ended names, closed by one more zero, as Windows
// does; a list that does not fit is cut and still closed by two zeros.
DWORD CopyList(const std::string& list, LPSTR out, DWORD size) {
    if (size == 0) return 0;
    if (size == 1) {
        out[0] = '\0';
        return 0;
    }
    if (list.size() + 1 <= size) {
        memcpy(out, list.data(), list.size());
        out[list.size()] = '\0';
        if (list.empty() && size > 1) out[1] = '\0';
        return static_cast<DWORD>(list.size());
    }
    memcpy(out, list.data(), size - 2);
    out[size - 2] = '\0';
    out[size - 1] = '\0';
    return size - 2;
}

DWORD CopyValue(const std::string& value, LPSTR out, DWORD size) {
    if (size == 0) return 0;
    size_t n = value.size() < size - 1 ? value.size() : size - 1;
    memcpy(out, value.data(), n);
    out[n] = '\0';
    return static_cast<DWORD>(n);
}

bool HasLineBreak(LPCSTR s) {
    return s && strpbrk(s, "\r\n") != nullptr;
}

// Writes the lines to a new file beside the target and renames it over the
// target. On failure the target is untouched and errno says why.
bool ReplaceFile(int dirFd, const std::string& target, const std::vector<std::string>& lines,
                 bool existed, mode_t mode) {
    std::string text;
    for (const std::string& line : lines)
        text += line + "\r\n";
    std::string temp;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        temp = target + ".tmp" + std::to_string(getpid()) + "-" + std::to_string(attempt);
        fd =
            openat(dirFd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd < 0 && errno != EEXIST) return false;
    }
    if (fd < 0) return false;
    // A replaced file keeps its permissions; a new one gets the usual ones.
    if (existed) fchmod(fd, mode & 07777);
    size_t done = 0;
    bool ok = true;
    while (ok && done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0)
            ok = false;
        else
            done += static_cast<size_t>(n);
    }
    if (ok && fsync(fd) != 0) ok = false;
    int err = errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok && renameat(dirFd, temp.c_str(), dirFd, target.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        unlinkat(dirFd, temp.c_str(), 0);
        errno = err;
    }
    return ok;
}

// Whether a write of these names and value could be read back as written.
// A line break inside a name or value would add lines of its own to the
// file (a value could plant a section or key that was never written), and
// "=" in a key or "]" in a section name would not read back the same; nor
// would a blank name, or a key line that starts with ";" (it reads back as a
// comment) or "[" (no entry at all).
bool WritableNames(LPCSTR section, LPCSTR key, LPCSTR value) {
    if (HasLineBreak(section) || HasLineBreak(key) || HasLineBreak(value) || strchr(section, ']') ||
        (key && strchr(key, '=')))
        return false;
    if (Trim(section).empty()) return false;
    if (!key) return true;
    const std::string keyName = Trim(key);
    return !keyName.empty() && keyName[0] != ';' && keyName[0] != '[';
}

// The file a write replaces (`target`, in the directory of `path`), whether
// it is there and its permissions (`st`). On a drive the file is replaced in
// its own directory and a link as the file is refused (681), never written
// through: false with the last error set. Elsewhere a link is followed to
// the file it names, so the link stays a link.
bool FindTarget(const win32::Resolved& path, std::string& target, struct stat& st, bool& existed) {
    target = path.name;
    existed = false;
    if (path.onDrive) {
        if (fstatat(path.dirFd, path.name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
            if (S_ISLNK(st.st_mode)) {
                win32::Fail(ERROR_STOPPED_ON_SYMLINK);
                return false;
            }
            existed = true;
        }
    } else if (lstat(path.host.c_str(), &st) == 0) {
        if (S_ISLNK(st.st_mode)) {
            char* real = realpath(path.host.c_str(), nullptr);
            if (real) {
                target = real;
                free(real);
            }
        }
        existed = stat(target.c_str(), &st) == 0;
    }
    return true;
}

// Removes every line of `keyName` in the section [header, end); false when
// there was none.
bool RemoveKey(std::vector<std::string>& lines, size_t header, size_t end,
               const std::string& keyName) {
    std::string key;
    bool removed = false;
    for (size_t i = end; i-- > header + 1;) {
        if (EntryOf(lines[i], &key, nullptr) && SameName(key, keyName)) {
            lines.erase(lines.begin() + static_cast<long>(i));
            removed = true;
        }
    }
    return removed;
}

// Sets the key's line to `entry` in the section [header, end): its first
// line replaced, or a new line after the section's last line that is not
// blank.
void SetKey(std::vector<std::string>& lines, size_t header, size_t end, const std::string& keyName,
            const std::string& entry) {
    std::string key;
    for (size_t i = header + 1; i < end; ++i) {
        if (EntryOf(lines[i], &key, nullptr) && SameName(key, keyName)) {
            lines[i] = entry;
            return;
        }
    }
    size_t at = end;
    while (at > header + 1 && Trim(lines[at - 1]).empty())
        --at;
    lines.insert(lines.begin() + static_cast<long>(at), entry);
}

// Applies a write to the file's lines: without a key the whole section
// goes, without a value the key goes, otherwise the key is set (its section
// made at the end when there is none). False when nothing changed.
bool EditLines(std::vector<std::string>& lines, const std::string& section, LPCSTR key,
               LPCSTR value) {
    size_t header = 0, end = 0;
    const bool found = FindSection(lines, section, &header, &end);
    if (!key) {
        if (!found) return false;
        lines.erase(lines.begin() + static_cast<long>(header),
                    lines.begin() + static_cast<long>(end));
        return true;
    }
    const std::string keyName = Trim(key);
    if (!value) return found && RemoveKey(lines, header, end, keyName);
    const std::string entry = keyName + "=" + value;
    if (!found) {
        lines.push_back("[" + section + "]");
        lines.push_back(entry);
    } else {
        SetKey(lines, header, end, keyName, entry);
    }
    return true;
}

} // namespace

DWORD WINAPI GetPrivateProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpDefault,
                                      LPSTR lpReturnedString, DWORD nSize, LPCSTR lpFileName) {
    if (!lpReturnedString || nSize == 0) return 0;
    // The default loses its trailing blanks, as Windows' does.
    std::string fallback = lpDefault ? lpDefault : "";
    while (!fallback.empty() && (fallback.back() == ' ' || fallback.back() == '\t'))
        fallback.pop_back();

    // A missing or unreadable file reads as an empty one; nothing is created.
    // On a drive a link as the file or on its way reads as none (681).
    win32::Resolved path;
    std::vector<std::string> lines;
    if (!lpFileName || !path.Translate(lpFileName) || !path.Parent()) {
        if (!lpFileName) SetLastError(ERROR_INVALID_PARAMETER);
        return lpAppName && lpKeyName ? CopyValue(fallback, lpReturnedString, nSize)
                                      : CopyList(std::string(), lpReturnedString, nSize);
    }
    int err = 0;
    if (ReadLines(path.dirFd, path.name, path.onDrive, &lines, &err) != ReadResult::OK) {
        SetLastError(path.ErrorOf(err));
        lines.clear();
    }

    std::string name, key, value;
    if (!lpAppName) {
        // Every section name, each ended by a zero.
        std::string list;
        for (const std::string& line : lines)
            if (SectionOf(line, &name)) list += name + '\0';
        return CopyList(list, lpReturnedString, nSize);
    }
    size_t header = 0, end = 0;
    bool found = FindSection(lines, Trim(lpAppName), &header, &end);
    if (!lpKeyName) {
        // Every key of the section, each ended by a zero.
        std::string list;
        for (size_t i = header + 1; found && i < end; ++i)
            if (EntryOf(lines[i], &key, nullptr)) list += key + '\0';
        return CopyList(list, lpReturnedString, nSize);
    }
    const std::string wanted = Trim(lpKeyName);
    for (size_t i = header + 1; found && i < end; ++i)
        if (EntryOf(lines[i], &key, &value) && SameName(key, wanted))
            return CopyValue(value, lpReturnedString, nSize);
    return CopyValue(fallback, lpReturnedString, nSize);
}

BOOL WINAPI WritePrivateProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpString,
                                       LPCSTR lpFileName) {
    // With everything null Windows flushes its cache; there is none here.
    if (!lpAppName && !lpKeyName && !lpString) return TRUE;
    if (!lpAppName || !lpFileName) return win32::Fail(ERROR_INVALID_PARAMETER);
    if (!WritableNames(lpAppName, lpKeyName, lpString)) return win32::Fail(ERROR_INVALID_PARAMETER);
    const std::string section = Trim(lpAppName);

    win32::Resolved path;
    if (!path.Translate(lpFileName) || !path.Parent()) return FALSE;
    std::lock_guard<std::mutex> guard(g_writeLock);

    std::string target;
    struct stat st = {};
    bool existed = false;
    if (!FindTarget(path, target, st, existed)) return FALSE;

    std::vector<std::string> lines;
    int err = 0;
    ReadResult read = ReadLines(path.dirFd, target.c_str(), path.onDrive, &lines, &err);
    if (read == ReadResult::FAILED) return path.Fail(err);

    if (!EditLines(lines, section, lpKeyName, lpString)) return TRUE;
    if (!ReplaceFile(path.dirFd, target, lines, existed, st.st_mode)) return path.Fail(errno);
    return TRUE;
}
#endif
