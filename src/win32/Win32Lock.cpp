// Byte-range locks (LockFileEx, UnlockFileEx), the truncation of a file at
// its file pointer (SetEndOfFile) and the process number, over POSIX.
//
// Windows locks belong to the handle, conflict between two handles of one
// process as between two processes, and go with the handle or the process.
// Linux's open-file-description locks behave the same way; classic POSIX
// record locks would belong to the process and let two handles of one
// process both hold a range, so they are used only where the former are missing.
#ifndef _WIN32
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "win32/Win32Internal.h"

namespace {

#ifdef F_OFD_SETLK
constexpr int kSetLock = F_OFD_SETLK;
constexpr int kSetLockWait = F_OFD_SETLKW;
#else
constexpr int kSetLock = F_SETLK;
constexpr int kSetLockWait = F_SETLKW;
#endif

BOOL SetRange(HANDLE hFile, short type, bool wait, DWORD lengthLow, DWORD lengthHigh,
              LPOVERLAPPED overlapped) {
    const int fd = win32::FileDescriptor(hFile);
    if (fd < 0) return FALSE;
    if (!overlapped) return win32::Fail(ERROR_INVALID_PARAMETER);
    struct flock range = {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = static_cast<off_t>((static_cast<uint64_t>(overlapped->OffsetHigh) << 32) |
                                       overlapped->Offset);
    range.l_len = static_cast<off_t>((static_cast<uint64_t>(lengthHigh) << 32) | lengthLow);
    if (range.l_len == 0) return win32::Fail(ERROR_INVALID_PARAMETER);
    int result;
    do {
        result = fcntl(fd, wait ? kSetLockWait : kSetLock, &range);
    } while (result != 0 && errno == EINTR);
    if (result == 0) return TRUE;
    if (errno == EAGAIN || errno == EACCES) return win32::Fail(ERROR_LOCK_VIOLATION);
    return win32::FailErrno(errno, std::string());
}

} // namespace

BOOL WINAPI LockFileEx(HANDLE hFile, DWORD dwFlags, DWORD dwReserved, DWORD nNumberOfBytesToLockLow,
                       DWORD nNumberOfBytesToLockHigh, LPOVERLAPPED lpOverlapped) {
    // A shared lock needs read access to the file, an exclusive one write
    // access, as the host's locks do; Windows asks for either.
    const short type = (dwFlags & LOCKFILE_EXCLUSIVE_LOCK) ? F_WRLCK : F_RDLCK;
    return SetRange(hFile, type, !(dwFlags & LOCKFILE_FAIL_IMMEDIATELY), nNumberOfBytesToLockLow,
                    nNumberOfBytesToLockHigh, lpOverlapped);
}

BOOL WINAPI UnlockFileEx(HANDLE hFile, DWORD dwReserved, DWORD nNumberOfBytesToUnlockLow,
                         DWORD nNumberOfBytesToUnlockHigh, LPOVERLAPPED lpOverlapped) {
    return SetRange(hFile, F_UNLCK, false, nNumberOfBytesToUnlockLow, nNumberOfBytesToUnlockHigh,
                    lpOverlapped);
}

BOOL WINAPI SetEndOfFile(HANDLE hFile) {
    const int fd = win32::FileDescriptor(hFile);
    if (fd < 0) return FALSE;
    const off_t at = lseek(fd, 0, SEEK_CUR);
    if (at < 0 || ftruncate(fd, at) != 0) return win32::FailErrno(errno, std::string());
    win32::NoteSizeChange();
    return TRUE;
}

DWORD WINAPI GetCurrentProcessId(void) {
    return static_cast<DWORD>(getpid());
}
#endif
