// Staged files: written under a temporary name, renamed into place when
// complete. The temporary file is created exclusively (never opened through
// anything already at its name) after what a killed run of the same process
// number left there, a file of this account's own, has been deleted.
#include "os/OsStaged.h"

#include <cstring>

#include "os/OsCodes.h"
#include "os/OsFile.h"
#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#include "win32/Win32Drives.h"
#endif

namespace {

const char kStagedPrefix[] = "~quillmark-";
const char kStagedSuffix[] = ".partial";

std::string DirOf(const char* path) {
    const char* slash = std::strrchr(path, '\\');
    return slash ? std::string(path, static_cast<size_t>(slash - path)) : std::string(".");
}

bool EndsWith(const char* text, const char* tail) {
    const size_t n = std::strlen(text), m = std::strlen(tail);
    return n >= m && std::memcmp(text + n - m, tail, m) == 0;
}

} // namespace

std::string OsStagedPath(const std::string& dir) {
    static const std::string name =
        kStagedPrefix + std::to_string(GetCurrentProcessId()) + kStagedSuffix;
    return dir + "\\" + name;
}

std::string OsPartialPath(const std::string& finalPath) {
    return finalPath + kStagedSuffix;
}

bool OsIsStagedName(const char* name) {
    return name && EndsWith(name, kStagedSuffix);
}

int32_t OsStageFile(const char* finalPath, const void* bytes, uint32_t size) {
    if (!finalPath) return OS_NULL_FILE_NAME;
    const std::string staged = OsStagedPath(DirOf(finalPath));
    HANDLE file = OsFileCreate(staged.c_str(), true);
    if (!file && OsLastError() == OS_FILE_EXISTS && OsFileIsOwn(staged.c_str())) {
        // A killed run of the same process number left it. Anything else
        // there (another account's file, a directory) is left as it is, and
        // the output is not written.
        OsFileDelete(staged.c_str());
        file = OsFileCreate(staged.c_str(), true);
    }
    if (!file) return OsLastError();
    const int32_t written = OsFileWrite(file, bytes, size);
    const int32_t writeError =
        written == static_cast<int32_t>(size) ? 0 : (written < 0 ? OsLastError() : OS_WRITE_ERROR);
    const int32_t closeError = OsFileClose(file);
    if (writeError != 0 || closeError != 0) {
        OsFileDelete(staged.c_str());
        return writeError != 0 ? writeError : closeError;
    }
    return 0;
}

int32_t OsPlaceStaged(const char* finalPath, bool replace) {
    if (!finalPath) return OS_NULL_FILE_NAME;
    const std::string staged = OsStagedPath(DirOf(finalPath));
    if (MoveFileExA(staged.c_str(), finalPath, replace ? MOVEFILE_REPLACE_EXISTING : 0)) return 0;
    const int32_t code = OsLastError();
    return code;
}

void OsDiscardStaged(const char* finalPath) {
    if (!finalPath) return;
    OsFileDelete(OsStagedPath(DirOf(finalPath)).c_str());
}

int32_t OsWriteWhole(const char* finalPath, const void* bytes, uint32_t size, bool replace) {
    int32_t code = OsStageFile(finalPath, bytes, size);
    if (code != 0) return code;
    code = OsPlaceStaged(finalPath, replace);
    if (code != 0) OsDiscardStaged(finalPath);
    return code;
}

int32_t OsFlushFileSystem(const char* dir) {
    if (!dir) return OS_NULL_FILE_NAME;
#ifdef _WIN32
    // Flushing a whole volume needs rights an operator does not have; the
    // files were closed, which hands them to the system's own write-back.
    return 0;
#else
    const std::string host = Win32HostPath(dir);
    if (host.empty()) return OS_PATH_NOT_FOUND;
    const int fd = open(host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return OS_PATH_NOT_FOUND;
    const int synced = syncfs(fd);
    close(fd);
    return synced == 0 ? 0 : OS_WRITE_ERROR;
#endif
}
