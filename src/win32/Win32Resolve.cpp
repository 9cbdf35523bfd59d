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
#include <string>
#include <sys/stat.h>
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

// The directories Parent opened most recently on this thread. A run does
// its work in a few directories (its output directories above all), so the
// directory of a delete or a rename is usually one of them: kept open, it is
// looked at (is it still there?) instead of being looked up again. A kept
// directory was found below its root through no link; it stays the same
// directory whatever is later renamed around it.
struct KeptDir {
    uint64_t roots = 0; // g_rootsChanged when it was found
    int rootFd = -1;
    std::string rel;
    int fd = -1;
    ~KeptDir() {
        if (fd >= 0) close(fd);
    }
};
constexpr unsigned kKeptDirs = 4;
thread_local KeptDir t_kept[kKeptDirs];
thread_local unsigned t_nextKept = 0;

int KeptParent(int rootFd, const char* rel, bool trust) {
    const uint64_t roots = win32::g_rootsChanged.load();
    for (KeptDir& k : t_kept) {
        if (k.fd < 0 || k.rootFd != rootFd || k.roots != roots || k.rel != rel) continue;
        // A directory removed since (and perhaps made anew) is looked up
        // again; a caller that trusts it looks again when the call finds
        // nothing (see Resolved::Refresh).
        struct stat st;
        if (trust || (fstat(k.fd, &st) == 0 && st.st_nlink > 0)) return k.fd;
        close(k.fd);
        k.fd = -1;
        return -1;
    }
    return -1;
}

void ForgetKept(int fd) {
    for (KeptDir& k : t_kept)
        if (k.fd == fd) {
            close(k.fd);
            k.fd = -1;
        }
}

void KeepParent(int rootFd, const char* rel, int fd) {
    KeptDir& k = t_kept[t_nextKept++ % kKeptDirs];
    if (k.fd >= 0) close(k.fd);
    k.roots = win32::g_rootsChanged.load();
    k.rootFd = rootFd;
    k.rel = rel;
    k.fd = fd;
}

} // namespace

void Win32ForgetKeptDirectories() {
    // A kept directory is taken only while the count it was kept at holds.
    win32::g_rootsChanged.fetch_add(1);
}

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
    // A call on the root itself looks whether it is still there; below it
    // a lookup that finds nothing does (Beneath).
    if (onDrive && relStart >= host.size()) {
        const int fresh = FreshRoot(rootFd);
        if (fresh >= 0) rootFd = fresh;
    }
    return true;
}

int Resolved::Beneath(const char* rel, int flags, mode_t mode) {
    int fd = OpenBeneath(rootFd, rel, flags, mode);
    if (fd < 0 && errno == ENOENT) {
        const int fresh = FreshRoot(rootFd);
        if (fresh >= 0) {
            rootFd = fresh;
            fd = OpenBeneath(rootFd, rel, flags, mode);
        } else {
            errno = ENOENT;
        }
    }
    return fd;
}

int Resolved::OpenSelf(int flags, mode_t mode) {
    if (!onDrive) {
        int fd;
        do {
            fd = open(host.c_str(), flags, mode);
        } while (fd < 0 && errno == EINTR);
        return fd;
    }
    return Beneath(host.c_str() + relStart, flags | (trailing ? O_DIRECTORY : 0), mode);
}

bool Resolved::Refresh() {
    if (!keptUsed) return false;
    ForgetKept(dirFd);
    haveParent = false;
    keptUsed = false;
    trailing = false;
    return Parent();
}

bool Resolved::Parent(bool trustKept) {
    if (!onDrive) {
        dirFd = AT_FDCWD;
        name = host.c_str();
        return true;
    }
    if (haveParent) return true;
    // The last component without a trailing separator (kept in `trailing`).
    if (host.size() > relStart && host.back() == '/') {
        host.pop_back();
        trailing = true;
    }
    const size_t slash = host.rfind('/');
    if (host.size() <= relStart) {
        dirFd = rootFd;
        name = ".";
        haveParent = true;
        return true;
    }
    if (slash == std::string::npos || slash < relStart) {
        dirFd = rootFd;
        name = host.c_str() + relStart;
        haveParent = true;
        return true;
    }
    host[slash] = '\0';
    const char* rel = host.c_str() + relStart;
    int fd = KeptParent(rootFd, rel, trustKept);
    const bool kept = fd >= 0;
    keptUsed = kept && trustKept;
    if (!kept) fd = Beneath(rel, O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
    const int err = errno;
    if (fd >= 0 && !kept) KeepParent(rootFd, rel, fd);
    host[slash] = '/';
    if (fd < 0) {
        SetLastError(err == ELOOP                      ? ERROR_STOPPED_ON_SYMLINK
                     : err == ENOENT || err == ENOTDIR ? ERROR_PATH_NOT_FOUND
                                                       : ErrorFromErrno(err, host));
        return false;
    }
    dirFd = fd; // kept for the thread, not owned here
    ownsDir = false;
    haveParent = true;
    name = host.c_str() + slash + 1;
    return true;
}

bool Resolved::ParentShared(const Resolved& other) {
    haveParent = false; // looked up again after other's Refresh
    if (!onDrive || !other.onDrive || !other.haveParent || other.dirFd == other.rootFd ||
        rootFd != other.rootFd)
        return Parent();
    const size_t slash = host.rfind('/');
    const size_t otherSlash = other.host.rfind('/');
    if (host.empty() || host.back() == '/' || slash == std::string::npos || slash < relStart ||
        slash != otherSlash || host.compare(0, slash, other.host, 0, slash) != 0)
        return Parent();
    dirFd = other.dirFd; // other's, which outlives this use
    ownsDir = false;
    haveParent = true;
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
    if (!haveParent && !Parent()) return GetLastError();
    if (IsLink()) return ERROR_STOPPED_ON_SYMLINK;
    if (err == ENOENT) return ERROR_FILE_NOT_FOUND;
    return ErrorFromErrno(err, host);
}

} // namespace win32
#endif
