// Whether the calling process may make files in a directory, told without
// making one: the host's permission check (access with W_OK and X_OK) where
// the layer runs over POSIX; on Windows the volume's read-only flag and the
// directory's access list checked against the caller's token (AccessCheck),
// which tell most refusals but not all (see Win32Access.cpp).
#pragma once
#include "win32/Win32.h"

// TRUE when it may; FALSE with the thread's last error set (a missing
// directory, a file by that name, or no right to write in it).
BOOL Win32MayWriteInDir(LPCSTR dir);
