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

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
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

// The numbers of the temporary names this process's staged files hold: a
// file takes the lowest free one, so that a run on one thread uses the one
// name without a number, and a run on several a few names, not one per file.
std::mutex g_slotLock;
std::vector<bool> g_slotsTaken;

int TakeSlot() {
    std::lock_guard<std::mutex> hold(g_slotLock);
    for (size_t i = 0; i < g_slotsTaken.size(); ++i)
        if (!g_slotsTaken[i]) {
            g_slotsTaken[i] = true;
            return static_cast<int>(i);
        }
    g_slotsTaken.push_back(true);
    return static_cast<int>(g_slotsTaken.size() - 1);
}

void FreeSlot(int slot) {
    if (slot < 0) return;
    std::lock_guard<std::mutex> hold(g_slotLock);
    g_slotsTaken[static_cast<size_t>(slot)] = false;
}

std::string SlotPath(const std::string& dir, int slot) {
    char name[64];
    const unsigned long process = static_cast<unsigned long>(GetCurrentProcessId());
    if (slot > 0)
        std::snprintf(name, sizeof name, "%s%lu-%d%s", kStagedPrefix, process, slot, kStagedSuffix);
    else
        std::snprintf(name, sizeof name, "%s%lu%s", kStagedPrefix, process, kStagedSuffix);
    return dir + "\\" + name;
}

// Files with no name that staged outputs hold open. Outputs written ahead
// on many threads would otherwise hold a descriptor each, up to the
// process's limit; past this many, a file is staged under a temporary name
// (and closed) instead.
const int kMaxUnnamedHeld = 256;
std::atomic<int> g_unnamedHeld{0};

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

} // namespace

// The staged file's parts, for the calls below.
struct OsStagedAccess {
    static HANDLE& Unnamed(OsStagedFile& f) { return f.m_unnamed; }
    static std::string& Temporary(OsStagedFile& f) { return f.m_temporary; }
    static int& Slot(OsStagedFile& f) { return f.m_slot; }

    // Closes the file with no name: it is gone with its handle. The close's code.
    static int32_t CloseUnnamed(OsStagedFile& f) {
        if (!f.m_unnamed) return 0;
        const int32_t closed = OsFileClose(f.m_unnamed);
        f.m_unnamed = nullptr;
        --g_unnamedHeld;
        return closed;
    }
    // The temporary name is no longer the file's (renamed, or deleted).
    static void ForgetTemporary(OsStagedFile& f) {
        f.m_temporary.clear();
        FreeSlot(f.m_slot);
        f.m_slot = -1;
    }
};

namespace {

using A = OsStagedAccess;

// The output this thread has staged: a file with no name yet, open until
// it is named or dropped, or a file this thread made under a temporary
// name. Only that file is ever deleted by a discard: whatever else has the
// temporary name (another account's file) is not the run's.
//
// The objects are owned here, not by their threads: a thread_local object
// with a destructor is destroyed after its storage has been freed under
// mingw-w64's emulated thread-local storage (a crash on Windows), so a
// thread keeps only a pointer. A thread that ends leaves its object here,
// normally empty; what it still holds is dropped when the process ends.
std::mutex g_threadsLock;
std::vector<std::unique_ptr<OsStagedFile>> g_threadsStaged;

OsStagedFile& ThisThreads() {
    static thread_local OsStagedFile* staged = nullptr;
    if (!staged) {
        auto made = std::make_unique<OsStagedFile>();
        staged = made.get();
        std::lock_guard<std::mutex> hold(g_threadsLock);
        g_threadsStaged.push_back(std::move(made));
    }
    return *staged;
}

#ifndef _WIN32
// Gives the unnamed staged file a temporary name, for a place that must
// replace what has the final name (a link cannot replace a name). 0 or an
// Os code; the file is closed either way, and named when 0.
int32_t NameUnnamedStaged(OsStagedFile& state, const std::string& dir) {
    const int slot = TakeSlot();
    const std::string staged = SlotPath(dir, slot);
    bool named = Win32NameUnnamed(A::Unnamed(state), staged.c_str()) != FALSE;
    if (!named && OsLastError() == OS_FILE_EXISTS && OsFileIsOwn(staged.c_str())) {
        OsFileDelete(staged.c_str());
        named = Win32NameUnnamed(A::Unnamed(state), staged.c_str()) != FALSE;
    }
    const int32_t code = named ? 0 : OsLastError();
    const int32_t closed = A::CloseUnnamed(state);
    if (code == 0 && closed != 0) OsFileDelete(staged.c_str());
    if (code != 0 || closed != 0) {
        FreeSlot(slot);
        return code != 0 ? code : closed;
    }
    A::Temporary(state) = staged;
    A::Slot(state) = slot;
    return 0;
}
#endif

} // namespace

