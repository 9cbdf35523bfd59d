// Directory listings that tell only each entry's kind (hosts without
// Windows). A Windows listing carries every entry's size and times for
// nothing; here they take a look at each entry, which on a network share is
// a round trip per file. A caller that needs only the names and whether
// each is a directory lists with Win32FindFirstKinds, which takes the kind
// the host's listing tells (a file or a directory) without that look; an
// entry of another kind, a link or one the listing leaves untold is looked
// at as FindFirstFileA looks at it. An entry deleted after the listing was
// read may then still be listed, as on Windows.
#pragma once
#include "win32/Win32.h"

#ifndef _WIN32
// FindFirstFileA, whose entries (this one and FindNextFileA's) are told by
// name and kind only: a file or directory on a drive has no size, times or
// attributes but FILE_ATTRIBUTE_DIRECTORY or FILE_ATTRIBUTE_ARCHIVE.
HANDLE Win32FindFirstKinds(LPCSTR lpFileName, LPWIN32_FIND_DATAA lpFindFileData);
#endif
