// Reading, writing, seeking and sizing open files: ReadFile, WriteFile,
// GetOverlappedResult, SetFilePointer(Ex), GetFileSize(Ex), and the simulated
// full disk that tests switch on with Win32SetWriteLimit.
#ifndef _WIN32
#include <atomic>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>
#include "win32/Win32Internal.h"
#include "win32/Win32Test.h"

namespace {

// Bytes WriteFile may still write before the disk counts as full; -1: no limit.
std::atomic<int64_t> g_writeBudget{-1};

// Takes up to `wanted` bytes from the budget; returns how many may be written.
uint32_t TakeBudget(uint32_t wanted) {
    int64_t budget = g_writeBudget.load();
    for (;;) {
        if (budget < 0) return wanted;
        int64_t granted = budget < static_cast<int64_t>(wanted) ? budget : wanted;
        if (g_writeBudget.compare_exchange_weak(budget, budget - granted))
            return static_cast<uint32_t>(granted);
    }
}

int64_t OffsetOf(const OVERLAPPED* o) {
    return static_cast<int64_t>((static_cast<uint64_t>(o->OffsetHigh) << 32) | o->Offset);
}

// A descriptor without the needed access right fails with EBADF; Windows calls
// that access denied, while a handle that is not ours at all stays invalid.
DWORD IoError(int err) {
    return err == EBADF ? ERROR_ACCESS_DENIED : win32::ErrorFromErrno(err, std::string());
}

} // namespace

void Win32SetWriteLimit(int64_t bytes) {
    g_writeBudget.store(bytes < 0 ? -1 : bytes);
}

BOOL WINAPI ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
                     LPDWORD lpNumberOfBytesRead, LPOVERLAPPED lpOverlapped) {
    if (lpNumberOfBytesRead) *lpNumberOfBytesRead = 0;
    bool overlapped = false;
    int fd = win32::FileDescriptor(hFile, &overlapped);
    if (fd < 0) return FALSE;
    if (!lpBuffer && nNumberOfBytesToRead > 0) return win32::Fail(ERROR_INVALID_PARAMETER);
    // An overlapped file has no position of its own to read from.
    if (overlapped && !lpOverlapped) return win32::Fail(ERROR_INVALID_PARAMETER);
    // A file read returns what was asked for unless the end comes first, so
    // short host reads are continued.
    char* out = static_cast<char*>(lpBuffer);
    DWORD done = 0;
    while (done < nNumberOfBytesToRead) {
        ssize_t n = lpOverlapped ? pread(fd, out + done, nNumberOfBytesToRead - done,
                                         OffsetOf(lpOverlapped) + done)
                                 : read(fd, out + done, nNumberOfBytesToRead - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (lpNumberOfBytesRead) *lpNumberOfBytesRead = done;
            return win32::Fail(IoError(errno));
        }
        if (n == 0) break;
        done += static_cast<DWORD>(n);
    }
    if (lpNumberOfBytesRead) *lpNumberOfBytesRead = done;
    if (lpOverlapped) {
        lpOverlapped->Internal = 0;
        lpOverlapped->InternalHigh = done;
        // A positioned read wholly past the end reports the end of the file.
        if (done == 0 && nNumberOfBytesToRead > 0) return win32::Fail(ERROR_HANDLE_EOF);
    }
    return TRUE;
}

BOOL WINAPI WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
                      LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED lpOverlapped) {
    if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = 0;
    bool overlapped = false;
    int fd = win32::FileDescriptor(hFile, &overlapped);
    if (fd < 0) return FALSE;
    if (!lpBuffer && nNumberOfBytesToWrite > 0) return win32::Fail(ERROR_INVALID_PARAMETER);
    if (overlapped && !lpOverlapped) return win32::Fail(ERROR_INVALID_PARAMETER);
    // Counted once the write is over, however it ends.
    struct SizeChangeNote {
        ~SizeChangeNote() { win32::NoteSizeChange(); }
    } note;
    const uint32_t allowed = TakeBudget(nNumberOfBytesToWrite);
    const char* in = static_cast<const char*>(lpBuffer);
    DWORD done = 0;
    while (done < allowed) {
        ssize_t n = lpOverlapped
                        ? pwrite(fd, in + done, allowed - done, OffsetOf(lpOverlapped) + done)
                        : write(fd, in + done, allowed - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = done;
            return win32::Fail(IoError(errno));
        }
        done += static_cast<DWORD>(n);
    }
    if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = done;
    if (lpOverlapped) {
        lpOverlapped->Internal = 0;
        lpOverlapped->InternalHigh = done;
    }
    if (allowed < nNumberOfBytesToWrite) return win32::Fail(ERROR_DISK_FULL);
    return TRUE;
}

