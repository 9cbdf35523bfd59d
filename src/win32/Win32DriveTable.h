// The drive table's sources and entries, for the drive table itself
// (Win32Drives.cpp): where the table is found and what it holds, read and
// checked, not yet mapped.
#pragma once
#ifndef _WIN32
#include <string>
#include <vector>
#include "win32/Win32Drives.h"

namespace win32 {

// The drive 'A'..'Z' (either case) as 0..25; -1 for any other character.
int DriveIndexOf(char letter);

// One table as found: its source and its text (entries separated by ";" for
// the environment, one a line otherwise), or why its file cannot be read.
struct FoundTable {
    Win32DriveSource source = W32_DRIVES_DEFAULT;
    std::string name; // "QUILLMARK_DRIVES", the file's path, "default (...)"
    std::string text;
    std::string error; // the file exists but cannot be read
};

// The two drives files (see Win32UserDrivesFile, Win32SystemDrivesFile).
std::string UserDrivesFile();
std::string SystemDrivesFile();

// The first source that holds a table: QUILLMARK_DRIVES, the user's file,
// the system's file (unless passed over), else `defaultTable`.
// `givenFile`, when not empty, is the one file to read (Win32ReadDrivesFrom):
// missing, or holding no entry, it is an error rather than passed over.
FoundTable FindTable(const std::string& defaultTable, bool passOverSystemFile,
                     const std::string& givenFile = std::string());

// One entry of a table, read and checked.
struct DriveEntry {
    int index;
    Win32DriveKind kind;
    std::string dir;
};

// Reads every entry of a table found into entries. "" when the whole table
// could be read; otherwise why not, naming the source (and the file's line)
// and the entry, and none of entries is to be mapped.
std::string ReadEntries(const FoundTable& found, std::vector<DriveEntry>& entries);

} // namespace win32
#endif
