// The run locks, the write probe and the look at a directory's owner, over
// the Win32 file calls.
//
// The lock is a byte far beyond the holder's text, so that a run that is
// refused can still read the text. The holder deletes the file before it
// lets go; a run that opened the file just before then may take the lock of
// a file that no longer has a name, so a run that has taken the lock reads
// the file back through its path to see that the path still names its file.
#include "os/OsLock.h"

#include <cstring>

#include "os/OsCodes.h"
#include "win32/Win32Access.h"

namespace {

constexpr DWORD kLockOffset = 0x7FFFFFF0u;
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr DWORD kHolderTextMost = 1024;
constexpr int kAttempts = 5;

// On Windows the lock file is opened as itself, never through a reparse
// point; elsewhere the Win32 layer follows no link.
#ifdef _WIN32
constexpr DWORD kNoLinkFlags = FILE_FLAG_OPEN_REPARSE_POINT;
bool IsLink(HANDLE h) {
    BY_HANDLE_FILE_INFORMATION info{};
    return GetFileInformationByHandle(h, &info) &&
           (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
}
#else
constexpr DWORD kNoLinkFlags = 0;
bool IsLink(HANDLE) {
    return false;
}
#endif

OVERLAPPED LockRange() {
    OVERLAPPED range = {};
    range.Offset = kLockOffset;
    return range;
}

// What the file at `path` holds now, up to kHolderTextMost bytes; false when
// it cannot be read.
bool ReadHolder(const char* path, std::string& text) {
    HANDLE h = CreateFileA(path, GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    char buffer[kHolderTextMost];
    DWORD read = 0;
    const BOOL ok = ReadFile(h, buffer, sizeof buffer, &read, nullptr);
    CloseHandle(h);
    if (!ok) return false;
    text.assign(buffer, read);
    return true;
}

// Takes the lock of the open lock file `h` without waiting. 0 when taken;
// otherwise the handle is closed, and when another holds it `heldBy` (when
// given) receives what the holder wrote.
int32_t TryLock(HANDLE h, const char* path, std::string* heldBy) {
    OVERLAPPED range = LockRange();
    if (LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &range))
        return 0;
    const int32_t code = OsLastError();
    CloseHandle(h);
    if (code == OS_LOCK_VIOLATION && heldBy) {
        std::string current;
        *heldBy = ReadHolder(path, current) ? current : std::string();
    }
    return code != 0 ? code : OS_LOCK_VIOLATION;
}

} // namespace

COsLock::~COsLock() {
    Release();
}

int32_t COsLock::Acquire(const char* path, const std::string& holder, std::string* heldBy) {
    Release();
    const std::string text = holder.substr(0, kHolderTextMost);
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        HANDLE h = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr, OPEN_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL | kNoLinkFlags, nullptr);
        if (h == INVALID_HANDLE_VALUE) return OsLastError();
        if (IsLink(h)) {
            // Never written through: a link planted at the lock's name.
            CloseHandle(h);
            SetLastError(ERROR_STOPPED_ON_SYMLINK);
            return OsLastError();
        }
        const int32_t locked = TryLock(h, path, heldBy);
        if (locked != 0) return locked;
        BOOL own = TRUE;
        if (Win32Ownership(path, &own, nullptr, nullptr) && !own) {
            // Another account's file that no run holds (left behind, or
            // planted with a mode that lets anyone write it): never written
            // into or deleted; the refusal calls it stale.
            OVERLAPPED range = LockRange();
            UnlockFileEx(h, 0, 1, 0, &range);
            CloseHandle(h);
            SetLastError(ERROR_ACCESS_DENIED);
            return OsLastError();
        }
        DWORD written = 0;
        const bool wrote =
            SetFilePointer(h, 0, nullptr, FILE_BEGIN) == 0 &&
            WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
            written == text.size() && SetEndOfFile(h);
        if (!wrote) {
            const int32_t code = OsLastError();
            DeleteFileA(path); // ours while we hold it; an empty lock names nobody
            CloseHandle(h);
            return code != 0 ? code : OS_WRITE_ERROR;
        }
        std::string check;
        if (ReadHolder(path, check) && check == text) {
            m_handle = h;
            m_path = path;
            return 0;
        }
        // The file went from under its path meanwhile: start again.
        CloseHandle(h);
    }
    return OS_LOCK_VIOLATION;
}

int32_t COsLock::Probe(const char* path, std::string* heldBy) {
    if (GetFileAttributesA(path) == INVALID_FILE_ATTRIBUTES) {
        const int32_t code = OsLastError();
        // No lock file: nobody holds it (the holder keeps the file while it does).
        return code == OS_FILE_NOT_FOUND || code == OS_PATH_NOT_FOUND ? 0 : code;
    }
    HANDLE h = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const int32_t code = OsLastError();
        return code == OS_FILE_NOT_FOUND ? 0 : code; // gone meanwhile
    }
    const int32_t locked = TryLock(h, path, heldBy);
    if (locked != 0) return locked;
    // Free: let go at once; the file stays as it was found.
    OVERLAPPED range = LockRange();
    UnlockFileEx(h, 0, 1, 0, &range);
    CloseHandle(h);
    return 0;
}

bool COsLock::IsStale(const char* path, std::string* leftBy) {
    HANDLE h = CreateFileA(path, GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    // A reader can take a shared lock, which a holder's exclusive lock forbids.
    OVERLAPPED range = LockRange();
    const bool free = LockFileEx(h, LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &range) != FALSE;
    if (free) UnlockFileEx(h, 0, 1, 0, &range);
    CloseHandle(h);
    if (free && leftBy) {
        std::string text;
        *leftBy = ReadHolder(path, text) ? text : std::string();
    }
    return free;
}

int32_t OsDirMayWrite(const char* dir) {
    return Win32MayWriteInDir(dir) ? 0 : OsLastError();
}

std::string OsDirOthersControl(const char* dir, bool mustOwn) {
    BOOL own = TRUE, othersMayWrite = FALSE;
    if (!dir || !Win32Ownership(dir, &own, &othersMayWrite, nullptr)) return std::string();
    if (mustOwn && !own) return "owned by another account";
    if (othersMayWrite) return "every account may write in it, and it is not sticky";
    return std::string();
}

void COsLock::Release() {
    if (!m_handle) return;
    // Deleted while still held, so that no other run takes this file's lock
    // between the two steps and then finds its name gone.
    DeleteFileA(m_path.c_str());
    OVERLAPPED range = LockRange();
    UnlockFileEx(m_handle, 0, 1, 0, &range);
    CloseHandle(m_handle);
    m_handle = nullptr;
    m_path.clear();
}

int32_t OsDirWritable(const char* dir) {
    const std::string base =
        std::string(dir) + "\\~quillmark-write-test-" + std::to_string(GetCurrentProcessId()) + "-";
    int32_t code = OS_FILE_EXISTS;
    for (int n = 0; n < kAttempts && code == OS_FILE_EXISTS; ++n) {
        const std::string path = base + std::to_string(n) + ".tmp";
        HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            code = OsLastError();
            continue;
        }
        CloseHandle(h);
        code = DeleteFileA(path.c_str()) ? 0 : OsLastError();
    }
    return code;
}
