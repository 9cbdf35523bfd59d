// Reading a font or colour profile file (see FileChecks.h): opened without
// waiting, so that a FIFO (which would wait for a writer for ever) or a
// device is refused at once, then asked what it is through the open file
// itself, so that what is read is what was looked at.
#include "pdf/FileChecks.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

std::string Megabytes(size_t bytes) {
    return std::to_string(bytes >> 20) + " MB";
}

#ifdef _WIN32
using Stat = struct _stat64;
int OpenForReading(const char* path) {
    return _open(path, _O_RDONLY | _O_BINARY | _O_NOINHERIT);
}
int StatOf(int fd, Stat* st) {
    return _fstat64(fd, st);
}
int ReadSome(int fd, unsigned char* into, size_t count) {
    return _read(fd, into, static_cast<unsigned>(count));
}
void CloseFile(int fd) {
    _close(fd);
}
// What a file is, for one that is not a regular file.
const char* KindOf(const Stat& st) {
    if ((st.st_mode & _S_IFMT) == _S_IFDIR) return "a directory";
    if ((st.st_mode & _S_IFMT) == _S_IFCHR) return "a device";
    return "not a regular file";
}
bool IsRegular(const Stat& st) {
    return (st.st_mode & _S_IFMT) == _S_IFREG;
}
#else
using Stat = struct stat;
int OpenForReading(const char* path) {
    return open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
}
int StatOf(int fd, Stat* st) {
    return fstat(fd, st);
}
ssize_t ReadSome(int fd, unsigned char* into, size_t count) {
    return read(fd, into, count);
}
void CloseFile(int fd) {
    close(fd);
}
const char* KindOf(const Stat& st) {
    if (S_ISDIR(st.st_mode)) return "a directory";
    if (S_ISFIFO(st.st_mode)) return "a FIFO";
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "a device";
    if (S_ISSOCK(st.st_mode)) return "a socket";
    return "not a regular file";
}
bool IsRegular(const Stat& st) {
    return S_ISREG(st.st_mode);
}
#endif

} // namespace

std::string ReadRegularFile(const char* path, size_t maxBytes, std::vector<unsigned char>& bytes) {
    bytes.clear();
    const int fd = OpenForReading(path);
    if (fd < 0) return std::string("cannot be read (") + std::strerror(errno) + ")";
    std::string why;
    Stat st{};
    if (StatOf(fd, &st) != 0) {
        why = std::string("cannot be read (") + std::strerror(errno) + ")";
    } else if (!IsRegular(st)) {
        const std::string kind = KindOf(st);
        why = kind == "not a regular file" ? "is " + kind : "is " + kind + ", not a regular file";
    } else if (st.st_size < 0 || static_cast<unsigned long long>(st.st_size) > maxBytes) {
        why = "is larger than " + Megabytes(maxBytes);
    } else {
        // Read the size it has and more as long as there is more, to the
        // bound and one byte past it: a file that grows past the bound while
        // it is read is refused, not cut.
        const size_t size = static_cast<size_t>(st.st_size);
        bytes.resize(size + 1);
        size_t got = 0;
        for (;;) {
            if (got == bytes.size()) {
                if (bytes.size() > maxBytes) break;
                bytes.resize(bytes.size() * 2 > maxBytes ? maxBytes + 1 : bytes.size() * 2);
            }
            const auto n = ReadSome(fd, bytes.data() + got, bytes.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                why = std::string("cannot be read (") + std::strerror(errno) + ")";
                break;
            }
            if (n == 0) break;
            got += static_cast<size_t>(n);
        }
        if (why.empty() && got > maxBytes) why = "is larger than " + Megabytes(maxBytes);
        bytes.resize(why.empty() ? got : 0);
    }
    CloseFile(fd);
    if (!why.empty()) bytes.clear();
    return why;
}
