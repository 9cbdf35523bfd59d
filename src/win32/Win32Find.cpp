// Directory listings: FindFirstFileA, FindNextFileA, FindClose. The last path
// component is the pattern, matched with Windows' wildcard rules and without
// regard to letter case; the entries come in the host's directory order, one
// host read per entry, so a long listing costs nothing up front.
#ifndef _WIN32
#include <cctype>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include "win32/Win32Internal.h"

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

// Reads entries until one matches and fills data from it; false at the end.
bool NextMatch(win32::FindState* find, WIN32_FIND_DATAA* data) {
    for (;;) {
        errno = 0;
        struct dirent* entry = readdir(find->dir);
        if (!entry) return false;
        const char* name = entry->d_name;
        if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) continue;
        if (!PatternMatches(find->pattern, name)) continue;
        std::string path =
            find->hostDir == "/" ? "/" + std::string(name) : find->hostDir + "/" + name;
        struct stat st;
        // A link that leads nowhere is still an entry; one that vanished since is not.
        if (stat(path.c_str(), &st) != 0 && lstat(path.c_str(), &st) != 0) continue;
        memset(data, 0, sizeof(*data));
        data->dwFileAttributes = win32::AttributesOf(path, st, name);
        data->ftCreationTime = win32::FileTimeOf(st.st_mtim);
        data->ftLastAccessTime = win32::FileTimeOf(st.st_atim);
        data->ftLastWriteTime = win32::FileTimeOf(st.st_mtim);
        if (!S_ISDIR(st.st_mode)) {
            uint64_t size = static_cast<uint64_t>(st.st_size);
            data->nFileSizeHigh = static_cast<DWORD>(size >> 32);
            data->nFileSizeLow = static_cast<DWORD>(size & 0xFFFFFFFFu);
        }
        // Host names are at most 255 bytes, so they fit; the copy stays bounded anyway.
        strncpy(data->cFileName, name, sizeof(data->cFileName) - 1);
        return true;
    }
}

void CloseFind(win32::FindState* find) {
    if (find->dir) closedir(find->dir);
    delete find;
}

} // namespace

HANDLE WINAPI FindFirstFileA(LPCSTR lpFileName, LPWIN32_FIND_DATAA lpFindFileData) {
    if (!lpFileName || !lpFindFileData) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    // Split "dir\pattern"; "X:pattern" lists the drive root, a bare pattern
    // the current directory.
    std::string path = lpFileName;
    size_t sep = path.find_last_of("\\/");
    std::string dir, pattern;
    if (sep != std::string::npos) {
        dir = path.substr(0, sep + 1);
        pattern = path.substr(sep + 1);
    } else if (win32::DriveLetterOf(lpFileName)) {
        dir = path.substr(0, 2) + "\\";
        pattern = path.substr(2);
    } else {
        dir = ".";
        pattern = path;
    }
    std::string hostDir;
    if (!win32::HostPathOf(dir.c_str(), hostDir)) return INVALID_HANDLE_VALUE;
    while (hostDir.size() > 1 && hostDir.back() == '/')
        hostDir.pop_back();

    DIR* d = opendir(hostDir.c_str());
    if (!d) {
        int err = errno;
        struct stat st;
        if (err == ENOTDIR && stat(hostDir.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
            SetLastError(ERROR_DIRECTORY); // a file named as the directory
        else if (err == ENOENT || err == ENOTDIR)
            SetLastError(ERROR_PATH_NOT_FOUND); // the directory itself is missing
        else
            SetLastError(win32::ErrorFromErrno(err, hostDir));
        return INVALID_HANDLE_VALUE;
    }
    auto* find = new win32::FindState;
    find->dir = d;
    find->hostDir = hostDir;
    find->pattern = pattern;
    errno = 0;
    if (pattern.empty() || !NextMatch(find, lpFindFileData)) {
        int err = errno;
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

BOOL WINAPI FindNextFileA(HANDLE hFindFile, LPWIN32_FIND_DATAA lpFindFileData) {
    win32::FindState* find = win32::FindOf(hFindFile);
    if (!find) return FALSE;
    if (!lpFindFileData) return win32::Fail(ERROR_INVALID_PARAMETER);
    if (find->ended) return win32::Fail(ERROR_NO_MORE_FILES);
    if (!NextMatch(find, lpFindFileData)) {
        int err = errno;
        if (err) return win32::Fail(win32::ErrorFromErrno(err, find->hostDir));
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
