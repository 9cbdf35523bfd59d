// Staged files: written whole before they get their final name. Where the
// kernel and the file system allow it, an output is written into a file
// with no name in its directory and then linked to its final name, one
// directory operation that also fails when the name is taken (so a known
// report's page is tried on name after name without a rename), and a killed
// run leaves no file behind at all. Elsewhere (Windows, a file system
// without unnamed files) it is written under a temporary name and renamed
// into place. That temporary file is created exclusively (never opened
// through anything already at its name) after what a killed run of the same
// process number left there, a file of this account's own, has been deleted.
#include "os/OsStaged.h"

#include <cstring>
#include <utility>

#include "os/OsCodes.h"
#include "os/OsFile.h"
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include "win32/Win32Drives.h"
#include "win32/Win32Unnamed.h"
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

// The output this thread has staged: a file with no name yet, open until
// it is named or dropped, or a file this thread made under the temporary
// name. Only that file is ever deleted by a discard: whatever else has the
// temporary name (another account's file) is not the run's.
struct Staged {
    HANDLE unnamed = nullptr;
    bool named = false;
};

Staged& ThisThreads() {
    static thread_local Staged staged;
    return staged;
}

// Closes a file that was never named: it is gone with its handle.
void DropUnnamed() {
    Staged& staged = ThisThreads();
    if (staged.unnamed) OsFileClose(staged.unnamed);
    staged.unnamed = nullptr;
}

// Writes the whole of `bytes` to `file`; 0 or the Os code.
int32_t WriteAll(HANDLE file, const void* bytes, uint32_t size) {
    const int32_t written = OsFileWrite(file, bytes, size);
    return written == static_cast<int32_t>(size) ? 0
                                                 : (written < 0 ? OsLastError() : OS_WRITE_ERROR);
}

// Creates the temporary name exclusively, taking the place of a leftover of
// this account's own; null (last error set) when it cannot be.
HANDLE CreateStaged(const std::string& staged) {
    HANDLE file = OsFileCreate(staged.c_str(), true);
    if (!file && OsLastError() == OS_FILE_EXISTS && OsFileIsOwn(staged.c_str())) {
        // A killed run of the same process number left it. Anything else
        // there (another account's file, a directory) is left as it is, and
        // the output is not written.
        OsFileDelete(staged.c_str());
        file = OsFileCreate(staged.c_str(), true);
    }
    return file;
}

#ifndef _WIN32
// Gives the unnamed staged file the temporary name, for a place that must
// replace what has the final name (a link cannot replace a name). 0 or an
// Os code; the file is closed either way, and named when 0.
int32_t NameUnnamedStaged(const std::string& staged) {
    Staged& state = ThisThreads();
    bool named = Win32NameUnnamed(state.unnamed, staged.c_str()) != FALSE;
    if (!named && OsLastError() == OS_FILE_EXISTS && OsFileIsOwn(staged.c_str())) {
        OsFileDelete(staged.c_str());
        named = Win32NameUnnamed(state.unnamed, staged.c_str()) != FALSE;
    }
    const int32_t code = named ? 0 : OsLastError();
    const int32_t closed = OsFileClose(state.unnamed);
    state.unnamed = nullptr;
    if (code != 0) return code;
    if (closed != 0) {
        OsFileDelete(staged.c_str());
        return closed;
    }
    state.named = true;
    return 0;
}
#endif

} // namespace

std::string OsStagedPath(const std::string& dir) {
    static const std::string name =
        kStagedPrefix + std::to_string(GetCurrentProcessId()) + kStagedSuffix;
    return dir + "\\" + name;
}

std::string OsPartialPath(const std::string& finalPath) {
    return finalPath + kStagedSuffix;
}

int32_t OsPlacePartial(const std::string& finalPath) {
    const std::string partial = OsPartialPath(finalPath);
    return MoveFileExA(partial.c_str(), finalPath.c_str(), MOVEFILE_REPLACE_EXISTING)
               ? 0
               : OsLastError();
}

bool OsIsStagedName(const char* name) {
    return name && EndsWith(name, kStagedSuffix);
}

