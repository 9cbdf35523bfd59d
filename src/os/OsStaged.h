// Files that appear complete or not at all. An output is written whole under
// a temporary name in the directory of its final name and renamed to that
// name only when every byte is written and the file closed, so a reader, a
// full disk or a run killed half-way never leaves part of a file under a
// final name. What a killed run leaves is a temporary file, which the
// listing can tell from an output (OsIsStagedName).
#pragma once
#include <cstdint>
#include <string>

// The temporary name of a file staged in `dir` by this process. One output
// is written at a time, so one name per process is enough; the process
// number keeps two runs' names apart.
std::string OsStagedPath(const std::string& dir);
// The temporary name of a file that is written over a whole run (a CSV
// index, a report): the final name followed by ".partial".
std::string OsPartialPath(const std::string& finalPath);
// True when a listed name is a temporary file of the kinds above.
bool OsIsStagedName(const char* name);

// Writes `bytes` under the temporary name in the directory of `finalPath`.
// 0 or an Os code (nothing left behind then).
int32_t OsStageFile(const char* finalPath, const void* bytes, uint32_t size);
// Renames the staged file to `finalPath`: replacing what has that name
// (replace), or only when nothing has it (OS_FILE_EXISTS otherwise, and the
// staged file stays for another name). 0 or an Os code.
int32_t OsPlaceStaged(const char* finalPath, bool replace);
// Deletes the staged file of `finalPath`'s directory, if it is there.
void OsDiscardStaged(const char* finalPath);
// Stage and place in one: `finalPath` afterwards holds exactly `bytes`, or
// is as it was. 0 or an Os code.
int32_t OsWriteWhole(const char* finalPath, const void* bytes, uint32_t size, bool replace);

// Flushes the file system that holds `dir` to stable storage: the one flush
// at the end of a run that puts everything written meanwhile on disk. 0 or
// an Os code.
int32_t OsFlushFileSystem(const char* dir);
