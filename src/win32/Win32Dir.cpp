// File attributes and directories: GetFileAttributesA, CreateDirectoryA,
// RemoveDirectoryA. Attributes are derived from the host's file status: a
// name that starts with a dot is hidden, a file we cannot write is read-only.
#ifndef _WIN32
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include "win32/Win32Internal.h"
#include "win32/Win32Names.h"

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

namespace win32 {

DWORD LinkAttributes(int dirFd, const char* name) {
    // A link reports what Windows reports of one: a reparse point, and a
    // directory when it stands for one. A link that leads nowhere is still there.
    struct stat target;
    DWORD attributes = FILE_ATTRIBUTE_REPARSE_POINT;
    if (fstatat(dirFd, name, &target, 0) == 0 && S_ISDIR(target.st_mode))
        attributes |= FILE_ATTRIBUTE_DIRECTORY;
    if (name[0] == '.' && !(name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
        attributes |= FILE_ATTRIBUTE_HIDDEN;
    return attributes;
}

} // namespace win32

// On a drive a link as the last component is not followed.
DWORD WINAPI GetFileAttributesA(LPCSTR lpFileName) {
    win32::Resolved path;
    if (!path.Translate(lpFileName) || !path.Parent()) return INVALID_FILE_ATTRIBUTES;
    struct stat st;
    if (fstatat(path.dirFd, path.name, &st, path.onDrive ? AT_SYMLINK_NOFOLLOW : 0) != 0) {
        path.Fail(errno);
        return INVALID_FILE_ATTRIBUTES;
    }
    if (S_ISLNK(st.st_mode)) return win32::LinkAttributes(path.dirFd, path.name);
    if (path.trailing && !S_ISDIR(st.st_mode)) {
        // "C:\x.txt\" asks for a directory.
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_FILE_ATTRIBUTES;
    }
    if (path.onDrive) return win32::AttributesOf(path.dirFd, path.name, st, path.name);
    std::string trimmed = path.host;
    while (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.pop_back();
    size_t slash = trimmed.rfind('/');
    std::string name = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
    return win32::AttributesOf(AT_FDCWD, path.host.c_str(), st, name.c_str());
}

// A name Windows refuses is refused (123) before anything is looked up.
BOOL WINAPI CreateDirectoryA(LPCSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes) {
    win32::Resolved path;
    if (!path.Translate(lpPathName) || !Win32CheckNewName(lpPathName) || !path.Parent())
        return FALSE;
    if (mkdirat(path.dirFd, path.name, 0777) != 0) {
        const int err = errno;
        if (err == EEXIST && !path.IsLink()) return win32::Fail(ERROR_ALREADY_EXISTS);
        return path.Fail(err);
    }
    return TRUE;
}

BOOL WINAPI RemoveDirectoryA(LPCSTR lpPathName) {
    win32::Resolved path;
    if (!path.Translate(lpPathName) || !path.Parent()) return FALSE;
    if (unlinkat(path.dirFd, path.name, AT_REMOVEDIR) != 0) {
        const int err = errno;
        if (path.IsLink()) return win32::Fail(ERROR_STOPPED_ON_SYMLINK);
        switch (err) {
        case ENOTEMPTY:
        case EEXIST: // some hosts say so for a directory that still has entries
            return win32::Fail(ERROR_DIR_NOT_EMPTY);
        case ENOTDIR: {
            // A file named as the directory: Windows says the name is no directory.
            struct stat st;
            if (fstatat(path.dirFd, path.name, &st, 0) == 0) return win32::Fail(ERROR_DIRECTORY);
            return win32::Fail(ERROR_PATH_NOT_FOUND);
        }
        default:
            return path.Fail(err);
        }
    }
    return TRUE;
}
#endif
