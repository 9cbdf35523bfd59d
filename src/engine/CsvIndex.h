// The run's CSV index, "<parent>\V<volume>_vellum.csv": one line
// "<print file>|<PDF>" for every known report filed. Its whole life is here:
// it is one of the run's sinks, whose checks (its directory takes new
// files; its temporary file can be made) stand in the run's list; it is
// made under its temporary name when they pass, a line is added as each
// known report is filed, and it replaces any earlier index of the volume
// only when the run has filed its last file, and only whole.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "engine/RunSink.h"
#include "os/OsStagedText.h"

class CsvIndex : public RunSink {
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

    // The sink: the index's two checks, and its placing when filing ends.
    void AddChecks(std::vector<RunCheck>& looking, std::vector<RunCheck>& making) override;
    void FilingEnded() override;

  private:
    COsStagedText m_file;
    bool m_failed = false;
};
