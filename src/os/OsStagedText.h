// COsStagedText: a text file that a run writes piece by piece over its
// whole length (the CSV index, the manifest) and that takes its final name
// only when it is whole. It is written under its temporary name
// (OsPartialPath: the final name + ".partial"), created exclusively, so
// nothing already at that name is ever written into; a leftover of this
// account's own killed run is removed first, but never one that a live
// writer still locks. The file stays locked while it is written, each piece
// is appended whole or cut away again, and the file is flushed to disk
// before it is renamed into place (OsPlacePartial) and the rename after.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "win32/Win32.h"

class COsStagedText {
  public:
    COsStagedText() = default;
    ~COsStagedText();
    COsStagedText(const COsStagedText&) = delete;
    COsStagedText& operator=(const COsStagedText&) = delete;

    // Whether the temporary file of `finalPath` is one this account may
    // take the place of (nothing there, or a leftover of its own that no
    // writer holds): 0, or OS_LOCK_VIOLATION when a writer holds it, or
    // OS_ACCESS_DENIED when it is another account's (or no plain file).
    static int32_t MayCreate(const std::string& finalPath);

    // Makes the temporary file of `finalPath` afresh and locks it. 0 or the
    // Os code (nothing made then; what was there stays unless it was a
    // leftover of this account's own).
    int32_t Create(const std::string& finalPath);
    bool IsOpen() const { return m_handle != nullptr; }

    // Appends `bytes` whole. 0, or the Os code: a piece written in part is
    // cut away again, so the file ends with its last whole piece; when even
    // that fails the file is torn and will not be placed.
    int32_t Append(std::string_view bytes);

    // Closes the file, flushes it to disk, renames it to its final name
    // (replacing what is there) and flushes the rename. 0 or the Os code;
    // the temporary file stays for inspection when it is not placed.
    int32_t Place();
    // Closes the file without placing it: it stays under its temporary name.
    int32_t Close();

    const std::string& FinalPath() const { return m_finalPath; }
    std::string TemporaryPath() const;
    // Bytes of the whole pieces appended.
    int64_t Size() const { return m_bytes; }
    // A piece was written in part and could not be cut away.
    bool Torn() const { return m_torn; }

  private:
    HANDLE m_handle = nullptr;
    std::string m_finalPath;
    int64_t m_bytes = 0;
    bool m_torn = false;
};
