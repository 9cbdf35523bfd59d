// The run's CSV index, "<parent>\V<volume>_vellum.csv": one line
// "<print file>|<PDF>" for every known report filed. Its whole life is here:
// it is made under its temporary name when the run's checks pass, a line is
// added as each known report is filed, and it replaces any earlier index of
// the volume only when the run ends, and only whole.
#pragma once
#include <cstdint>
#include <string>

#include "os/OsFile.h"

class CsvIndex {
  public:
    // Makes the index's temporary file for a run that will put it at
    // `finalPath`. A leftover of this account's killed run is deleted
    // first; anything else there stays, and the index is not made. 0 or the
    // Os code.
    int32_t Open(const std::string& finalPath);
    // Adds the line of a filed known report. A line that cannot be written
    // whole is logged and missing: the index is cut back to its last whole
    // line (or, when even that fails, never put in place), so that it never
    // names a PDF that is not there.
    void Add(const std::string& inputPath, const std::string& pdfPath);
    // Closes the index and renames it into place, replacing an earlier one;
    // logs why not. An index holding part of a line stays under its
    // temporary name.
    void Place();
    // Closes the file without putting it in place (a refused or ended run).
    void Close();
    // Closed, and nothing failed: the state before a run.
    void Reset();
    // A line is missing, or the index could not be put in place.
    bool Failed() const { return m_failed; }

  private:
    CFile m_file;
    std::string m_finalPath;
    int64_t m_bytes = 0; // the index's whole lines, in bytes
    bool m_torn = false; // it holds part of a line that could not be cut away
    bool m_failed = false;
};
