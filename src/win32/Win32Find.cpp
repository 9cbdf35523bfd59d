// Directory listings: FindFirstFileA, FindNextFileA, FindClose. The last path
// component is the pattern, matched with Windows' wildcard rules and without
// regard to letter case. The entries come as an NTFS volume lists them: "."
// and ".." first in every directory but a drive root, then the names in the
// order of their upper-case forms (ties by the names themselves).
#ifndef _WIN32
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include "win32/Win32Internal.h"
#include "win32/Win32Listing.h"

namespace {

// '*' matches any run of characters and '?' exactly one.
bool Matches(const char* pattern, const char* name) {
    const char* starPattern = nullptr;
    const char* starName = nullptr;
    while (*name) {
        if (*pattern == '*') {
            starPattern = ++pattern;
            starName = name;
        } else if (*pattern == '?' || tolower(static_cast<unsigned char>(*pattern)) ==
                                          tolower(static_cast<unsigned char>(*name))) {
            ++pattern;
            ++name;
        } else if (starPattern) {
            pattern = starPattern;
            name = ++starName;
        } else {
            return false;
        }
    }
    while (*pattern == '*')
        ++pattern;
    return *pattern == '\0';
}

// Windows lets a final ".*" match an empty extension too: "*.*" matches every
// name, "report.*" matches "report" as well as "report.md".
bool PatternMatches(const std::string& pattern, const char* name) {
    if (Matches(pattern.c_str(), name)) return true;
    size_t n = pattern.size();
    if (n >= 2 && pattern.compare(n - 2, 2, ".*") == 0)
        return Matches(pattern.substr(0, n - 2).c_str(), name);
    return false;
}

// NTFS keeps a directory's names sorted by their upper-case forms: "." and
// ".." first (they are not stored names), then by the upper-case form, byte
// by byte, a shorter form before a longer one it begins, and equal forms by
// the names themselves. Each name's form is made once, not at every
// comparison: a volume lists up to half a million names.
// Each name's kind in `types` goes with it.
void SortAsListed(std::vector<std::string>& names, std::vector<unsigned char>& types) {
    struct Key {
        int Dots; // 1 for ".", 2 for "..", 3 for a stored name
        std::string Upper;
        std::string* Name;
        unsigned char Type;
    };
    std::vector<Key> keys;
    keys.reserve(names.size());
    for (size_t n = 0; n < names.size(); ++n) {
        std::string& name = names[n];
        std::string upper(name.size(), '\0');
        for (size_t i = 0; i < name.size(); ++i)
            upper[i] = static_cast<char>(toupper(static_cast<unsigned char>(name[i])));
        keys.push_back(Key{name == "."    ? 1
                           : name == ".." ? 2
                                          : 3,
                           std::move(upper), &name,
                           n < types.size() ? types[n] : static_cast<unsigned char>(DT_UNKNOWN)});
    }
    // std::string compares its bytes as unsigned char, as the forms are compared.
    std::stable_sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
        if (a.Dots != b.Dots) return a.Dots < b.Dots;
        if (a.Dots != 3) return false;
        const int byForm = a.Upper.compare(b.Upper);
        if (byForm != 0) return byForm < 0;
        return *a.Name < *b.Name;
    });
    std::vector<std::string> sorted;
    sorted.reserve(names.size());
    std::vector<unsigned char> sortedTypes;
    sortedTypes.reserve(names.size());
    for (Key& key : keys) {
        sorted.push_back(std::move(*key.Name));
        sortedTypes.push_back(key.Type);
    }
    names = std::move(sorted);
    types = std::move(sortedTypes);
}

// Reads every matching name of the directory; false (errno set) when the
// host read fails.
bool ReadNames(DIR* dir, const std::string& pattern, bool driveRoot,
               std::vector<std::string>* names, std::vector<unsigned char>* types) {
    for (;;) {
        errno = 0;
        struct dirent* entry = readdir(dir);
        if (!entry) return errno == 0;
        const char* name = entry->d_name;
        bool dots = strcmp(name, ".") == 0 || strcmp(name, "..") == 0;
        if (dots && driveRoot) continue;
        if (PatternMatches(pattern, name)) {
            names->push_back(name);
            types->push_back(entry->d_type);
        }
    }
}

