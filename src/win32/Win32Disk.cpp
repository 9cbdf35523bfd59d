// Drives as the program sees them: GetLogicalDrives and GetDriveTypeA from the
// drive table, GetDiskFreeSpaceA from the file system of a drive's host directory.
#ifndef _WIN32
#include <cerrno>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include "win32/Win32Internal.h"

DWORD WINAPI GetLogicalDrives(void) {
    DWORD mask = win32::DriveMask();
    if (mask == 0) SetLastError(ERROR_SUCCESS);
    return mask;
}

UINT WINAPI GetDriveTypeA(LPCSTR lpRootPathName) {
    // No root means the current directory's drive; without drive letters of
    // its own the host's current directory is on a fixed disk.
    if (!lpRootPathName) return DRIVE_FIXED;
    char letter = win32::DriveLetterOf(lpRootPathName);
    if (!letter) return DRIVE_NO_ROOT_DIR;
    Win32DriveKind kind;
    if (!win32::DriveOf(letter, nullptr, &kind)) return DRIVE_NO_ROOT_DIR;
    switch (kind) {
    case W32_DRIVE_REMOTE:
        return DRIVE_REMOTE;
    case W32_DRIVE_REMOVABLE:
        return DRIVE_REMOVABLE;
    case W32_DRIVE_CDROM:
        return DRIVE_CDROM;
    default:
        return DRIVE_FIXED;
    }
}

BOOL WINAPI GetDiskFreeSpaceA(LPCSTR lpRootPathName, LPDWORD lpSectorsPerCluster,
                              LPDWORD lpBytesPerSector, LPDWORD lpNumberOfFreeClusters,
                              LPDWORD lpTotalNumberOfClusters) {
    // The figures belong to the whole drive, whatever follows its letter:
    // they are asked of the drive's open root, which no later link can move.
    std::string host;
    struct statvfs fs;
    int asked;
    char letter = win32::DriveLetterOf(lpRootPathName);
    if (letter) {
        const char root[] = {letter, ':', '\\', '\0'};
        win32::Resolved path;
        if (!path.Translate(root) || !path.Parent()) return win32::Fail(ERROR_PATH_NOT_FOUND);
        host = path.host;
        // A root that was removed since it was opened is no drive any more.
        struct stat st;
        if (fstat(path.dirFd, &st) != 0 || st.st_nlink == 0)
            return win32::Fail(ERROR_PATH_NOT_FOUND);
        asked = fstatvfs(path.dirFd, &fs);
    } else {
        if (!lpRootPathName)
            host.assign(1, '.');
        else if (!win32::HostPathOf(lpRootPathName, host))
            return FALSE;
        asked = statvfs(host.c_str(), &fs);
    }
    if (asked != 0) {
        int err = errno;
        return win32::Fail(err == ENOENT ? ERROR_PATH_NOT_FOUND : win32::ErrorFromErrno(err, host));
    }
    // Clusters are the file system's blocks; a block splits into 512-byte
    // sectors when it can, so that their product is the block size.
    uint64_t block = fs.f_frsize ? fs.f_frsize : fs.f_bsize;
    DWORD bytesPerSector = static_cast<DWORD>(block);
    DWORD sectorsPerCluster = 1;
    if (block >= 512 && block % 512 == 0) {
        bytesPerSector = 512;
        sectorsPerCluster = static_cast<DWORD>(block / 512);
    }
    auto capped = [](uint64_t n) {
        return static_cast<DWORD>(n > 0xFFFFFFFFull ? 0xFFFFFFFFull : n);
    };
    if (lpSectorsPerCluster) *lpSectorsPerCluster = sectorsPerCluster;
    if (lpBytesPerSector) *lpBytesPerSector = bytesPerSector;
    // Free space is what this user may still fill, as Windows counts it.
    if (lpNumberOfFreeClusters) *lpNumberOfFreeClusters = capped(fs.f_bavail);
    if (lpTotalNumberOfClusters) *lpTotalNumberOfClusters = capped(fs.f_blocks);
    return TRUE;
}
#endif
