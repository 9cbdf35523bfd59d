// The staged text file (see OsStagedText.h). Its placement is OsStaged's
// (OsPlacePartial), so a file system that needs another way of placing a
// file serves the run's whole-run files and its outputs alike.
#include "os/OsStagedText.h"

#include <vector>

#include "os/OsCodes.h"
#include "os/OsFile.h"
#include "os/OsStaged.h"

namespace {

// The byte the writer locks: far beyond any end of file, so that on Windows,
// whose locks bar reads and writes of the range, a reader of the file (a
// --verify while the run writes) is never barred.
OVERLAPPED LockRange() {
    OVERLAPPED range = {};
    range.OffsetHigh = 0x7FFFFFFF;
    return range;
}

// Whether a writer holds the file at `path` (a plain file of this account's).
bool HeldByWriter(const std::string& path) {
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    OVERLAPPED range = LockRange();
    const bool free = LockFileEx(h, LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &range) != FALSE;
    const bool held = !free && OsLastError() == OS_LOCK_VIOLATION;
    if (free) UnlockFileEx(h, 0, 1, 0, &range);
    CloseHandle(h);
    return held;
}

std::string DirOf(const std::string& path) {
    const size_t slash = path.rfind('\\');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

} // namespace

COsStagedText::~COsStagedText() {
    Close();
}

std::string COsStagedText::TemporaryPath() const {
    return OsPartialPath(m_finalPath);
}

int32_t COsStagedText::MayCreate(const std::string& finalPath) {
    const std::string partial = OsPartialPath(finalPath);
    if (GetFileAttributesA(partial.c_str()) == INVALID_FILE_ATTRIBUTES) return 0;
    if (!OsFileIsOwn(partial.c_str())) return OS_ACCESS_DENIED;
    return HeldByWriter(partial) ? OS_LOCK_VIOLATION : 0;
}

int32_t COsStagedText::Create(const std::string& finalPath) {
    Close();
    m_finalPath = finalPath;
    m_bytes = 0;
    m_torn = false;
    const std::string partial = TemporaryPath();
    HANDLE h = OsFileCreate(partial.c_str(), true);
    if (!h && OsLastError() == OS_FILE_EXISTS) {
        // A killed run of this account's left it; one still being written
        // (a run of another volume cannot share the name: the volume's lock
        // keeps it away) is left to its writer.
        const int32_t may = MayCreate(finalPath);
        if (may != 0) return may == OS_ACCESS_DENIED ? OS_FILE_EXISTS : may;
        OsFileDelete(partial.c_str());
        h = OsFileCreate(partial.c_str(), true);
    }
    if (!h) return OsLastError() != 0 ? OsLastError() : OS_WRITE_ERROR;
    OVERLAPPED range = LockRange();
    if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &range)) {
        // Made just now by this call: nobody else can hold it but a writer
        // that opened it in between, whose file it then is.
        const int32_t code = OsLastError() != 0 ? OsLastError() : OS_LOCK_VIOLATION;
        OsFileClose(h);
        return code;
    }
    m_handle = h;
    return 0;
}

int32_t COsStagedText::Append(std::string_view bytes) {
    if (!m_handle) return OS_FILE_NOT_OPENED;
    if (m_torn) return OS_WRITE_ERROR;
    const int32_t written =
        OsFileWrite(m_handle, bytes.data(), static_cast<uint32_t>(bytes.size()));
    if (written == static_cast<int32_t>(bytes.size())) {
        m_bytes += written;
        return 0;
    }
    const int32_t code = written < 0 && OsLastError() != 0 ? OsLastError() : OS_WRITE_ERROR;
    // Part of a piece (a full disk) would be a line that names nothing
    // whole: cut back to the last whole piece.
    if (written != 0) {
        LARGE_INTEGER at{};
        at.QuadPart = m_bytes;
        if (!SetFilePointerEx(m_handle, at, nullptr, FILE_BEGIN) || !SetEndOfFile(m_handle))
            m_torn = true;
    }
    return code;
}

int32_t COsStagedText::Close() {
    if (!m_handle) return 0;
    OVERLAPPED range = LockRange();
    UnlockFileEx(m_handle, 0, 1, 0, &range);
    const int32_t code = OsFileClose(m_handle);
    m_handle = nullptr;
    return code;
}

int32_t COsStagedText::Place() {
    if (!m_handle) return OS_FILE_NOT_OPENED;
    const int32_t closed = Close();
    if (closed != 0) return closed;
    if (m_torn) return OS_WRITE_ERROR;
    // Its bytes on disk before it takes its name, and the name after.
    const std::string dir = DirOf(m_finalPath);
    int32_t code = OsFlushFileSystems({dir}).front();
    if (code != 0) return code;
    code = OsPlacePartial(m_finalPath);
    if (code != 0) return code;
    return OsFlushFileSystems({dir}).front();
}
