// Opening, closing and deleting files: CreateFileA, CloseHandle, DeleteFileA.
// Sharing modes are accepted and not enforced (a host file can always be
// opened twice); the program only asks for ordinary read and write sharing.
// FILE_FLAG_NO_BUFFERING is accepted and the file is used through the
// ordinary host calls. A file opened with FILE_FLAG_OVERLAPPED takes, as on
// Windows, only reads and writes that name their position (an OVERLAPPED);
// they complete at once.
#ifndef _WIN32
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include "win32/Win32Internal.h"

namespace {

int OpenRetrying(const char* path, int flags, mode_t mode) {
    int fd;
    do {
        fd = open(path, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

} // namespace

HANDLE WINAPI CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                          LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                          DWORD dwFlagsAndAttributes, HANDLE hTemplateFile) {
    std::string host;
    if (!win32::HostPathOf(lpFileName, host)) return INVALID_HANDLE_VALUE;

    int flags;
    const bool read = dwDesiredAccess & GENERIC_READ;
    const bool write = dwDesiredAccess & GENERIC_WRITE;
    if (read && write)
        flags = O_RDWR;
    else if (write)
        flags = O_WRONLY;
    else if (read)
        flags = O_RDONLY;
    else {
#ifdef O_PATH
        // No access rights: the handle can only be asked about the file.
        flags = O_PATH;
#else
        flags = O_RDONLY;
#endif
    }
    // Handles are private to the process unless the caller asks for inheritance.
    if (!lpSecurityAttributes || !lpSecurityAttributes->bInheritHandle) flags |= O_CLOEXEC;
    // A named pipe among the files would block the open until a writer came;
    // opened without waiting, it is refused below like any other special file.
    flags |= O_NONBLOCK;
    const mode_t mode = (dwFlagsAndAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;

    int fd = -1;
    bool existed = false;
    bool created = false; // made here by an exclusive create: a new, empty, regular file
    switch (dwCreationDisposition) {
    case CREATE_NEW:
        fd = OpenRetrying(host.c_str(), flags | O_CREAT | O_EXCL, mode);
        created = fd >= 0;
        break;
    case CREATE_ALWAYS:
    case OPEN_ALWAYS:
        // Windows reports whether the file was already there (last error 183),
        // so create exclusively first and fall back to opening it.
        for (int attempt = 0; attempt < 8; ++attempt) {
            fd = OpenRetrying(host.c_str(), flags | O_CREAT | O_EXCL, mode);
            created = fd >= 0;
            if (fd >= 0 || errno != EEXIST) break;
            int more = dwCreationDisposition == CREATE_ALWAYS && write ? O_TRUNC : 0;
            fd = OpenRetrying(host.c_str(), flags | more, mode);
            if (fd >= 0) {
                existed = true;
                break;
            }
            if (errno != ENOENT) break; // deleted in between: try again
        }
        break;
    case OPEN_EXISTING:
        fd = OpenRetrying(host.c_str(), flags, mode);
        break;
    case TRUNCATE_EXISTING:
        if (!write) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return INVALID_HANDLE_VALUE;
        }
        fd = OpenRetrying(host.c_str(), flags | O_TRUNC, mode);
        break;
    default:
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    // An open for writing may have truncated, and CREATE_ALWAYS empties a
    // file even for a reader (below).
    const bool mayChangeSize = write || dwCreationDisposition == CREATE_ALWAYS;
    if (fd >= 0 && mayChangeSize) win32::NoteSizeChange();
    if (fd < 0) {
        int err = errno;
        struct stat there;
        if (err == ENXIO && stat(host.c_str(), &there) == 0 && !S_ISREG(there.st_mode)) {
            // A pipe opened for writing with no reader: a special file, refused as below.
            SetLastError(ERROR_ACCESS_DENIED);
            return INVALID_HANDLE_VALUE;
        }
        SetLastError(err == EEXIST ? ERROR_FILE_EXISTS : win32::ErrorFromErrno(err, host));
        return INVALID_HANDLE_VALUE;
    }
    // Only files are files: Windows refuses to open a directory as one, and a
    // drive path names nothing else there. Host pipes, sockets and devices
    // that a mapped directory may hold are refused alike, so that no read
    // waits on them for ever. A file this open created needs no look.
    const uint64_t sizeChanges = win32::SizeChanges();
    struct stat st = {};
    if (!created && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        close(fd);
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    // O_NONBLOCK stays: it changes nothing for a regular file.
    if (existed && dwCreationDisposition == CREATE_ALWAYS && !write) {
        // CREATE_ALWAYS empties an existing file even for a reader.
        const int truncated = truncate(host.c_str(), 0);
        win32::NoteSizeChange();
        if (truncated != 0) {
            int err = errno;
            close(fd);
            win32::FailErrno(err, host);
            return INVALID_HANDLE_VALUE;
        }
    }
    // A reader's first size query (loading a whole file) is answered from
    // the look above, unless a write or truncation through the layer came
    // after it; this handle itself cannot change the size.
    const int64_t openSize = !created && !write && !existed ? static_cast<int64_t>(st.st_size) : -1;
    HANDLE h = win32::AddFileHandle(fd, (dwFlagsAndAttributes & FILE_FLAG_OVERLAPPED) != 0,
                                    openSize, sizeChanges);
    if (!h) {
        close(fd);
        return INVALID_HANDLE_VALUE;
    }
    // Every successful open sets the last error: 183 when CREATE_ALWAYS or
    // OPEN_ALWAYS found the file already there, 0 otherwise.
    SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return h;
}

BOOL WINAPI CloseHandle(HANDLE hObject) {
    // INVALID_HANDLE_VALUE is also the pseudo handle of the current process,
    // which Windows "closes" without complaint.
    if (hObject == INVALID_HANDLE_VALUE) return TRUE;
    int fd = win32::RemoveFileHandle(hObject);
    if (fd < 0) return FALSE;
    // The descriptor is gone whatever close reports, as the handle is.
    if (close(fd) != 0 && errno != EINTR) return win32::FailErrno(errno, std::string());
    return TRUE;
}

BOOL WINAPI DeleteFileA(LPCSTR lpFileName) {
    std::string host;
    if (!win32::HostPathOf(lpFileName, host)) return FALSE;
    if (unlink(host.c_str()) == 0) return TRUE;
    const int err = errno;
    // A directory is never unlinked here (EISDIR on Linux, EPERM on others);
    // Windows says access denied.
    struct stat st;
    if ((err == EISDIR || err == EPERM) && lstat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return win32::Fail(ERROR_ACCESS_DENIED);
    return win32::FailErrno(err, host);
}
#endif
