// File attributes and directories: GetFileAttributesA, CreateDirectoryA,
// RemoveDirectoryA. Attributes are derived from the host's file status: a
// name that starts with a dot is hidden, a file we cannot write is read-only.
#ifndef _WIN32
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include "win32/Win32Internal.h"

namespace win32 {

DWORD AttributesOf(int dirFd, const char* path, const struct stat& st, const char* name) {
    DWORD attributes = 0;
    if (S_ISDIR(st.st_mode)) {
        attributes = FILE_ATTRIBUTE_DIRECTORY;
    } else {
        attributes = FILE_ATTRIBUTE_ARCHIVE;
        // The owner's permission bits alone decide whether the owner may
        // write, so a file of ours with the owner's write bit needs no
        // question to the host; a listing asks this for every entry.
        static const uid_t user = getuid();
        const bool ownWritable = st.st_uid == user && (st.st_mode & S_IWUSR);
        if (!ownWritable && faccessat(dirFd, path, W_OK, 0) != 0 && errno == EACCES)
            attributes |= FILE_ATTRIBUTE_READONLY;
    }
    if (name && name[0] == '.' && !(name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
        attributes |= FILE_ATTRIBUTE_HIDDEN;
    return attributes;
}

} // namespace win32

DWORD WINAPI GetFileAttributesA(LPCSTR lpFileName) {
    std::string host;
    if (!win32::HostPathOf(lpFileName, host)) return INVALID_FILE_ATTRIBUTES;
    struct stat st;
    if (stat(host.c_str(), &st) != 0) {
        win32::FailErrno(errno, host);
        return INVALID_FILE_ATTRIBUTES;
    }
    std::string trimmed = host;
    while (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.pop_back();
    size_t slash = trimmed.rfind('/');
    std::string name = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
    return win32::AttributesOf(AT_FDCWD, host.c_str(), st, name.c_str());
}

BOOL WINAPI CreateDirectoryA(LPCSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes) {
    std::string host;
    if (!win32::HostPathOf(lpPathName, host)) return FALSE;
    if (mkdir(host.c_str(), 0777) != 0) {
        if (errno == EEXIST) return win32::Fail(ERROR_ALREADY_EXISTS);
        return win32::FailErrno(errno, host);
    }
    return TRUE;
}

BOOL WINAPI RemoveDirectoryA(LPCSTR lpPathName) {
    std::string host;
    if (!win32::HostPathOf(lpPathName, host)) return FALSE;
    if (rmdir(host.c_str()) != 0) {
        switch (errno) {
        case ENOTEMPTY:
        case EEXIST: // some hosts say so for a directory that still has entries
            return win32::Fail(ERROR_DIR_NOT_EMPTY);
        case ENOTDIR: {
            // A file named as the directory: Windows says the name is no directory.
            struct stat st;
            if (stat(host.c_str(), &st) == 0) return win32::Fail(ERROR_DIRECTORY);
            return win32::Fail(ERROR_PATH_NOT_FOUND);
        }
        default:
            return win32::FailErrno(errno, host);
        }
    }
    return TRUE;
}
#endif
