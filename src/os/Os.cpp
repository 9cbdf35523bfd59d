// System utilities: directories, files, disk space, drives, memory, the two
// seconds clocks, the message-processing step and small text helpers.
//
// The seconds clocks count with the system tick counter (cheap) and go back
// to the calendar time only when a reading would run backwards (the tick
// counter wraps after 49.7 days) or jumps more than ten minutes ahead.
#include "os/Os.h"

#include <atomic>
#include <cstring>
#include <ctime>

#include "os/OsCodes.h"
#include "os/OsFile.h"
#include "win32/Win32.h"
#ifdef _WIN32
#include "win32/Win32Names.h"
#else
#include <sys/stat.h>

#include <string>

#include "win32/Win32Drives.h"
#endif

// The system header turns DeleteFile into DeleteFileA; our member keeps its name.
#ifdef DeleteFile
#undef DeleteFile
#endif

COs Os;

volatile unsigned char OsQuitExpanding = 0;

namespace {

struct SecondsClock {
    std::atomic<uint32_t> offset{0};
    std::atomic<uint32_t> last{0xFFFFFFFFu};
    volatile LONG lock = 0;
};

SecondsClock gOsClock;
SecondsClock gCOsClock;

std::atomic<uint32_t> gDriveMask{0};
std::atomic<OsMessageHook> gMessageHook{nullptr};

constexpr uint32_t kMaxStep = 600;

uint32_t TickSeconds() {
    return GetTickCount() / 1000;
}

// Sets the clock's offset and last value from the calendar time. Only one
// thread does so at a time; the others wait their turn.
void Resynchronise(SecondsClock& clock) {
    while (InterlockedExchange(&clock.lock, -1) != 0)
        OsSleep(100);
    uint32_t now = static_cast<uint32_t>(std::time(nullptr));
    clock.last.store(now, std::memory_order_relaxed);
    clock.offset.store(now - TickSeconds(), std::memory_order_relaxed);
    InterlockedExchange(&clock.lock, 0);
}

enum class Reading { Value, Resynchronised };

// One reading: either a value, or the news that the clock had to be set
// again (the caller then takes the reading it wants).
Reading Read(SecondsClock& clock, uint32_t* value) {
    uint32_t v = TickSeconds() + clock.offset.load(std::memory_order_relaxed);
    uint32_t last = clock.last.load(std::memory_order_relaxed);
    if (v < last) {
        Resynchronise(clock);
        return Reading::Resynchronised;
    }
    if (static_cast<uint64_t>(v) > static_cast<uint64_t>(last) + kMaxStep) {
        clock.last.store(0xFFFFFFFFu, std::memory_order_relaxed);
        return Reading::Resynchronised;
    }
    clock.last.store(v, std::memory_order_relaxed);
    *value = v;
    return Reading::Value;
}

} // namespace

uint32_t OsSeconds() {
    uint32_t value = 0;
    while (Read(gOsClock, &value) != Reading::Value) {
    }
    return value;
}

uint32_t COs::Seconds() {
    uint32_t value = 0;
    if (Read(gCOsClock, &value) == Reading::Value) return value;
    return OsSeconds();
}

bool COs::DirExists(const char* path) {
    if (!path) return false;
    DWORD attributes = GetFileAttributesA(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

int32_t COs::MakeDir(const char* path) {
#ifdef _WIN32
    // Windows itself refuses most names a volume cannot hold, but drops a
    // trailing dot or space and makes the directory under another name than
    // the one asked for; the layer's test refuses those as other hosts do.
    if (!Win32CheckNewName(path)) return OsLastError();
#endif
    if (CreateDirectoryA(path, nullptr)) return 0;
    int32_t code = OsLastError();
    if (code == 0) return -1;
    if (code == OS_FILE_EXISTS) return OS_DIR_EXISTS;
    return code;
}

int32_t COs::DeleteFile(const char* path) {
    CFile file;
    return file.Delete(path);
}

bool COs::FileExists(const char* path) {
#ifdef _WIN32
    CFile file;
    return file.IsRegularFile(path);
#else
    // A run asks this for every PDF name it tries, nearly always of a name
    // that is not there. The file attributes would then also look at the
    // name's directory, only to tell which kind of "not found" it is, so the
    // translated path is looked at directly: anything but a directory counts.
    if (!path) return false;
    const std::string host = Win32HostPath(path);
    struct stat st {};
    return !host.empty() && stat(host.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
#endif
}

int32_t COs::DiskSpace(const char* path, uint32_t* bytesPerCluster, uint32_t* totalClusters,
                       uint32_t* freeClusters) {
    // Only the drive's root counts: "C:\any\where" asks about "C:\".
    char root[4] = {};
    if (path) std::strncpy(root, path, 3);
    DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeCount = 0, totalCount = 0;
    if (!GetDiskFreeSpaceA(root, &sectorsPerCluster, &bytesPerSector, &freeCount, &totalCount))
        return OsLastError();
    if (bytesPerCluster) *bytesPerCluster = sectorsPerCluster * bytesPerSector;
    if (totalClusters) *totalClusters = totalCount;
    if (freeClusters) *freeClusters = freeCount;
    return 0;
}

uint32_t COs::FixedDrives() {
    uint32_t mask = gDriveMask.load();
    if (mask) return mask;
    DWORD present = GetLogicalDrives();
    // A: and B: are floppy letters and never offered.
    for (int letter = 2; letter < 26; ++letter) {
        if (!(present & (1u << letter))) continue;
        char root[4] = {static_cast<char>('A' + letter), ':', '\\', '\0'};
        UINT type = GetDriveTypeA(root);
        if (type == DRIVE_FIXED || type == DRIVE_REMOTE) mask |= 1u << letter;
    }
    gDriveMask.store(mask);
    return mask;
}

void* COs::Alloc(uint32_t size) {
    return VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
}

int32_t COs::Release(void* p) {
    if (!VirtualFree(p, 0, MEM_RELEASE)) return OsLastError();
    return 0;
}

int32_t OsSleep(uint32_t milliseconds) {
    Sleep(milliseconds);
    return 0;
}

void OsSetMessageHook(OsMessageHook hook) {
    gMessageHook.store(hook);
}

bool OsProcessMessages() {
    if (OsMessageHook hook = gMessageHook.load()) hook();
    return OsQuitExpanding != 0;
}

char* OsStrInsertChar(char* text, char c, size_t position) {
    if (!text) return text;
    size_t len = std::strlen(text);
    if (position > len) position = len;
    std::memmove(text + position + 1, text + position, len - position + 1);
    text[position] = c;
    return text;
}

char* OsStrFind(char* text, const char* find) {
    if (!text || !find) return nullptr;
    return std::strstr(text, find);
}

char* OsStrFindChar(char* text, char c) {
    if (!text) return nullptr;
    return std::strchr(text, c);
}

bool OsTextToInt(const char* text, size_t length, int32_t& value) {
    size_t i = 0;
    while (i < length && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < length && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    const size_t firstDigit = i;
    int64_t number = 0;
    for (; i < length; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return false;
        number = number * 10 + (c - '0');
        if (number > int64_t(INT32_MAX) + 1) return false; // out of range either way
    }
    if (i == firstDigit) return false;
    if (negative) number = -number;
    if (number < INT32_MIN || number > INT32_MAX) return false;
    value = static_cast<int32_t>(number);
    return true;
}
