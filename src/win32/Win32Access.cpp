// Win32MayWriteInDir: the permission check behind a dry run, which must not
// write so much as a probe file.
#include "win32/Win32Access.h"

#ifndef _WIN32
#include <unistd.h>

#include <cerrno>
#include <string>

#include "win32/Win32Internal.h"

BOOL Win32MayWriteInDir(LPCSTR dir) {
    std::string host;
    if (!win32::HostPathOf(dir, host)) return FALSE;
    struct stat st;
    if (stat(host.c_str(), &st) != 0) return win32::FailErrno(errno, host);
    if (!S_ISDIR(st.st_mode)) return win32::Fail(ERROR_DIRECTORY);
    if (access(host.c_str(), W_OK | X_OK) != 0) return win32::FailErrno(errno, host);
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