OsStagedFile& OsStagedFile::operator=(OsStagedFile&& other) noexcept {
    if (this == &other) return *this;
    Drop();
    m_unnamed = std::exchange(other.m_unnamed, nullptr);
    m_temporary = std::move(other.m_temporary);
    other.m_temporary.clear();
    m_slot = std::exchange(other.m_slot, -1);
    return *this;
}

void OsStagedFile::Drop() {
    A::CloseUnnamed(*this);
    if (!m_temporary.empty()) OsFileDelete(m_temporary.c_str());
    A::ForgetTemporary(*this);
}

OsStagedFile OsTakeStaged() {
    return std::move(ThisThreads());
}

void OsGiveStaged(OsStagedFile&& file) {
    ThisThreads() = std::move(file);
}

std::string OsStagedPath(const std::string& dir) {
    return SlotPath(dir, 0);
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
    OsStagedFile& state = ThisThreads();
    state.Drop();
#ifndef _WIN32
    if (g_unnamedHeld.load() < kMaxUnnamedHeld) {
        if (HANDLE unnamed = Win32CreateUnnamed(finalPath)) {
            const int32_t writeError = WriteAll(unnamed, bytes, size);
            if (writeError != 0) {
                OsFileClose(unnamed);
                return writeError;
            }
            A::Unnamed(state) = unnamed;
            ++g_unnamedHeld;
            return 0;
        }
    }
    // Any failure goes the named way, which says what it is.
#endif
    const int slot = TakeSlot();
    const std::string staged = SlotPath(DirOf(finalPath), slot);
    HANDLE file = CreateStaged(staged);
    if (!file) {
        const int32_t code = OsLastError();
        FreeSlot(slot);
        return code;
    }
    const int32_t writeError = WriteAll(file, bytes, size);
    const int32_t closeError = OsFileClose(file);
    if (writeError != 0 || closeError != 0) {
        OsFileDelete(staged.c_str());
        FreeSlot(slot);
        return writeError != 0 ? writeError : closeError;
    }
    A::Temporary(state) = staged;
    A::Slot(state) = slot;
    return 0;
}

int32_t OsPlaceStaged(const char* finalPath, bool replace) {
    if (!finalPath) return OS_NULL_FILE_NAME;
    OsStagedFile& state = ThisThreads();
#ifndef _WIN32
    if (HANDLE unnamed = A::Unnamed(state)) {
        if (Win32NameUnnamed(unnamed, finalPath)) {
            const int32_t closed = A::CloseUnnamed(state);
            // Named but not closed cleanly: the file under that name may
            // lack what the close did not write, so it does not stay.
            if (closed != 0) OsFileDelete(finalPath);
            return closed;
        }
        const int32_t code = OsLastError();
        // Taken: the file stays unnamed for another name, unless the name
        // must be replaced, which takes a temporary name and a rename.
        if (code != OS_FILE_EXISTS || !replace) return code;
        const int32_t named = NameUnnamedStaged(state, DirOf(finalPath));
        if (named != 0) return named;
    }
#endif
    // Nothing this thread made is at a temporary name (a failed stage):
    // what is there is left alone.
    const std::string staged = A::Temporary(state);
    if (staged.empty()) return OS_FILE_NOT_FOUND;
#ifndef _WIN32
    const BOOL moved = Win32MoveStaged(staged.c_str(), finalPath, replace);
#else
    const BOOL moved =
        MoveFileExA(staged.c_str(), finalPath, replace ? MOVEFILE_REPLACE_EXISTING : 0);
#endif
    if (moved) {
        A::ForgetTemporary(state);
        return 0;
    }
    return OsLastError();
}

void OsDiscardStaged(const char* finalPath) {
    if (!finalPath) return;
    ThisThreads().Drop();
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
