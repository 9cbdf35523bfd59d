// COsLock: a run's hold on a place it must have to itself (a volume's
// outputs, a working directory's log): an exclusive lock on a small file
// beside that place. The file names the holder, so that a run that is
// refused can say which run holds the place. The lock belongs to the open
// file: it goes when the holder lets go, closes the file or ends in any way,
// a crash included, so that no stale lock ever blocks the next run.
//
// OsDirWritable: whether a file can be made in a directory, found out by
// making one and deleting it again; OsDirMayWrite, without making one;
// OsDirOthersControl: whether another account could change what the run
// makes there.
#pragma once
#include <cstdint>
#include <string>

#include "win32/Win32.h"

class COsLock {
  public:
    COsLock() = default;
    ~COsLock();
    COsLock(const COsLock&) = delete;
    COsLock& operator=(const COsLock&) = delete;

    // Takes the lock of the file at `path` (made when missing) and writes
    // `holder` into it. 0 when held; OS_LOCK_VIOLATION when another holds it
    // (`heldBy`, when given, then receives what the holder wrote); another
    // Os code when the file cannot be made or written.
    int32_t Acquire(const char* path, const std::string& holder, std::string* heldBy = nullptr);
    // Deletes the file and lets the lock go; nothing when not held.
    void Release();
    bool Held() const { return m_handle != nullptr; }

    // Whether another holds the lock of the file at `path`, found out
    // without making, writing or keeping anything: 0 when nobody does (or
    // there is no such file), OS_LOCK_VIOLATION when someone does (`heldBy`
    // then receives what the holder wrote), another Os code when the file
    // cannot be opened.
    static int32_t Probe(const char* path, std::string* heldBy = nullptr);

    // Whether the lock file at `path` is one that no run holds, left behind
    // by a run that could not delete it (it ended before it could, or it
    // ran as another user whose file this run may not open for writing):
    // true when it can be read and a shared lock of it taken; `leftBy` then
    // receives what that run wrote.
    static bool IsStale(const char* path, std::string* leftBy);

  private:
    HANDLE m_handle = nullptr;
    std::string m_path;
};

// 0 when a new file can be made (and deleted) in `dir`; otherwise the Os code
// of the failure.
int32_t OsDirWritable(const char* dir);
// The same told without writing anything (the host's permission check; see
// Win32MayWriteInDir): 0 when it looks as if a file could be made in `dir`.
int32_t OsDirMayWrite(const char* dir);
// Why another account could change what the run makes in the directory
// `dir`: "" when none could. A directory every account may write in without
// the sticky bit lets anyone rename, replace or delete the run's files; with
// `mustOwn`, a directory another account owns lets that account do so too.
// Told from the host's owner and permission bits; on Windows "" (the access
// list decides, see OsDirMayWrite). A directory that cannot be looked at is
// left to the checks that use it.
std::string OsDirOthersControl(const char* dir, bool mustOwn);
