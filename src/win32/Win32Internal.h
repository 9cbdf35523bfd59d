// Helpers shared by the POSIX implementations of the Win32 calls: the
// translation of errno into Windows error numbers and the handle table.
#pragma once
#ifndef _WIN32
#include <atomic>
#include <dirent.h>
#include <sys/stat.h>
#include <string>
#include <vector>
#include "win32/Win32.h"
#include "win32/Win32Drives.h"

namespace win32 {

// The Windows error number for errno `err` of a call on hostPath. ENOENT
// depends on the path: 2 when its parent directory exists, 3 when not.
DWORD ErrorFromErrno(int err, const std::string& hostPath);
// Sets the thread's last error from errno and returns FALSE, for one-line failures.
BOOL FailErrno(int err, const std::string& hostPath);
BOOL Fail(DWORD error);

// Maps a Windows path argument to the host path. On failure (null, empty or
// unmapped drive) sets the last error and returns false. With rootFd, also
// the drive's open root (AT_FDCWD for a path without a drive letter) and
// where the part below it starts in hostPath; a root that cannot be opened
// fails too.
// The root of the drive whose open root is rootFd, opened again when the
// directory it was opened on has been removed since; -1 when it has not
// (or rootFd is no drive's), which is the usual answer.
int FreshRoot(int rootFd);
// Counts every root closed or opened again, so that a directory found below
// a root (and kept, see Resolved::Parent) is never taken for one below
// another root that got the same descriptor.
extern std::atomic<uint64_t> g_rootsChanged;

bool HostPathOf(LPCSTR windowsPath, std::string& hostPath, int* rootFd = nullptr,
                size_t* relStart = nullptr);

// A path argument resolved for one call. A drive path is looked up below
// the drive's open root and through no symbolic link: OpenSelf opens the
// whole path in one lookup, Parent opens the directory that holds the last
// component, on which the call then acts with the *at calls and without
// following (name). A link met on the way fails the call with
// ERROR_STOPPED_ON_SYMLINK. A path without a drive letter is the host path
// as it is, relative to the current directory (dirFd AT_FDCWD and name the
// whole path), and follows links as the host does.
class Resolved {
  public:
    Resolved() = default;
    ~Resolved();
    Resolved(const Resolved&) = delete;
    Resolved& operator=(const Resolved&) = delete;

    // Translates the path; false with the last error set.
    bool Translate(LPCSTR windowsPath);
    // Opens the directory of the last component; false with the last error
    // set (3 when a directory is missing, 681 at a link).
    // A directory this thread found before is taken again; with trustKept
    // without looking whether it is still there, for a call that looks
    // again (Refresh) when it finds nothing.
    bool Parent(bool trustKept = false);
    // After a call through a trusted kept directory found nothing: looks the
    // directory up again; false when it was not a kept one (nothing to do)
    // or cannot be found (last error set).
    bool Refresh();
    // Parent, sharing the directory that `other` (which must outlive this
    // use) opened by Parent when both name the same one, as a rename in one
    // directory does.
    bool ParentShared(const Resolved& other);
    // Opens the path itself with the open flags (O_NOFOLLOW added on a
    // drive); -1 with errno set.
    int OpenSelf(int flags, mode_t mode = 0);
    // OpenBeneath from the drive's root, opened again first when a lookup
    // finds nothing because the root's directory was removed and made anew.
    int Beneath(const char* rel, int flags, mode_t mode);
    // Whether the last component is a symbolic link (after Parent).
    bool IsLink() const;
    // The Windows error of errno err from a call on the last component: 681
    // for a link, 2 for a missing file in an existing directory.
    DWORD ErrorOf(int err);
    BOOL Fail(int err) {
        SetLastError(ErrorOf(err));
        return FALSE;
    }
    // The drive's root itself ("C:\").
    bool IsRoot() const { return onDrive && relStart >= host.size(); }

