// Files made without a name in their directory and named when complete
// (Win32Unnamed.h): O_TMPFILE, then linkat. The directory is the one the
// Win32 calls would use for a file of that path, found below its drive's
// root through no link (and usually kept open from the file before).
#ifndef _WIN32
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include "win32/Win32Internal.h"
#include "win32/Win32Names.h"
#include "win32/Win32Test.h"
#include "win32/Win32Unnamed.h"

namespace {

// -1: not decided yet (the environment decides at the first call).
std::atomic<int> g_unnamedOn{-1};

bool UnnamedOn() {
    int on = g_unnamedOn.load();
    if (on < 0) {
        const char* named = std::getenv("QUILLMARK_TEST_NAMED_TEMPORARIES");
        on = named && std::strcmp(named, "1") == 0 ? 0 : 1;
        g_unnamedOn.store(on);
    }
    return on == 1;
}

// The last directory where the file system made no unnamed file: the next
// output there goes to the temporary name at once, without asking again.
thread_local std::string t_unsupportedDir;

std::string DirectoryOf(const win32::Resolved& path) {
    return path.host.substr(0, path.host.rfind('/'));
}

// Whether linkat takes an open file itself (AT_EMPTY_PATH): the kernel
// allows it for the file's own opener since Linux 6.10, before that only
// with a capability; elsewhere the file is named through /proc/self/fd.
std::atomic<bool> g_linkThroughProc{false};

int LinkOpenFile(int fd, int dirFd, const char* name) {
    if (!g_linkThroughProc.load()) {
        if (linkat(fd, "", dirFd, name, AT_EMPTY_PATH) == 0) return 0;
        if (errno != ENOENT && errno != EPERM) return -1;
    }
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    if (linkat(AT_FDCWD, self, dirFd, name, AT_SYMLINK_FOLLOW) != 0) return -1;
    g_linkThroughProc.store(true);
    return 0;
}

} // namespace

void Win32SetUnnamedFiles(bool on) {
    g_unnamedOn.store(on ? 1 : 0);
    t_unsupportedDir.clear();
}

HANDLE Win32CreateUnnamed(LPCSTR path) {
    if (!UnnamedOn()) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    win32::Resolved file;
    if (!file.Translate(path)) return nullptr;
    // A path on no drive, or one that names a directory, is left to the
    // ordinary calls, which say what is wrong with it.
    if (!file.onDrive || file.IsRoot() || !file.Parent(true) || file.trailing) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    const std::string dir = DirectoryOf(file);
    if (!t_unsupportedDir.empty() && t_unsupportedDir == dir) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    const int flags = O_TMPFILE | O_WRONLY | O_CLOEXEC;
    int fd = openat(file.dirFd, ".", flags, 0666);
    // The kept directory was removed (and perhaps made anew) since.
    if (fd < 0 && errno == ENOENT && file.Refresh()) fd = openat(file.dirFd, ".", flags, 0666);
    if (fd < 0) {
        const int err = errno;
        // EISDIR: a kernel without O_TMPFILE, which took it for a directory open.
        if (err == EOPNOTSUPP || err == EISDIR || err == EINVAL) {
            t_unsupportedDir = dir;
            SetLastError(ERROR_NOT_SUPPORTED);
        } else {
            SetLastError(win32::ErrorFromErrno(err, dir));
        }
        return nullptr;
    }
    HANDLE h = win32::AddFileHandle(fd);
    if (!h) close(fd);
    return h;
}

BOOL Win32NameUnnamed(HANDLE h, LPCSTR path) {
    const int fd = win32::FileDescriptor(h);
    if (fd < 0) return FALSE;
    win32::Resolved target;
    if (!target.Translate(path) || !Win32CheckNewName(path)) return FALSE;
    if (!target.onDrive || target.IsRoot()) return win32::Fail(ERROR_INVALID_PARAMETER);
    if (!target.Parent(true)) return FALSE;
    if (target.trailing) return win32::Fail(ERROR_INVALID_NAME);
    int linked = LinkOpenFile(fd, target.dirFd, target.name);
    if (linked != 0 && errno == ENOENT && target.Refresh())
        linked = LinkOpenFile(fd, target.dirFd, target.name);
    if (linked == 0) return TRUE;
    const int err = errno;
    if (err == EEXIST) return win32::Fail(ERROR_ALREADY_EXISTS);
    if (err == EXDEV) return win32::Fail(ERROR_NOT_SAME_DEVICE);
    return target.Fail(err);
}
#endif
