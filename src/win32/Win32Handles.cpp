// The handle table: Win32 handles of open files and directory searches are
// small numbers (multiples of four, as the system's are) that index this
// table, so a stale or foreign handle is refused with ERROR_INVALID_HANDLE
// instead of reaching some unrelated descriptor.
#ifndef _WIN32
#include <atomic>
#include <mutex>
#include <vector>
#include "win32/Win32Internal.h"

namespace {

enum class Kind { Free, File, Find };

struct Slot {
    Kind kind = Kind::Free;
    int fd = -1;
    bool overlapped = false;
    // The size the file had when a reader opened it, until it is asked for,
    // and the count of size changes in the process at that time.
    int64_t openSize = -1;
    uint64_t sizeChanges = 0;
    win32::FindState* find = nullptr;
};

std::mutex g_lock;
std::vector<Slot> g_slots;
// Writes and truncations through any handle of the process, so far.
std::atomic<uint64_t> g_sizeChanges{0};
// Bit 30 marks overlapped handles in the Os library, so handles stay below it.
const size_t kMaxSlots = (size_t(1) << 28) - 1;

HANDLE HandleOf(size_t index) {
    return reinterpret_cast<HANDLE>((index + 1) * 4);
}

// The table index of a handle, or -1 when the value cannot be one of ours.
long IndexOf(HANDLE h) {
    uintptr_t v = reinterpret_cast<uintptr_t>(h);
    if (v == 0 || (v & 3) != 0 || h == INVALID_HANDLE_VALUE) return -1;
    size_t index = v / 4 - 1;
    if (index >= g_slots.size()) return -1;
    return static_cast<long>(index);
}

HANDLE Add(const Slot& slot) {
    std::lock_guard<std::mutex> guard(g_lock);
    for (size_t i = 0; i < g_slots.size(); ++i) {
        if (g_slots[i].kind == Kind::Free) {
            g_slots[i] = slot;
            return HandleOf(i);
        }
    }
    if (g_slots.size() >= kMaxSlots) return nullptr;
    g_slots.push_back(slot);
    return HandleOf(g_slots.size() - 1);
}

} // namespace

namespace win32 {

uint64_t SizeChanges() {
    return g_sizeChanges.load();
}

HANDLE AddFileHandle(int fd, bool overlapped, int64_t openSize, uint64_t sizeChanges) {
    Slot slot;
    slot.kind = Kind::File;
    slot.fd = fd;
    slot.overlapped = overlapped;
    slot.openSize = openSize;
    slot.sizeChanges = sizeChanges;
    HANDLE h = Add(slot);
    if (!h) SetLastError(ERROR_TOO_MANY_OPEN_FILES);
    return h;
}

HANDLE AddFindHandle(FindState* find) {
    Slot slot;
    slot.kind = Kind::Find;
    slot.find = find;
    HANDLE h = Add(slot);
    if (!h) SetLastError(ERROR_TOO_MANY_OPEN_FILES);
    return h;
}

int FileDescriptor(HANDLE h, bool* overlapped) {
    std::lock_guard<std::mutex> guard(g_lock);
    long index = IndexOf(h);
    if (index < 0 || g_slots[index].kind != Kind::File) {
        SetLastError(ERROR_INVALID_HANDLE);
        return -1;
    }
    if (overlapped) *overlapped = g_slots[index].overlapped;
    return g_slots[index].fd;
}

bool TakeOpenSize(HANDLE h, int64_t* size) {
    std::lock_guard<std::mutex> guard(g_lock);
    long index = IndexOf(h);
    if (index < 0 || g_slots[index].kind != Kind::File || g_slots[index].openSize < 0) return false;
    *size = g_slots[index].openSize;
    g_slots[index].openSize = -1;
    // Another handle of ours may have written to the file since.
    return g_slots[index].sizeChanges == g_sizeChanges.load();
}

void NoteSizeChange() {
    g_sizeChanges.fetch_add(1);
}

FindState* FindOf(HANDLE h) {
    std::lock_guard<std::mutex> guard(g_lock);
    long index = IndexOf(h);
    if (index < 0 || g_slots[index].kind != Kind::Find) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return g_slots[index].find;
}

int RemoveFileHandle(HANDLE h) {
    std::lock_guard<std::mutex> guard(g_lock);
    long index = IndexOf(h);
    if (index < 0 || g_slots[index].kind != Kind::File) {
        SetLastError(ERROR_INVALID_HANDLE);
        return -1;
    }
    int fd = g_slots[index].fd;
    g_slots[index] = Slot();
    return fd;
}

FindState* RemoveFindHandle(HANDLE h) {
    std::lock_guard<std::mutex> guard(g_lock);
    long index = IndexOf(h);
    if (index < 0 || g_slots[index].kind != Kind::Find) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    FindState* find = g_slots[index].find;
    g_slots[index] = Slot();
    return find;
}

} // namespace win32
#endif