// Fills data from the next listed name that still exists; false at the end.
bool NextEntry(win32::FindState* find, WIN32_FIND_DATAA* data) {
    while (find->next < find->names.size()) {
        const size_t at = find->next++;
        const std::string& name = find->names[at];
        const unsigned char type =
            at < find->types.size() ? find->types[at] : static_cast<unsigned char>(DT_UNKNOWN);
        // The listing told a file or a directory on a drive: taken as told
        // when only kinds are asked for (a link, or a kind it did not tell,
        // is looked at as below).
        if (find->kindsOnly && find->noFollow && (type == DT_REG || type == DT_DIR) &&
            name != "." && name != "..") {
            memset(data, 0, sizeof(*data));
            data->dwFileAttributes =
                type == DT_DIR ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
            strncpy(data->cFileName, name.c_str(), sizeof(data->cFileName) - 1);
            return true;
        }
        struct stat st;
        // On a drive an entry is looked at as it is: a link is listed as a
        // link (a reparse point of size 0), and the file calls refuse it.
        // Elsewhere a link that leads nowhere is still an entry; one that
        // vanished since is not.
        if (find->noFollow ? fstatat(find->dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0
                           : (fstatat(find->dirFd, name.c_str(), &st, 0) != 0 &&
                              fstatat(find->dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0))
            continue;
        memset(data, 0, sizeof(*data));
        bool dots = name == "." || name == "..";
        const bool link = find->noFollow && S_ISLNK(st.st_mode);
        data->dwFileAttributes =
            dots   ? FILE_ATTRIBUTE_DIRECTORY
            : link ? win32::LinkAttributes(find->dirFd, name.c_str())
                   : win32::AttributesOf(find->dirFd, name.c_str(), st, name.c_str());
        data->ftCreationTime = win32::FileTimeOf(st.st_mtim);
        data->ftLastAccessTime = win32::FileTimeOf(st.st_atim);
        data->ftLastWriteTime = win32::FileTimeOf(st.st_mtim);
        if (!S_ISDIR(st.st_mode) && !link) {
            uint64_t size = static_cast<uint64_t>(st.st_size);
            data->nFileSizeHigh = static_cast<DWORD>(size >> 32);
            data->nFileSizeLow = static_cast<DWORD>(size & 0xFFFFFFFFu);
        }
        // Host names are at most 255 bytes, so they fit; the copy stays bounded anyway.
        strncpy(data->cFileName, name.c_str(), sizeof(data->cFileName) - 1);
        return true;
    }
    return false;
}

void CloseFind(win32::FindState* find) {
    if (find->dirFd >= 0) close(find->dirFd);
    delete find;
}

// Splits "dir\pattern" into the directory (with its separator) and the
// pattern; "X:pattern" lists the drive root, a bare pattern the current
// directory.
void SplitPattern(const char* fileName, std::string& dir, std::string& pattern) {
    const std::string given = fileName;
    const size_t sep = given.find_last_of("\\/");
    if (sep != std::string::npos) {
        dir = given.substr(0, sep + 1);
        pattern = given.substr(sep + 1);
    } else if (win32::DriveLetterOf(fileName)) {
        dir = given.substr(0, 2) + "\\";
        pattern = given.substr(2);
    } else {
        // A character, not a one-character literal: g++ 12 takes the
        // latter's assignment for an overlapping copy.
        dir.assign(1, '.');
        pattern = given;
    }
}

// Sets the last error of a directory that could not be opened for listing
// (`err`): a directory on the way missing or a link, a file named as the
// directory, the directory itself missing, or the host's reason.
void SetListError(win32::Resolved& path, const std::string& hostDir, int err) {
    struct stat st;
    // A directory on the way missing, or a link: Parent's last error says which.
    if (path.onDrive && !path.Parent()) return;
    if (path.onDrive && (err == ELOOP || path.IsLink()))
        SetLastError(ERROR_STOPPED_ON_SYMLINK);
    else if (err == ENOTDIR && stat(hostDir.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
        SetLastError(ERROR_DIRECTORY); // a file named as the directory
    else if (err == ENOENT || err == ENOTDIR)
        SetLastError(ERROR_PATH_NOT_FOUND); // the directory itself is missing
    else
        SetLastError(win32::ErrorFromErrno(err, hostDir));
}

} // namespace

namespace {

HANDLE FindFirst(LPCSTR lpFileName, LPWIN32_FIND_DATAA lpFindFileData, bool kindsOnly) {
    if (!lpFileName || !lpFindFileData) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    std::string dir, pattern;
    SplitPattern(lpFileName, dir, pattern);
    // On a drive the directory is opened below the drive's root through no
    // link: a link as the directory or on its way fails (681).
    win32::Resolved path;
    if (!path.Translate(dir.c_str())) return INVALID_HANDLE_VALUE;
    std::string hostDir = path.host;
    while (hostDir.size() > 1 && hostDir.back() == '/')
        hostDir.pop_back();

    const int opened = path.onDrive ? path.OpenSelf(O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                                    : open(hostDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* d = opened >= 0 ? fdopendir(opened) : nullptr;
    if (!d) {
        const int err = errno;
        if (opened >= 0) close(opened);
        SetListError(path, hostDir, err);
        return INVALID_HANDLE_VALUE;
    }
    // A drive root has no "." and ".." entries.
    bool driveRoot = path.IsRoot();
    if (!path.onDrive) {
        std::string drivePath = Win32DrivePath(hostDir);
        driveRoot = drivePath.size() == 3 && drivePath[1] == ':';
    }
    auto* find = new win32::FindState;
    find->noFollow = path.onDrive;
    find->kindsOnly = kindsOnly;
    bool read = pattern.empty() || ReadNames(d, pattern, driveRoot, &find->names, &find->types);
    int err = read ? 0 : errno;
    // The directory stays open for the entries' lookups until the search closes.
    find->dirFd = fcntl(dirfd(d), F_DUPFD_CLOEXEC, 0);
    if (find->dirFd < 0 && read) {
        read = false;
        err = errno;
    }
    closedir(d);
    SortAsListed(find->names, find->types);
    if (!read || !NextEntry(find, lpFindFileData)) {
        CloseFind(find);
        SetLastError(err ? win32::ErrorFromErrno(err, hostDir) : ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    HANDLE h = win32::AddFindHandle(find);
    if (!h) {
        CloseFind(find);
        return INVALID_HANDLE_VALUE;
    }
    return h;
}

} // namespace

HANDLE WINAPI FindFirstFileA(LPCSTR lpFileName, LPWIN32_FIND_DATAA lpFindFileData) {
    return FindFirst(lpFileName, lpFindFileData, false);
}

HANDLE Win32FindFirstKinds(LPCSTR lpFileName, LPWIN32_FIND_DATAA lpFindFileData) {
    return FindFirst(lpFileName, lpFindFileData, true);
}

BOOL WINAPI FindNextFileA(HANDLE hFindFile, LPWIN32_FIND_DATAA lpFindFileData) {
    win32::FindState* find = win32::FindOf(hFindFile);
    if (!find) return FALSE;
    if (!lpFindFileData) return win32::Fail(ERROR_INVALID_PARAMETER);
    if (find->ended) return win32::Fail(ERROR_NO_MORE_FILES);
    if (!NextEntry(find, lpFindFileData)) {
        find->ended = true;
        return win32::Fail(ERROR_NO_MORE_FILES);
    }
    return TRUE;
}

BOOL WINAPI FindClose(HANDLE hFindFile) {
    win32::FindState* find = win32::RemoveFindHandle(hFindFile);
    if (!find) return FALSE;
    CloseFind(find);
    return TRUE;
}
#endif
