// Opening, closing, deleting and renaming files: CreateFileA, CloseHandle,
// DeleteFileA, MoveFileExA.
// Sharing modes are accepted and not enforced (a host file can always be
// opened twice); the program only asks for ordinary read and write sharing.
// FILE_FLAG_NO_BUFFERING is accepted and the file is used through the
// ordinary host calls. A file opened with FILE_FLAG_OVERLAPPED takes, as on
// Windows, only reads and writes that name their position (an OVERLAPPED);
// they complete at once.
#ifndef _WIN32
#include <cctype>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include "win32/Win32Internal.h"
#include "win32/Win32Names.h"
#include "win32/Win32Test.h"
#include "win32/Win32Unnamed.h"

namespace {

// The host open flags for the access asked for. Without access rights the
// handle can only be asked about the file.
int OpenFlags(DWORD access, const SECURITY_ATTRIBUTES* security) {
    int flags;
    const bool read = access & GENERIC_READ;
    const bool write = access & GENERIC_WRITE;
    if (read && write)
        flags = O_RDWR;
    else if (write)
        flags = O_WRONLY;
    else if (read)
        flags = O_RDONLY;
    else {
#ifdef O_PATH
        flags = O_PATH;
#else
        flags = O_RDONLY;
#endif
    }
    // Handles are private to the process unless the caller asks for inheritance.
    if (!security || !security->bInheritHandle) flags |= O_CLOEXEC;
    // A named pipe among the files would block the open until a writer came;
    // opened without waiting, it is refused below like any other special file.
    flags |= O_NONBLOCK;
    return flags;
}

// A host open by the creation rule: the descriptor (-1, errno set, when the
// open failed), whether the file was there already and whether this open
// made it.
struct Opened {
    int Fd = -1;
    bool Existed = false;
    bool Created = false; // made here by an exclusive create: a new, empty, regular file
};

// False, with the last error set, for a creation rule that cannot be.
bool OpenAs(win32::Resolved& path, DWORD disposition, int flags, mode_t mode, bool write,
            Opened& opened) {
    switch (disposition) {
    case CREATE_NEW:
        opened.Fd = path.OpenSelf(flags | O_CREAT | O_EXCL, mode);
        opened.Created = opened.Fd >= 0;
        return true;
    case CREATE_ALWAYS:
    case OPEN_ALWAYS:
        // Windows reports whether the file was already there (last error 183),
        // so create exclusively first and fall back to opening it.
        for (int attempt = 0; attempt < 8; ++attempt) {
            opened.Fd = path.OpenSelf(flags | O_CREAT | O_EXCL, mode);
            opened.Created = opened.Fd >= 0;
            if (opened.Fd >= 0 || errno != EEXIST) break;
            int more = disposition == CREATE_ALWAYS && write ? O_TRUNC : 0;
            opened.Fd = path.OpenSelf(flags | more, mode);
            if (opened.Fd >= 0) {
                opened.Existed = true;
                break;
            }
            if (errno != ENOENT) break; // deleted in between: try again
        }
        return true;
    case OPEN_EXISTING:
        opened.Fd = path.OpenSelf(flags, mode);
        return true;
    case TRUNCATE_EXISTING:
        if (!write) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return false;
        }
        opened.Fd = path.OpenSelf(flags | O_TRUNC, mode);
        return true;
    default:
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
}

// Sets the last error of an open that failed with `err`.
void SetOpenError(win32::Resolved& path, int err) {
    struct stat there;
    if (err == ENXIO && path.Parent() &&
        fstatat(path.dirFd, path.name, &there, path.onDrive ? AT_SYMLINK_NOFOLLOW : 0) == 0 &&
        !S_ISREG(there.st_mode) && !S_ISLNK(there.st_mode)) {
        // A pipe opened for writing with no reader: a special file, refused as below.
        SetLastError(ERROR_ACCESS_DENIED);
        return;
    }
    const DWORD error = path.ErrorOf(err);
    SetLastError(err == EEXIST && error != ERROR_STOPPED_ON_SYMLINK ? ERROR_FILE_EXISTS : error);
}

// CREATE_ALWAYS empties an existing file even for a reader: through a
// second open of the same name, as no link, checked to be the file the
// reader's handle holds (`held`). 0, or why it could not be emptied.
int EmptyForReader(win32::Resolved& path, const struct stat& held) {
    int writer = path.OpenSelf(O_WRONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat same;
    int err = writer < 0 ? errno : 0;
    if (writer >= 0 &&
        (fstat(writer, &same) != 0 || same.st_dev != held.st_dev || same.st_ino != held.st_ino)) {
        err = ENOENT; // replaced in between: not the file this handle holds
    }
    if (!err && ftruncate(writer, 0) != 0) err = errno;
    if (writer >= 0) close(writer);
    win32::NoteSizeChange();
    return err;
}

// Whether renameat2 takes its flags here (-1: the environment decides at the
// first rename; off, every rename with flags fails as on a share without them).
std::atomic<int> g_renameFlagsOn{-1};

bool RenameFlagsOn() {
    int on = g_renameFlagsOn.load();
    if (on < 0) {
        const char* off = std::getenv("QUILLMARK_TEST_NO_RENAME_FLAGS");
        on = off && std::strcmp(off, "1") == 0 ? 0 : 1;
        g_renameFlagsOn.store(on);
    }
    return on == 1;
}

// The host directories whose file system refused a rename's flags: FUSE
// servers such as sshfs and the network file system clients answer EINVAL
// to RENAME_NOREPLACE. A move into one of them takes the other way at once
// instead of asking again, a round trip on a share. A process writes into a
// handful of directories; the list is bounded all the same.
std::mutex g_flaglessLock;
std::vector<std::string> g_flagless;
const size_t kMaxFlagless = 64;

std::string HostDirectoryOf(const win32::Resolved& path) {
    return path.host.substr(0, path.host.rfind('/'));
}

bool IsFlagless(const std::string& dir) {
    std::lock_guard<std::mutex> hold(g_flaglessLock);
    for (const std::string& known : g_flagless)
        if (known == dir) return true;
    return false;
}

void NoteFlagless(const std::string& dir) {
    std::lock_guard<std::mutex> hold(g_flaglessLock);
    if (g_flagless.size() >= kMaxFlagless) g_flagless.clear();
    g_flagless.push_back(dir);
}

// renameat2 with RENAME_NOREPLACE, or EINVAL as a file system without
// rename flags answers (the test switch).
int RenameNoReplace(const win32::Resolved& source, const win32::Resolved& target) {
    if (!RenameFlagsOn()) {
        errno = EINVAL;
        return -1;
    }
    return renameat2(source.dirFd, source.name, target.dirFd, target.name, RENAME_NOREPLACE);
}

// A move that must never replace a name, where the file system takes no
// rename flags: a second link under the new name, which fails when anything
// has that name, then the old name's removal. Only a file has a second link;
// a directory is not moved so. Once the new name is linked the move has
// happened: an old name that could not be removed (a share gone in between)
// is left, a file of the caller's own that it deletes or takes again.
int MoveByLink(const win32::Resolved& source, const win32::Resolved& target, bool directory) {
    if (directory) {
        errno = EPERM;
        return -1;
    }
    if (linkat(source.dirFd, source.name, target.dirFd, target.name, 0) != 0) return -1;
    unlinkat(source.dirFd, source.name, 0);
    return 0;
}

// Moves the file `source` names (a directory when `directory`) to the name
// `target`, both looked up: a free name is taken at once (the usual case,
// and the only one without `replace`); a taken one is replaced only by a
// file, never by a directory. Where the file system takes no rename flags,
// a file that may replace is renamed as such, and one that must not is
// linked under the new name (which never replaces one) and unlinked under
// the old. 0, or -1 with errno set.
int MoveNames(const win32::Resolved& source, const win32::Resolved& target, bool replaceAsked,
              bool directory) {
    const bool replace = replaceAsked && !directory;
    const std::string targetDir = HostDirectoryOf(target);
    bool flagless = IsFlagless(targetDir);
    int done = -1;
    if (!flagless) {
        done = RenameNoReplace(source, target);
        if (done != 0 && errno == EINVAL) {
            NoteFlagless(targetDir);
            flagless = true;
        } else if (done != 0 && errno == EEXIST && replace) {
            done = renameat(source.dirFd, source.name, target.dirFd, target.name);
        }
    }
    if (flagless) {
        done = replace ? renameat(source.dirFd, source.name, target.dirFd, target.name)
                       : MoveByLink(source, target, directory);
    }
    return done;
}

// Sets the last error of a move that failed with errno `err`; FALSE.
BOOL MoveFailed(win32::Resolved& source, win32::Resolved& target, int err, DWORD flags) {
    switch (err) {
    case EEXIST:
    case ENOTEMPTY:
        return win32::Fail((flags & MOVEFILE_REPLACE_EXISTING) ? ERROR_ACCESS_DENIED
                                                               : ERROR_ALREADY_EXISTS);
    case EISDIR:
        return win32::Fail(ERROR_ACCESS_DENIED);
    case EXDEV:
        return win32::Fail(ERROR_NOT_SAME_DEVICE);
    case ENOENT:
        return source.Fail(err);
    default:
        return target.Fail(err);
    }
}

} // namespace

void Win32SetRenameFlags(bool on) {
    g_renameFlagsOn.store(on ? 1 : 0);
    std::lock_guard<std::mutex> hold(g_flaglessLock);
    g_flagless.clear();
}

HANDLE WINAPI CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                          LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                          DWORD dwFlagsAndAttributes, HANDLE hTemplateFile) {
    // A drive path is opened below the drive's root through no link: a link
    // as the file or on its way fails (681), whatever the creation rule.
    win32::Resolved path;
    if (!path.Translate(lpFileName)) return INVALID_HANDLE_VALUE;
    if (!Win32CheckNewName(lpFileName, dwCreationDisposition)) return INVALID_HANDLE_VALUE;

    const bool write = dwDesiredAccess & GENERIC_WRITE;
    const int flags = OpenFlags(dwDesiredAccess, lpSecurityAttributes);
    const mode_t mode = (dwFlagsAndAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
    Opened opened;
    if (!OpenAs(path, dwCreationDisposition, flags, mode, write, opened))
        return INVALID_HANDLE_VALUE;
    const int fd = opened.Fd;
    // An open for writing may have truncated, and CREATE_ALWAYS empties a
    // file even for a reader (below).
    const bool mayChangeSize = write || dwCreationDisposition == CREATE_ALWAYS;
    if (fd >= 0 && mayChangeSize) win32::NoteSizeChange();
    if (fd < 0) {
        SetOpenError(path, errno);
        return INVALID_HANDLE_VALUE;
    }
    // Only files are files: Windows refuses to open a directory as one, and a
    // drive path names nothing else there. Host pipes, sockets and devices
    // that a mapped directory may hold are refused alike, so that no read
    // waits on them for ever. A file this open created needs no look.
    const uint64_t sizeChanges = win32::SizeChanges();
    struct stat st = {};
    if (!opened.Created && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        // Without access rights the open takes a link itself.
        const bool link = S_ISLNK(st.st_mode);
        close(fd);
        SetLastError(link ? ERROR_STOPPED_ON_SYMLINK : ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    // O_NONBLOCK stays: it changes nothing for a regular file.
    if (opened.Existed && dwCreationDisposition == CREATE_ALWAYS && !write) {
        const int err = EmptyForReader(path, st);
        if (err) {
            close(fd);
            SetLastError(path.ErrorOf(err));
            return INVALID_HANDLE_VALUE;
        }
    }
    // A reader's first size query (loading a whole file) is answered from
    // the look above, unless a write or truncation through the layer came
    // after it; this handle itself cannot change the size.
    const int64_t openSize =
        !opened.Created && !write && !opened.Existed ? static_cast<int64_t>(st.st_size) : -1;
    HANDLE h = win32::AddFileHandle(fd, (dwFlagsAndAttributes & FILE_FLAG_OVERLAPPED) != 0,
                                    openSize, sizeChanges);
    if (!h) {
        close(fd);
        return INVALID_HANDLE_VALUE;
    }
    // Every successful open sets the last error: 183 when CREATE_ALWAYS or
    // OPEN_ALWAYS found the file already there, 0 otherwise.
    SetLastError(opened.Existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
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

// A link as the file is deleted itself, as Windows deletes a symbolic link
// and never what it points at; a link on the way fails (681).
BOOL WINAPI DeleteFileA(LPCSTR lpFileName) {
    win32::Resolved path;
    if (!path.Translate(lpFileName) || !path.Parent(true)) return FALSE;
    struct stat st;
    if (path.trailing) {
        // "C:\x.txt\" names a directory: never the file x.txt.
        if (fstatat(path.dirFd, path.name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
            return win32::Fail(ERROR_ACCESS_DENIED);
        return win32::Fail(ERROR_PATH_NOT_FOUND);
    }
    if (unlinkat(path.dirFd, path.name, 0) == 0) return TRUE;
    if (errno == ENOENT && path.Refresh() && unlinkat(path.dirFd, path.name, 0) == 0) return TRUE;
    const int err = errno;
    // A directory is never unlinked here (EISDIR on Linux, EPERM on others);
    // Windows says access denied.
    if ((err == EISDIR || err == EPERM) &&
        fstatat(path.dirFd, path.name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
        return win32::Fail(ERROR_ACCESS_DENIED);
    return path.Fail(err);
}

// Both names are looked up as for CreateFileA: a link on the way of either
// fails (681), and so does a link as the file to move, which is not the
// caller's file; a link as the new name is replaced as a name, never
// followed. Without MOVEFILE_REPLACE_EXISTING an existing new name fails
// (183); with it a file is replaced, a directory never (5). Drives are
// volumes: a move between two fails as on Windows (17). A new name that an
// NTFS volume refuses fails (123), as a file made under it would.
BOOL WINAPI MoveFileExA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, DWORD dwFlags) {
    const char from = win32::DriveLetterOf(lpExistingFileName);
    const char to = win32::DriveLetterOf(lpNewFileName);
    if (from && to &&
        toupper(static_cast<unsigned char>(from)) != toupper(static_cast<unsigned char>(to)))
        return win32::Fail(ERROR_NOT_SAME_DEVICE);
    win32::Resolved source, target;
    if (!source.Translate(lpExistingFileName) || !source.Parent(true)) return FALSE;
    if (!target.Translate(lpNewFileName) || !Win32CheckNewName(lpNewFileName) ||
        !target.ParentShared(source))
        return FALSE;
    // A link is not the caller's file to move.
    struct stat st;
    int looked = fstatat(source.dirFd, source.name, &st, source.onDrive ? AT_SYMLINK_NOFOLLOW : 0);
    if (looked != 0 && errno == ENOENT && source.Refresh()) {
        // The kept directory was gone: both names are looked up afresh.
        if (!target.ParentShared(source)) return FALSE;
        looked = fstatat(source.dirFd, source.name, &st, source.onDrive ? AT_SYMLINK_NOFOLLOW : 0);
    }
    if (looked != 0) return source.Fail(errno);
    if (S_ISLNK(st.st_mode)) return win32::Fail(ERROR_STOPPED_ON_SYMLINK);
    const int done =
        MoveNames(source, target, dwFlags & MOVEFILE_REPLACE_EXISTING, S_ISDIR(st.st_mode));
    return done == 0 ? TRUE : MoveFailed(source, target, errno, dwFlags);
}

BOOL Win32MoveStaged(LPCSTR from, LPCSTR to, BOOL replace) {
    win32::Resolved source, target;
    if (!source.Translate(from) || !source.Parent(true)) return FALSE;
    if (!target.Translate(to) || !Win32CheckNewName(to) || !target.ParentShared(source))
        return FALSE;
    int done = MoveNames(source, target, replace, false);
    if (done != 0 && errno == ENOENT && source.Refresh()) {
        // The kept directory was gone: both names are looked up afresh.
        if (!target.ParentShared(source)) return FALSE;
        done = MoveNames(source, target, replace, false);
    }
    return done == 0 ? TRUE
                     : MoveFailed(source, target, errno, replace ? MOVEFILE_REPLACE_EXISTING : 0);
}
#endif
