// System utilities: the process-wide utility object COs (directories, files,
// disk space, drives, memory, a seconds clock) and the free Os functions.
#pragma once
#include <cstddef>
#include <cstdint>

class COs {
  public:
    bool DirExists(const char* path);
    int32_t MakeDir(const char* path);
    int32_t DeleteFile(const char* path);
    bool FileExists(const char* path);
    int32_t DiskSpace(const char* path, uint32_t* bytesPerCluster = nullptr,
                      uint32_t* totalClusters = nullptr, uint32_t* freeClusters = nullptr);
    uint32_t FixedDrives();
    void* Alloc(uint32_t size);
    int32_t Release(void* p);
    uint32_t Seconds();
};

// The process-wide utility object.
extern COs Os;

uint32_t OsSeconds();
int32_t OsSleep(uint32_t milliseconds);

// The directory browser's quit-expanding flag, set by its Quit Expanding button.
extern volatile unsigned char OsQuitExpanding;
// Lets the form toolkit handle pending window messages (through the hook that
// the forms layer installs at start-up) and returns OsQuitExpanding.
bool OsProcessMessages();
using OsMessageHook = void (*)();
void OsSetMessageHook(OsMessageHook hook);

// In-place text helpers; the caller provides room for the inserted character.
char* OsStrInsertChar(char* text, char c, size_t position);
char* OsStrFind(char* text, const char* find); // nullptr when absent
char* OsStrFindChar(char* text, char c);       // nullptr when absent

// A whole text as a decimal integer: optional leading blanks or tabs, an
// optional sign, then digits up to the end, in the range of int32_t. False
// (value untouched) for anything else. The window's limit box and the batch
// command's numbers are read alike through it.
bool OsTextToInt(const char* text, size_t length, int32_t& value);
