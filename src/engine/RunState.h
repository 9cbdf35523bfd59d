// The run state: the run's directories, its counters and the statistics of
// the reports filed so far, which the run's totals and the views read. What
// belongs to one print file is in that file's PrintFile and FiledPrintFile.
// The main window owns one (through its engine) for the life of the process.
#pragma once
#include <cstdint>
#include <string>

struct RunState {
    // Directories of the run.
    std::string MdDir;
    std::string PdfDir;
    std::string UnknownDir;

    // Run counters and statistics.
    int32_t KnownCount = 0;
    int32_t UnknownCount = 0;
    int32_t RunLongestLine = 0;
    std::string RunLongestLineFile;
    int32_t RunMostLines = 0;
    std::string RunMostLinesFile;
};
