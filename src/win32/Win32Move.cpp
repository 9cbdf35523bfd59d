// Renaming files: MoveFileExA. Without MOVEFILE_REPLACE_EXISTING the rename
// is refused when the new name is taken, atomically (no look first and
// rename after), as Windows does it.
#ifndef _WIN32
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include "win32/Win32Internal.h"

BOOL WINAPI MoveFileExA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, DWORD dwFlags) {
    std::string from, to;
    if (!win32::HostPathOf(lpExistingFileName, from) || !win32::HostPathOf(lpNewFileName, to))
        return FALSE;
    const unsigned int how = (dwFlags & MOVEFILE_REPLACE_EXISTING) ? 0u : RENAME_NOREPLACE;
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), how) == 0) return TRUE;
    const int err = errno;
    if (err == EEXIST) return win32::Fail(ERROR_ALREADY_EXISTS);
    if (err == EISDIR || err == ENOTEMPTY) return win32::Fail(ERROR_ACCESS_DENIED);
    return win32::FailErrno(err, err == ENOENT ? from : to);
}
#endif
