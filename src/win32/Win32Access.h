// Whether the calling process may make files in a directory, told without
// making one: the host's permission check (access with W_OK and X_OK) where
// the layer runs over POSIX. Windows tells its access rights only by trying,
// so there it checks no more than that the directory is there.
#pragma once
#include "win32/Win32.h"

// TRUE when it may; FALSE with the thread's last error set (a missing
// directory, a file by that name, or no right to write in it).
BOOL Win32MayWriteInDir(LPCSTR dir);