    std::string host;      // the host path, for error texts and paths without a drive
    bool onDrive = false;  // a drive path, looked up below the root
    bool trailing = false; // written with a trailing separator (after Parent)
    int dirFd = -1;        // after Parent: the directory of name
    const char* name = ""; // after Parent: the last component, "." for the root

  private:
    int rootFd = -1;
    size_t relStart = 0;
    bool ownsDir = false;
    bool haveParent = false; // Parent has found dirFd and name
    bool keptUsed = false;   // dirFd is a kept directory taken on trust
};

// Opens rel below the directory rootFd through no symbolic link and never
// above it (openat2 with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS, or a walk
// one component at a time where the kernel has no openat2). A link on the
// way fails with ELOOP.
int OpenBeneath(int rootFd, const char* rel, int flags, mode_t mode);

// The drive table: host directory and kind of a letter (false when unmapped),
// and the mask of mapped letters (bit 0 for A).
bool DriveOf(char letter, std::string* hostDir, Win32DriveKind* kind);
DWORD DriveMask();
// "X:" at the start of a Windows path: the letter, or 0 when there is none.
char DriveLetterOf(const char* windowsPath);

// The Windows attributes of a host file: path is taken relative to the open
// directory dirFd (AT_FDCWD for the current directory or an absolute path);
// name is its last path component.
DWORD AttributesOf(int dirFd, const char* path, const struct stat& st, const char* name);

// The attributes of a symbolic link named name in dirFd, as Windows reports
// a link: FILE_ATTRIBUTE_REPARSE_POINT, with DIRECTORY for a link to one.
DWORD LinkAttributes(int dirFd, const char* name);

// Windows file times count 100 ns steps since 1601-01-01.
FILETIME FileTimeOf(const struct timespec& ts);

// A directory search opened by FindFirstFileA.
// The matching names are read and sorted when the search opens, so that the
// entries come in the order Windows gives on an NTFS volume.
// Entries are looked up relative to the open directory, which spares the
// host a walk of the whole path for every entry.
struct FindState {
    int dirFd = -1;
    bool noFollow = false; // a drive's directory: entries are looked at without following
    std::vector<std::string> names;
    // The kind the directory listing told for each name (d_type); with
    // kindsOnly a file or directory entry is not looked at again, and is
    // given no size or times (see Win32FindFirstKinds).
    std::vector<unsigned char> types;
    bool kindsOnly = false;
    size_t next = 0;
    bool ended = false;
};

// Handles are small multiples of four (never null, never INVALID_HANDLE_VALUE,
// bit 30 always clear) that index a table of open files and searches.
// An overlapped file (FILE_FLAG_OVERLAPPED) takes positioned reads and writes only.
// openSize: the size of a file opened for reading only, as the open found it
// (-1 for none), and sizeChanges: SizeChanges() read before the open looked;
// the first size query takes that size instead of asking the host again.
HANDLE AddFileHandle(int fd, bool overlapped = false, int64_t openSize = -1,
                     uint64_t sizeChanges = 0);
HANDLE AddFindHandle(FindState* find);
// The descriptor behind a file handle, or -1 (last error 6) when it is none.
int FileDescriptor(HANDLE h, bool* overlapped = nullptr);
// The size remembered at open (see AddFileHandle), once; false when there is
// none or when a handle of the process has written or truncated a file since.
bool TakeOpenSize(HANDLE h, int64_t* size);
// Called after every write or truncation through the layer, and the count of
// those calls so far. A size looked at after reading the count is current
// as long as the count has not moved.
void NoteSizeChange();
uint64_t SizeChanges();
// The search behind a find handle, or null (last error 6).
FindState* FindOf(HANDLE h);
// Takes a handle out of the table and returns its descriptor or search;
// -1 or null (last error 6) when it is not an open handle of that kind.
int RemoveFileHandle(HANDLE h);
FindState* RemoveFindHandle(HANDLE h);

} // namespace win32
#endif
