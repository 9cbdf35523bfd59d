// The names a Windows volume refuses for a new file or directory. An NTFS
// volume takes no \ / : * ? " < > | or control character in a name, keeps
// no trailing dot or space (Windows would drop it and make another name than
// the one asked for), and reserves the device names CON, PRN, AUX, NUL,
// COM1 to COM9 and LPT1 to LPT9 in any case, with any extension. A host file
// system takes most of these, so the layer refuses them itself wherever it
// makes a name, and the program finds the same names refused on every host.
#pragma once
#include <cstddef>
#include "win32/Win32.h"

// Whether one name (no separators; "." and ".." are no names) is one an
// NTFS volume takes.
bool Win32IsValidName(const char* name, size_t length);

// TRUE when the last component of a Windows path, the name a call would
// make, is one an NTFS volume takes; FALSE with the thread's last error
// ERROR_INVALID_NAME (123) when not. The directories on the way exist
// already and are not looked at; a path that ends in "." or ".." makes no
// name and passes, as do a drive root and a null path (the call's own
// checks answer those).
BOOL Win32CheckNewName(LPCSTR path);
// The same for an open by CreateFileA: only the creation rules that may make
// the file (CREATE_NEW, CREATE_ALWAYS, OPEN_ALWAYS) look at the name; an open
// of what is there takes any name the host holds.
BOOL Win32CheckNewName(LPCSTR path, DWORD creationDisposition);
