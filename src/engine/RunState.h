// The run state: what the batch run and the conversion of one report share.
// The main window owns one (through its engine) for the life of the process.
#pragma once
#include <cstdint>
#include <string>

struct RunState {
    static constexpr int32_t kFieldSize = 32, kTokenSize = 128, kOutputBaseSize = 256;

    // Directories of the run.
    std::string MdDir;
    std::string PdfDir;
    std::string UnknownDir;

    // Per-file names.
    std::string BaseName;
    std::string MdName;
    std::string MdfName;
    std::string PdfName;
    std::string InputPath;
    std::string MdfPath;
    std::string PdfPath;

    // Header fields of the current report (NUL-terminated, fixed widths).
    char RunDate[kFieldSize] = {};
    char RunTime[kFieldSize] = {};
    char PageText[kFieldSize] = {};
    char RunUser[kFieldSize] = {};
    char ReportToken[kTokenSize] = {};
    char OutputBase[kOutputBaseSize] = {};

    int32_t ReportLongestLine = 0;
    int32_t ReportNextLongestLine = 0;

    // Run counters and statistics.
    int32_t KnownCount = 0;
    int32_t UnknownCount = 0;
    int32_t RunLongestLine = 0;
    std::string RunLongestLineFile;
    int32_t RunMostLines = 0;
    std::string RunMostLinesFile;
};
