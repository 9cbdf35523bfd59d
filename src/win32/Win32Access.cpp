// Win32MayWriteInDir: the permission check behind a dry run, which must not
// write so much as a probe file.
#include "win32/Win32Access.h"

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "win32/Win32Internal.h"

// On a drive the directory is looked up as the calls that would write in it
// look it up: a link as the directory or on its way fails (681).
BOOL Win32MayWriteInDir(LPCSTR dir) {
    win32::Resolved path;
    if (!path.Translate(dir) || !path.Parent()) return FALSE;
    struct stat st;
    if (fstatat(path.dirFd, path.name, &st, path.onDrive ? AT_SYMLINK_NOFOLLOW : 0) != 0)
        return path.Fail(errno);
    if (S_ISLNK(st.st_mode)) return win32::Fail(ERROR_STOPPED_ON_SYMLINK);
    if (!S_ISDIR(st.st_mode)) return win32::Fail(ERROR_DIRECTORY);
    if (faccessat(path.dirFd, path.name, W_OK | X_OK, 0) != 0) return path.Fail(errno);
    return TRUE;
}

#else

BOOL Win32MayWriteInDir(LPCSTR dir) {
    const DWORD attributes = GetFileAttributesA(dir);
    if (attributes == INVALID_FILE_ATTRIBUTES) return FALSE;
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        SetLastError(ERROR_DIRECTORY);
        return FALSE;
    }
    return TRUE;
}

#endif
