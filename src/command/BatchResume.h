// --resume REPORT: what an interrupted run of a volume left on the record,
// read back before a new run continues it. A file the report records as
// filed (known or unknown, every output written) whose print file and
// outputs are all still there with their recorded digests is taken as it
// is; every other is converted again.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/RunSettings.h"

struct EarlierRun {
    std::string ReportHost;   // the report read (FILE, or FILE.partial of a killed run)
    std::string ReportSha256; // of its bytes as read
    bool Complete = false;    // it has its last record
    std::string Input;        // the input directory, as its first record gives it
    bool Mdf = false, Csv = false, PdfA = false;
    int64_t Started = 0;                      // its start, seconds since 1970 (UTC)
    std::vector<std::string> Deleted;         // its "deleted" records, as written
    std::map<std::string, ResumedFile> Filed; // taken as they are, by input drive path
    int32_t Changed = 0; // filed files whose print file or an output differs now
};

// Reads the report at `path` (a host or drive path; FILE.partial when FILE
// is not there). "" when read, else why not (nothing changed).
std::string ReadEarlierRun(const std::string& path, EarlierRun& run);
