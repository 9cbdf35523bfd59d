// Files made without a name and named only when complete (hosts without
// Windows). An output is written into a file that has no name in its
// directory (O_TMPFILE) and then given its final name in one step (linkat),
// which also fails when the name is taken: nothing incomplete is ever found
// under a name, a process killed half-way leaves no file at all, and a free
// name costs one directory operation instead of a temporary name and a
// rename. Where the kernel or the file system cannot make such a file, the
// caller writes under a temporary name and renames it, as on Windows.
#pragma once
#include "win32/Win32.h"

#ifndef _WIN32
// A new file with no name, open for writing, in the directory that holds
// `path` (a drive path; the file at `path` itself is not looked at). The
// directory is looked up as CreateFileA looks up a path: below its drive's
// root and through no link. Null, with the last error set, when none can be
// made there: ERROR_NOT_SUPPORTED when the kernel or the file system has no
// such files (or the path is on no drive), else why the directory takes none.
HANDLE Win32CreateUnnamed(LPCSTR path);
// Gives the file of `h`, made by Win32CreateUnnamed, the name `path` in the
// directory it was made in, only when nothing has that name: FALSE, last
// error ERROR_ALREADY_EXISTS, when anything does (a link or a directory
// too), and the file stays unnamed for another name. A name an NTFS volume
// refuses fails (123). The handle stays open either way.
BOOL Win32NameUnnamed(HANDLE h, LPCSTR path);
// Moves a file this process made under a temporary name (exclusively, so a
// file of its own and no link) to `to` as MoveFileExA moves it, without
// looking at it first, which on a share is a round trip.
BOOL Win32MoveStaged(LPCSTR from, LPCSTR to, BOOL replace);
#endif
