// Win32MayWriteInDir: the permission check behind a dry run, which must not
// write so much as a probe file; Win32Ownership: whose a file or directory
// is, behind the checks that refuse what another account controls.
#include "win32/Win32Access.h"

#ifdef _WIN32
#include <vector>
#endif

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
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

BOOL Win32Ownership(LPCSTR path, BOOL* own, BOOL* othersMayWrite, BOOL* isFile) {
    win32::Resolved where;
    if (!where.Translate(path) || !where.Parent()) return FALSE;
    struct stat st;
    if (fstatat(where.dirFd, where.name, &st, AT_SYMLINK_NOFOLLOW) != 0) return where.Fail(errno);
    if (S_ISLNK(st.st_mode)) return win32::Fail(ERROR_STOPPED_ON_SYMLINK);
    if (own) *own = st.st_uid == geteuid();
    // A sticky directory keeps others from the entries they do not own.
    const bool sticky = S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX);
    if (othersMayWrite) *othersMayWrite = (st.st_mode & S_IWOTH) && !sticky;
    if (isFile) *isFile = S_ISREG(st.st_mode) && st.st_nlink == 1;
    return TRUE;
}

#else

namespace {

// FALSE with error when the volume that holds dir is mounted read-only
// (a write-protected medium): no right in the directory helps then.
bool ReadOnlyVolume(LPCSTR dir) {
    char root[MAX_PATH];
    DWORD flags = 0;
    return GetVolumePathNameA(dir, root, sizeof root) &&
           GetVolumeInformationA(root, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0) &&
           (flags & FILE_READ_ONLY_VOLUME) != 0;
}

// The directory's security descriptor checked against the caller's token
// for the right to add a file, as the run's probe file needs it. -1 when it
// cannot be told (no descriptor to read, as on FAT, or no right to read it),
// else 1 or 0.
int MayAddFile(LPCSTR dir) {
    const SECURITY_INFORMATION info =
        OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
    DWORD needed = 0;
    GetFileSecurityA(dir, info, nullptr, 0, &needed);
    if (needed == 0) return -1;
    std::vector<unsigned char> descriptor(needed);
    if (!GetFileSecurityA(dir, info, descriptor.data(), needed, &needed)) return -1;

    HANDLE token = nullptr;
    if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY | TOKEN_DUPLICATE, TRUE, &token) &&
        !OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY | TOKEN_DUPLICATE, &token))
        return -1;
    HANDLE impersonation = nullptr;
    const BOOL duplicated = DuplicateToken(token, SecurityImpersonation, &impersonation);
    CloseHandle(token);
    if (!duplicated) return -1;

    GENERIC_MAPPING mapping = {FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE,
                               FILE_ALL_ACCESS};
    DWORD desired = FILE_ADD_FILE;
    MapGenericMask(&desired, &mapping);
    alignas(PRIVILEGE_SET) unsigned char privileges[256];
    DWORD privilegesSize = sizeof privileges;
    DWORD granted = 0;
    BOOL allowed = FALSE;
    const BOOL checked = AccessCheck(descriptor.data(), impersonation, desired, &mapping,
                                     reinterpret_cast<PPRIVILEGE_SET>(privileges), &privilegesSize,
                                     &granted, &allowed);
    CloseHandle(impersonation);
    if (!checked) return -1;
    return allowed ? 1 : 0;
}

} // namespace

// What Windows can tell without writing: that the directory is there, that
// its volume is not read-only, and what its access list grants the caller's
// token. What it cannot tell: a full disk, a share's own permissions on a
// network drive (only the folder's list is seen), and whatever refuses a
// write only when it happens (a filter driver, controlled folder access);
// those show when the run writes its probe file.
BOOL Win32Ownership(LPCSTR path, BOOL* own, BOOL* othersMayWrite, BOOL* isFile) {
    const DWORD attributes = GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) return FALSE;
    if (own) *own = TRUE;
    if (othersMayWrite) *othersMayWrite = FALSE;
    if (isFile)
        *isFile = (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
    return TRUE;
}

BOOL Win32MayWriteInDir(LPCSTR dir) {
    const DWORD attributes = GetFileAttributesA(dir);
    if (attributes == INVALID_FILE_ATTRIBUTES) return FALSE;
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        SetLastError(ERROR_DIRECTORY);
        return FALSE;
    }
    if (ReadOnlyVolume(dir)) {
        SetLastError(ERROR_WRITE_PROTECT);
        return FALSE;
    }
    if (MayAddFile(dir) == 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    return TRUE;
}

#endif
