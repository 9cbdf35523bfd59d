// Whether a host file is under the user's control alone (see Win32Trust.h).
// Both the path as given and the path its links lead to are walked up to
// the root: whoever can write a directory on either way can put another
// file, link or directory in the place of the one looked at.
#include "win32/Win32Trust.h"

#ifdef _WIN32

std::string Win32ForeignControl(const std::string&) {
    return std::string();
}

std::string Win32ForeignControlOfOpen(int) {
    return std::string();
}

#else
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Why what `st` describes is not the user's or root's alone; "" when it is.
std::string Foreign(const struct stat& st) {
    const uid_t me = geteuid();
    if (st.st_uid != me && st.st_uid != 0) return "is owned by user " + std::to_string(st.st_uid);
    if (S_ISLNK(st.st_mode)) return std::string(); // a link's own mode means nothing
    const bool sticky = S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0;
    if ((st.st_mode & S_IWOTH) != 0 && !sticky) return "is writable by others";
    if ((st.st_mode & S_IWGRP) != 0 && st.st_gid != 0 && !sticky)
        return "is writable by group " + std::to_string(st.st_gid);
    return std::string();
}

// Walks `path` (absolute, in normal form or not) from its end to the root,
// looking at each name without following it.
std::string Walk(std::string path) {
    bool last = true;
    while (!path.empty()) {
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0)
            return (last ? std::string("it cannot be looked at (")
                         : "its directory " + path + " cannot be looked at (") +
                   std::strerror(errno) + ")";
        const std::string why = Foreign(st);
        if (!why.empty()) {
            if (last) return "it " + why;
            return std::string(S_ISLNK(st.st_mode) ? "the link " : "its directory ") + path + " " +
                   why;
        }
        last = false;
        if (path == "/") break;
        const size_t slash = path.find_last_of('/');
        path = slash == 0 ? std::string("/") : path.substr(0, slash);
        while (path.size() > 1 && path.back() == '/')
            path.pop_back();
    }
    return std::string();
}

} // namespace

std::string Win32ForeignControl(const std::string& hostPath) {
    if (hostPath.empty()) return "it is no path";
    std::string absolute = hostPath;
    if (absolute[0] != '/') {
        char here[PATH_MAX];
        if (!getcwd(here, sizeof here))
            return std::string("it cannot be looked at (") + std::strerror(errno) + ")";
        absolute = std::string(here) + "/" + hostPath;
    }
    while (absolute.size() > 1 && absolute.back() == '/')
        absolute.pop_back();
    std::string why = Walk(absolute);
    if (!why.empty()) return why;
    // Where the links lead: that file and its directories as well.
    char* real = realpath(absolute.c_str(), nullptr);
    if (!real) return std::string("it cannot be looked at (") + std::strerror(errno) + ")";
    const std::string resolved = real;
    std::free(real);
    if (resolved != absolute) why = Walk(resolved);
    return why;
}

std::string Win32ForeignControlOfOpen(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0)
        return std::string("it cannot be looked at (") + std::strerror(errno) + ")";
    const std::string why = Foreign(st);
    return why.empty() ? why : "it " + why;
}

#endif
