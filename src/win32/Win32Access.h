// Whether the calling process may make files in a directory, told without
// making one: the host's permission check (access with W_OK and X_OK) where
// the layer runs over POSIX; on Windows the volume's read-only flag and the
// directory's access list checked against the caller's token (AccessCheck),
// which tell most refusals but not all (see Win32Access.cpp). And who owns a
// file or directory the run writes in, and whether every account may change
// it (Win32Ownership).
#pragma once
#include "win32/Win32.h"

// TRUE when it may; FALSE with the thread's last error set (a missing
// directory, a file by that name, or no right to write in it).
BOOL Win32MayWriteInDir(LPCSTR dir);

// Who owns `path` and who may change it, as the host keeps it: `own` TRUE when
// the calling process's account owns it, `othersMayWrite` TRUE when every
// account may write it (for a directory: make, rename and delete its entries,
// which the sticky bit takes back for entries the account does not own),
// `isFile` TRUE for a regular file with one name only. A link as `path` or on
// its way is not followed (681). On Windows, where access lists and not
// owner bits decide, nothing is told: TRUE with `own` TRUE and the others
// FALSE (Win32MayWriteInDir looks at the access list). FALSE with the last
// error set when `path` cannot be looked at.
BOOL Win32Ownership(LPCSTR path, BOOL* own, BOOL* othersMayWrite, BOOL* isFile);