// The layer's reads and writes complete before they return: the result is
// the count they left in the OVERLAPPED.
BOOL WINAPI GetOverlappedResult(HANDLE hFile, LPOVERLAPPED lpOverlapped,
                                LPDWORD lpNumberOfBytesTransferred, BOOL bWait) {
    if (win32::FileDescriptor(hFile) < 0) return FALSE;
    if (!lpOverlapped || !lpNumberOfBytesTransferred) return win32::Fail(ERROR_INVALID_PARAMETER);
    *lpNumberOfBytesTransferred = static_cast<DWORD>(lpOverlapped->InternalHigh);
    return TRUE;
}

BOOL WINAPI SetFilePointerEx(HANDLE hFile, LARGE_INTEGER liDistanceToMove,
                             PLARGE_INTEGER lpNewFilePointer, DWORD dwMoveMethod) {
    int fd = win32::FileDescriptor(hFile);
    if (fd < 0) return FALSE;
    int whence;
    switch (dwMoveMethod) {
    case FILE_BEGIN:
        whence = SEEK_SET;
        break;
    case FILE_CURRENT:
        whence = SEEK_CUR;
        break;
    case FILE_END:
        whence = SEEK_END;
        break;
    default:
        return win32::Fail(ERROR_INVALID_PARAMETER);
    }
    off_t pos = lseek(fd, static_cast<off_t>(liDistanceToMove.QuadPart), whence);
    if (pos < 0) {
        // The host says EINVAL for a position before the start of the file.
        return win32::Fail(errno == EINVAL ? ERROR_NEGATIVE_SEEK : IoError(errno));
    }
    if (lpNewFilePointer) lpNewFilePointer->QuadPart = pos;
    return TRUE;
}

DWORD WINAPI SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh,
                            DWORD dwMoveMethod) {
    // Without the high part the distance is a signed 32-bit number.
    LARGE_INTEGER distance;
    if (lpDistanceToMoveHigh) {
        distance.LowPart = static_cast<DWORD>(lDistanceToMove);
        distance.HighPart = *lpDistanceToMoveHigh;
    } else {
        distance.QuadPart = lDistanceToMove;
    }
    int fd = win32::FileDescriptor(hFile);
    if (fd < 0) return INVALID_SET_FILE_POINTER;
    off_t before = lseek(fd, 0, SEEK_CUR);
    LARGE_INTEGER now;
    if (!SetFilePointerEx(hFile, distance, &now, dwMoveMethod)) return INVALID_SET_FILE_POINTER;
    if (!lpDistanceToMoveHigh && now.QuadPart >= static_cast<LONGLONG>(INVALID_SET_FILE_POINTER)) {
        // The new position cannot be told through 32 bits: refuse and stay put.
        if (before >= 0) lseek(fd, before, SEEK_SET);
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_SET_FILE_POINTER;
    }
    if (lpDistanceToMoveHigh) *lpDistanceToMoveHigh = now.HighPart;
    // All ones is also a valid low part; a cleared last error tells success.
    if (now.LowPart == INVALID_SET_FILE_POINTER) SetLastError(ERROR_SUCCESS);
    return now.LowPart;
}

BOOL WINAPI GetFileSizeEx(HANDLE hFile, PLARGE_INTEGER lpFileSize) {
    int fd = win32::FileDescriptor(hFile);
    if (fd < 0) return FALSE;
    if (!lpFileSize) return win32::Fail(ERROR_INVALID_PARAMETER);
    int64_t openSize = 0;
    if (win32::TakeOpenSize(hFile, &openSize)) {
        lpFileSize->QuadPart = openSize;
        return TRUE;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) return win32::Fail(IoError(errno));
    lpFileSize->QuadPart = st.st_size;
    return TRUE;
}

DWORD WINAPI GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh) {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(hFile, &size)) return INVALID_FILE_SIZE;
    if (lpFileSizeHigh) *lpFileSizeHigh = static_cast<DWORD>(size.HighPart);
    // All ones is also a valid low part; a cleared last error tells success.
    if (size.LowPart == INVALID_FILE_SIZE) SetLastError(ERROR_SUCCESS);
    return size.LowPart;
}
#endif
