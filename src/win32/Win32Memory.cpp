// VirtualAlloc and VirtualFree over anonymous mappings: memory that is
// committed, zero-filled and page-aligned, released again as one block.
#ifndef _WIN32
#include <cerrno>
#include <map>
#include <mutex>
#include <sys/mman.h>
#include "win32/Win32Internal.h"

namespace {
// munmap needs the length that VirtualFree(p, 0, MEM_RELEASE) does not give.
// The table is made on first use and never destroyed: the program's buffers
// are objects that live until exit and may release their blocks from their
// destructors, after the statics of this file would have gone.
struct BlockTable {
    std::mutex lock;
    std::map<void*, size_t> blocks;
};
BlockTable& Blocks() {
    static BlockTable* table = new BlockTable;
    return *table;
}
} // namespace

LPVOID WINAPI VirtualAlloc(LPVOID lpAddress, SIZE_T dwSize, DWORD flAllocationType,
                           DWORD flProtect) {
    // Only fresh blocks at an address of the system's choosing are offered;
    // the program never places memory itself.
    if (lpAddress || dwSize == 0 || !(flAllocationType & (MEM_COMMIT | MEM_RESERVE)) ||
        (flAllocationType & ~(MEM_COMMIT | MEM_RESERVE))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    int protection;
    switch (flProtect) {
    case PAGE_NOACCESS:
        protection = PROT_NONE;
        break;
    case PAGE_READONLY:
        protection = PROT_READ;
        break;
    case PAGE_READWRITE:
        protection = PROT_READ | PROT_WRITE;
        break;
    default:
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    void* p = mmap(nullptr, dwSize, protection, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
        SetLastError(errno == EINVAL ? ERROR_INVALID_PARAMETER : ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    BlockTable& table = Blocks();
    std::lock_guard<std::mutex> guard(table.lock);
    table.blocks[p] = dwSize;
    return p;
}

BOOL WINAPI VirtualFree(LPVOID lpAddress, SIZE_T dwSize, DWORD dwFreeType) {
    // Releasing takes the whole block and a size of 0, as on Windows.
    if (dwFreeType != MEM_RELEASE || dwSize != 0) return win32::Fail(ERROR_INVALID_PARAMETER);
    size_t length;
    {
        BlockTable& table = Blocks();
        std::lock_guard<std::mutex> guard(table.lock);
        auto it = table.blocks.find(lpAddress);
        if (it == table.blocks.end()) return win32::Fail(ERROR_INVALID_ADDRESS);
        length = it->second;
        table.blocks.erase(it);
    }
    if (munmap(lpAddress, length) != 0) return win32::Fail(ERROR_INVALID_PARAMETER);
    return TRUE;
}
#endif
