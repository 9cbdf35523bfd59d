// Files that appear complete or not at all. An output is written whole
// before it gets its final name: into a file with no name in the directory
// of its final name, linked to that name when every byte is written (where
// the host allows it), or else under a temporary name there, renamed to the
// final name when the file is written and closed. So a reader, a full disk
// or a run killed half-way never leaves part of a file under a final name.
// What a killed run leaves is nothing, or a temporary file, which the
// listing can tell from an output (OsIsStagedName).
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// The temporary name of a file staged in `dir` by this process while no
// other is staged: the process number keeps two runs' names apart. Files
// staged at the same time (outputs written ahead on several threads) take
// this name with a number added, the lowest one free. A staged output is
// its thread's until it is placed, discarded or handed on (OsTakeStaged).
std::string OsStagedPath(const std::string& dir);
// The temporary name of a file that is written over a whole run (a CSV
// index, a report): the final name followed by ".partial".
std::string OsPartialPath(const std::string& finalPath);
// Renames the temporary file of a whole-run file (OsPartialPath) to
// `finalPath`, replacing what has that name. 0 or an Os code.
int32_t OsPlacePartial(const std::string& finalPath);
// True when a listed name is a temporary file of the kinds above.
bool OsIsStagedName(const char* name);

// Writes `bytes` into a new file in the directory of `finalPath` (unnamed,
// or under the temporary name). 0 or an Os code (nothing left behind then).
int32_t OsStageFile(const char* finalPath, const void* bytes, uint32_t size);
// Gives the staged file the name `finalPath`: replacing what has that name
// (replace), or only when nothing has it (OS_FILE_EXISTS otherwise, and the
// staged file stays for another name). 0 or an Os code.
int32_t OsPlaceStaged(const char* finalPath, bool replace);
// Drops the staged file of `finalPath`'s directory, if there is one.
void OsDiscardStaged(const char* finalPath);
// Stage and place in one: `finalPath` afterwards holds exactly `bytes`, or
// is as it was. 0 or an Os code.
int32_t OsWriteWhole(const char* finalPath, const void* bytes, uint32_t size, bool replace);

// A staged file handed from the thread that wrote it to the one that names
// it: outputs are written ahead on the threads that built them, and named
// in listing order on the run's own thread. Dropped with the object (a file
// with no name is closed, the temporary name deleted) unless given back.
class OsStagedFile {
  public:
    OsStagedFile() = default;
    ~OsStagedFile() { Drop(); }
    OsStagedFile(OsStagedFile&& other) noexcept { *this = std::move(other); }
    OsStagedFile& operator=(OsStagedFile&& other) noexcept;
    OsStagedFile(const OsStagedFile&) = delete;
    OsStagedFile& operator=(const OsStagedFile&) = delete;
    // Whether it holds a staged file.
    bool Held() const { return m_unnamed || !m_temporary.empty(); }
    // Closes or deletes the staged file, if there is one.
    void Drop();

  private:
    friend struct OsStagedAccess;
    void* m_unnamed = nullptr; // the open file with no name
    std::string m_temporary;   // or the temporary name it was written under
    int m_slot = -1;           // the number of that name (OsStagedPath)
};
// Takes this thread's staged file (none held when there is none): it is no
// longer this thread's.
OsStagedFile OsTakeStaged();
// Makes `file` this thread's staged file, for OsPlaceStaged or
// OsDiscardStaged with a path in the directory it was staged in; what this
// thread had staged is dropped.
void OsGiveStaged(OsStagedFile&& file);

// Makes the next outputs look their directories up afresh by path, for a run
// that begins. Within a run an output goes into the directory that its
// first output's lookup found (kept open); a directory an earlier run of the
// process wrote in may have been moved aside since, with its files, and must
// not be written into again.
void OsForgetOutputDirectories();

// Flushes the file systems that hold `dirs` to stable storage, each once
// however many of the directories it holds: the flush at the end of a run
// that puts everything written meanwhile on disk. One code for each
// directory, in order: 0 or an Os code (a directory on a file system
// flushed already has that flush's code).
std::vector<int32_t> OsFlushFileSystems(const std::vector<std::string>& dirs);
