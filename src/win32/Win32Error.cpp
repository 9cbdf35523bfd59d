// The thread's last Windows error, and the translation of POSIX errno values
// into the Windows error numbers that the same failures give on Windows.
#ifndef _WIN32
#include <cerrno>
#include <sys/stat.h>
#include "win32/Win32Internal.h"

namespace {
thread_local DWORD t_lastError = 0;

// The directory part of a host path ("" for a bare name, which lives in ".").
std::string ParentOf(const std::string& path) {
    size_t end = path.size();
    while (end > 1 && path[end - 1] == '/')
        --end; // "a/b/" names b
    size_t slash = path.rfind('/', end - 1);
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}
} // namespace

DWORD WINAPI GetLastError(void) {
    return t_lastError;
}
void WINAPI SetLastError(DWORD dwErrCode) {
    t_lastError = dwErrCode;
}

namespace win32 {

DWORD ErrorFromErrno(int err, const std::string& hostPath) {
    switch (err) {
    case 0:
        return ERROR_SUCCESS;
    case ENOENT: {
        // Windows tells a missing file in an existing directory (2) from a
        // path whose directory is missing (3); the Os codes differ too.
        struct stat st;
        std::string parent = ParentOf(hostPath);
        if (!hostPath.empty() && stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            return ERROR_FILE_NOT_FOUND;
        return ERROR_PATH_NOT_FOUND;
    }
    case ENOTDIR:
        return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
        return ERROR_ACCESS_DENIED;
    case EEXIST:
        return ERROR_FILE_EXISTS;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return ERROR_DISK_FULL;
    case ENAMETOOLONG:
        return ERROR_FILENAME_EXCED_RANGE;
    case ENOTEMPTY:
        return ERROR_DIR_NOT_EMPTY;
    case EINVAL:
        return ERROR_INVALID_PARAMETER;
    case EBADF:
        return ERROR_INVALID_HANDLE;
    case EMFILE:
    case ENFILE:
        return ERROR_TOO_MANY_OPEN_FILES;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    case EBUSY:
    case ETXTBSY:
        return ERROR_SHARING_VIOLATION;
    case EXDEV:
        return ERROR_NOT_SAME_DEVICE;
    case ENXIO:
    case ENODEV:
        return ERROR_NOT_READY;
    case ELOOP:
        return ERROR_CANT_RESOLVE_FILENAME;
    case EIO:
        return ERROR_IO_DEVICE;
    case ESTALE:
    case ENETDOWN:
    case ENETUNREACH:
    case ECONNRESET:
    case EHOSTUNREACH:
        return ERROR_UNEXP_NET_ERR;
    default:
        return ERROR_GEN_FAILURE;
    }
}

BOOL FailErrno(int err, const std::string& hostPath) {
    SetLastError(ErrorFromErrno(err, hostPath));
    return FALSE;
}

BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

FILETIME FileTimeOf(const struct timespec& ts) {
    // 100 ns steps from 1601-01-01 to 1970-01-01.
    const int64_t epochDelta = 116444736000000000LL;
    int64_t t = static_cast<int64_t>(ts.tv_sec) * 10000000LL + ts.tv_nsec / 100 + epochDelta;
    if (t < 0) t = 0;
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(static_cast<uint64_t>(t) & 0xFFFFFFFFu);
    ft.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(t) >> 32);
    return ft;
}

} // namespace win32
#endif
