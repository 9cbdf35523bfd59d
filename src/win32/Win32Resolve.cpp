// Paths on a drive, looked up below the drive's open root and through no
// symbolic link: a link planted in an archive directory (at the log, the
// index, an output directory, a print file) cannot lead a call to a file
// it was not given. The whole path goes to the kernel in one lookup; where
// the kernel has no openat2 the components are opened one by one, each
// without following.
#ifndef _WIN32
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>
#include "win32/Win32Internal.h"
#include "win32/Win32Test.h"

namespace {

std::atomic<bool> g_forceWalk{false};
std::atomic<bool> g_noOpenat2{false};

// The walk of kernels without openat2. rel holds no "." or ".." and no
// empty component (drive paths are resolved by name before they get here).
int WalkBeneath(int rootFd, const char* rel, int flags, mode_t mode) {
    char part[256];
    int dir = rootFd;
    const char* p = rel;
    for (;;) {
        const char* slash = std::strchr(p, '/');
        const bool last = !slash || slash[1] == '\0';
        const size_t length = slash ? static_cast<size_t>(slash - p) : std::strlen(p);
        if (length >= sizeof part) {
            if (dir != rootFd) close(dir);
            errno = ENAMETOOLONG;
            return -1;
        }
        std::memcpy(part, p, length);
        part[length] = '\0';
        // A trailing separator asks for a directory.
        const int partFlags = last ? (flags | O_NOFOLLOW | (slash ? O_DIRECTORY : 0))
                                   : (O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        int fd;
        do {
            fd = openat(dir, length ? part : ".", partFlags, mode);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) {
            // O_NOFOLLOW with O_DIRECTORY says "not a directory" for a link.
            int err = errno;
            struct stat st;
            if (err != ENOENT && err != ELOOP &&
                fstatat(dir, part, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode) &&
                !(last && (flags & O_CREAT) && err == EEXIST))
                err = ELOOP;
            if (dir != rootFd) close(dir);
            errno = err;
            return -1;
        }
        if (dir != rootFd) close(dir);
        if (last) return fd;
        dir = fd;
        p = slash + 1;
    }
}

} // namespace

void Win32SetBeneathWalk(bool on) {
    g_forceWalk = on;
}

namespace win32 {

int OpenBeneath(int rootFd, const char* rel, int flags, mode_t mode) {
    if (!g_forceWalk && !g_noOpenat2) {
        struct open_how how = {};
        // A link anywhere, the last component too, fails with ELOOP; with
        // O_PATH, O_NOFOLLOW would open a last link itself instead.
        how.flags = static_cast<uint64_t>((flags & O_PATH) ? flags : flags | O_NOFOLLOW);
        how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
        for (int attempt = 0;; ++attempt) {
            long fd = syscall(SYS_openat2, rootFd, rel[0] ? rel : ".", &how, sizeof how);
            if (fd >= 0) return static_cast<int>(fd);
            // EAGAIN: a rename elsewhere raced the lookup; the kernel asks to retry.
            if (errno == EINTR || (errno == EAGAIN && attempt < 8)) continue;
            if (errno != ENOSYS) {
                // Escaping the root can only be through a link here.
                if (errno == EXDEV) errno = ELOOP;
                return -1;
            }
            g_noOpenat2 = true;
            break;
        }
    }
    return WalkBeneath(rootFd, rel[0] ? rel : ".", flags, mode);
}

Resolved::~Resolved() {
    if (ownsDir) close(dirFd);
}

bool Resolved::Translate(LPCSTR windowsPath) {
    if (!HostPathOf(windowsPath, host, &rootFd, &relStart)) return false;
    onDrive = rootFd != AT_FDCWD;
    if (relStart > host.size()) relStart = host.size();
    return true;
}

int Resolved::OpenSelf(int flags, mode_t mode) {
    if (!onDrive) {
        int fd;
        do {
            fd = open(host.c_str(), flags, mode);
        } while (fd < 0 && errno == EINTR);
        return fd;
    }
    return OpenBeneath(rootFd, host.c_str() + relStart, flags | (trailing ? O_DIRECTORY : 0), mode);
}

bool Resolved::Parent() {
    if (!onDrive) {
        dirFd = AT_FDCWD;
        name = host.c_str();
        return true;
    }
    if (ownsDir || dirFd == rootFd) return true;
    // The last component without a trailing separator (kept in `trailing`).
    if (host.size() > relStart && host.back() == '/') {
        host.pop_back();
        trailing = true;
    }
    const size_t slash = host.rfind('/');
    if (host.size() <= relStart) {
        dirFd = rootFd;
        name = ".";
        return true;
    }
    if (slash == std::string::npos || slash < relStart) {
        dirFd = rootFd;
        name = host.c_str() + relStart;
        return true;
    }
    host[slash] = '\0';
    const int fd =
        OpenBeneath(rootFd, host.c_str() + relStart, O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
    const int err = errno;
    host[slash] = '/';
    if (fd < 0) {
        SetLastError(err == ELOOP                      ? ERROR_STOPPED_ON_SYMLINK
                     : err == ENOENT || err == ENOTDIR ? ERROR_PATH_NOT_FOUND
                                                       : ErrorFromErrno(err, host));
        return false;
    }
    dirFd = fd;
    ownsDir = true;
    name = host.c_str() + slash + 1;
    return true;
}

bool Resolved::IsLink() const {
    struct stat st;
    return onDrive && dirFd >= 0 && fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISLNK(st.st_mode);
}

DWORD Resolved::ErrorOf(int err) {
    if (!onDrive) return ErrorFromErrno(err, host);
    if (err == ELOOP) return ERROR_STOPPED_ON_SYMLINK;
    // The failure may have come from OpenSelf, before the directory was
    // looked at: look now, which tells a missing directory or a link on
    // the way from a missing file.
    if (!ownsDir && dirFd != rootFd && !Parent()) return GetLastError();
    if (IsLink()) return ERROR_STOPPED_ON_SYMLINK;
    if (err == ENOENT) return ERROR_FILE_NOT_FOUND;
    return ErrorFromErrno(err, host);
}

} // namespace win32
#endif
