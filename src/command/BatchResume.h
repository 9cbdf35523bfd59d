// --resume REPORT: what an interrupted run of a volume left on the record,
// read back through the record model (RecordReader.h) before a new run
// continues it. A file the report records as filed (known or unknown, every
// output written) whose print file and outputs are all still there with
// their recorded digests is taken as it is; every other is converted again.
//
// The report is acted on (outputs kept, the rest deleted), so it is trusted
// only when it proves itself: a report another account owns or could
// replace, one that names a path outside its volume's directories, or one
// in which two records claim one output or one input, is refused whole.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "command/Record.h"
#include "engine/RunSettings.h"

struct EarlierRun {
    std::string ReportHost;   // the report read (FILE, or FILE.partial of a killed run)
    std::string ReportSha256; // of its bytes as read
    bool Complete = false;    // it has its last record
    std::string Input;        // the input directory, as its first record gives it
    bool Mdf = false, Csv = false, PdfA = false, PreDelete = true;
    int64_t Started = 0;                       // its start, seconds since 1970 (UTC)
    std::string StartedText;                   // as its first record gives it
    std::optional<std::string> RunId;          // the interrupted run's id
    std::vector<DeletedRecord> Deleted;        // its "deleted" records
    std::map<std::string, ResumedFile> Filed;  // taken as they are, by input drive path
    std::map<std::string, FileRecord> Records; // their records, written again
    int32_t Changed = 0; // filed files whose print file or an output differs now
};

// Reads the interrupted run's report at `path` (a host or drive path): of
// FILE and FILE.partial, the one whose run started last (FILE.partial when
// both started in the same second), the other when only one is there. ""
// when read, else why not (nothing changed).
std::string ReadEarlierRun(const std::string& path, EarlierRun& run);
