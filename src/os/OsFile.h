// Files and directory listings: the raw file functions over Win32 handles,
// the file object CFile, and the directory listing CFileList.
#pragma once
#include <cstdint>
#include "win32/Win32.h"

// Raw file functions. A raw handle is the Win32 handle; null means not open.
HANDLE OsFileOpen(const char* path, const char* mode);
int32_t OsFileClose(HANDLE h);
int32_t OsFileRead(HANDLE h, void* buffer, uint32_t count);       // bytes or -1
int32_t OsFileWrite(HANDLE h, const void* bytes, uint32_t count); // bytes or -1
int32_t OsFileSize(HANDLE h, int64_t* size);                      // 0 or Os code
int32_t OsFileDelete(const char* path);                           // 0 or Os code
bool OsFileIsFile(const char* path);
// Creates the file for writing, others allowed to read and write it, the
// handle not inherited by child processes. Exclusive: only when nothing has
// the name (otherwise null, last error ERROR_FILE_EXISTS); else an existing
// file is emptied. Null on failure, the reason in the last error.
HANDLE OsFileCreate(const char* path, bool exclusive);
// True when the file at `path` is a regular file of this account's with one
// name only (no link, no directory, no other account's file): one that a
// run may take for the leftover of an earlier run of its own and delete.
// On Windows any file is (whoever may delete it there may replace it).
bool OsFileIsOwn(const char* path);

// What tells one version of a file from another: a file replaced, rewritten
// or touched since gives another identity. `hostPath` is a path as the C
// library opens it (a file handed by name to another library), not a drive
// path. Where the host has no file numbers (Windows), the size and the time
// of the last change tell the versions apart.
struct OsFileId {
    bool present = false; // false: nothing there, or it could not be looked at
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = 0;
    int64_t modified = 0;   // seconds
    int64_t modifiedNs = 0; // and nanoseconds, where the host keeps them

    bool operator==(const OsFileId&) const = default;
};
OsFileId OsFileIdentity(const char* hostPath);
// printf-style write with "%T" expansion and LF -> CR LF (the log's writer).
int32_t OsFileWriteFmt(HANDLE h, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

class CFile {
  public:
    CFile() = default;
    ~CFile();
    CFile(const CFile&) = delete;
    CFile& operator=(const CFile&) = delete;

    int32_t Open(const char* path, const char* mode);
    int32_t Close();
    int32_t Read(void* buffer, uint32_t count);
    int32_t Write(const void* bytes, uint32_t count);
    int32_t WriteFmt(const char* format, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 2, 3)))
#endif
        ;
    int64_t Size();
    // Cuts the file to its first `size` bytes and writes on from there; 0,
    // or the Os code.
    int32_t Truncate(int64_t size);
    int32_t Delete(const char* path);
    bool IsRegularFile(const char* path);
    int32_t LastError() const {
        return m_lastError;
    }
    bool IsOpen() const {
        return m_handle != nullptr;
    }

  private:
    HANDLE m_handle = nullptr;
    int32_t m_lastError = 0;
    char* m_path = nullptr;
    char* m_mode = nullptr;
};

enum { OS_FILE_LIST_PATH_SIZE = 516 };

struct OsFileListS_Tag {
    HANDLE searchHandle;
    WIN32_FIND_DATAA findData;
    char fullPath[OS_FILE_LIST_PATH_SIZE];
    char* nameStart;  // just after the backslash that follows the directory
    const char* name; // entry name in findData; null before the first and after the end
    int16_t kind;     // 0 no entry, 1 file, 2 directory
    uint8_t entryAvailable;
    uint8_t firstPending;
};

class CFileList : public OsFileListS_Tag {
  public:
    CFileList();
    ~CFileList();
    CFileList(const CFileList&) = delete;
    CFileList& operator=(const CFileList&) = delete;

    int32_t Open(const char* directory, const char* pattern);
    // out, when given, receives the full path; outSize bounds the copy.
    int32_t Next(char* out = nullptr, uint32_t outSize = OS_FILE_LIST_PATH_SIZE);
    int32_t Close();
    const char* FullPath() const { return fullPath; }
    const char* Name() const { return name ? name : ""; }
    const char* NameNoExt(); // composed in an internal buffer
    bool IsFile() const { return kind == 1; }
    bool IsDirectory() const { return kind == 2; }
    // True when the entry's full path did not fit OS_FILE_LIST_PATH_SIZE - 1
    // characters: FullPath then holds only its beginning, which names some
    // other file or none, and must not be acted on.
    bool PathCut() const { return m_pathCut; }

  private:
    char m_noExt[OS_FILE_LIST_PATH_SIZE];
    bool m_pathCut = false;
};