int32_t OsStageFile(const char* finalPath, const void* bytes, uint32_t size) {
    if (!finalPath) return OS_NULL_FILE_NAME;
    DropUnnamed();
    ThisThreads().named = false;
#ifndef _WIN32
    if (HANDLE unnamed = Win32CreateUnnamed(finalPath)) {
        const int32_t writeError = WriteAll(unnamed, bytes, size);
        if (writeError != 0) {
            OsFileClose(unnamed);
            return writeError;
        }
        ThisThreads().unnamed = unnamed;
        return 0;
    }
    // Any failure goes the named way, which says what it is.
#endif
    const std::string staged = OsStagedPath(DirOf(finalPath));
    HANDLE file = CreateStaged(staged);
    if (!file) return OsLastError();
    const int32_t writeError = WriteAll(file, bytes, size);
    const int32_t closeError = OsFileClose(file);
    if (writeError != 0 || closeError != 0) {
        OsFileDelete(staged.c_str());
        return writeError != 0 ? writeError : closeError;
    }
    ThisThreads().named = true;
    return 0;
}

int32_t OsPlaceStaged(const char* finalPath, bool replace) {
    if (!finalPath) return OS_NULL_FILE_NAME;
    const std::string staged = OsStagedPath(DirOf(finalPath));
    Staged& state = ThisThreads();
#ifndef _WIN32
    if (HANDLE unnamed = state.unnamed) {
        if (Win32NameUnnamed(unnamed, finalPath)) {
            state.unnamed = nullptr;
            const int32_t closed = OsFileClose(unnamed);
            // Named but not closed cleanly: the file under that name may
            // lack what the close did not write, so it does not stay.
            if (closed != 0) OsFileDelete(finalPath);
            return closed;
        }
        const int32_t code = OsLastError();
        // Taken: the file stays unnamed for another name, unless the name
        // must be replaced, which takes the temporary name and a rename.
        if (code != OS_FILE_EXISTS || !replace) return code;
        const int32_t named = NameUnnamedStaged(staged);
        if (named != 0) return named;
    }
#endif
    // Nothing this thread made is at the temporary name (a failed stage):
    // what is there is left alone.
    if (!state.named) return OS_FILE_NOT_FOUND;
    if (MoveFileExA(staged.c_str(), finalPath, replace ? MOVEFILE_REPLACE_EXISTING : 0)) {
        state.named = false;
        return 0;
    }
    return OsLastError();
}

void OsDiscardStaged(const char* finalPath) {
    if (!finalPath) return;
    Staged& state = ThisThreads();
    if (state.unnamed) DropUnnamed();
    if (state.named) OsFileDelete(OsStagedPath(DirOf(finalPath)).c_str());
    state.named = false;
}

int32_t OsWriteWhole(const char* finalPath, const void* bytes, uint32_t size, bool replace) {
    int32_t code = OsStageFile(finalPath, bytes, size);
    if (code != 0) return code;
    code = OsPlaceStaged(finalPath, replace);
    if (code != 0) OsDiscardStaged(finalPath);
    return code;
}

void OsForgetOutputDirectories() {
#ifndef _WIN32
    Win32ForgetKeptDirectories();
#endif
}

// The outputs reach the disk in this one flush at the end, not file by file:
// starting each output's write-back as it is written (sync_file_range) cost
// a run of 5,000 reports on ext4 about four times the time the flush then
// saved, since the flush writes the many small files out together.
std::vector<int32_t> OsFlushFileSystems(const std::vector<std::string>& dirs) {
    std::vector<int32_t> codes(dirs.size(), 0);
#ifndef _WIN32
    // One flush of a file system puts all of it on disk: the output
    // directories usually share one, which is then flushed once.
    std::vector<std::pair<dev_t, int32_t>> flushed;
    for (size_t i = 0; i < dirs.size(); ++i) {
        const std::string host = Win32HostPath(dirs[i]);
        const int fd = host.empty() ? -1 : open(host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        struct stat st {};
        if (fd < 0 || fstat(fd, &st) != 0) {
            if (fd >= 0) close(fd);
            codes[i] = OS_PATH_NOT_FOUND;
            continue;
        }
        bool done = false;
        for (const auto& [device, code] : flushed)
            if (device == st.st_dev) {
                codes[i] = code;
                done = true;
            }
        if (!done) {
            codes[i] = syncfs(fd) == 0 ? 0 : OS_WRITE_ERROR;
            flushed.emplace_back(st.st_dev, codes[i]);
        }
        close(fd);
    }
#endif
    // On Windows flushing a whole volume needs rights an operator does not
    // have; the files were closed, which hands them to the system's own
    // write-back.
    return codes;
}
