// The run state: what the batch run and the conversion of one report share.
// The main window owns one (through its engine) for the life of the process.
#pragma once
#include <cstdint>
#include <string>

struct RunState {
    enum { FIELD_SIZE = 32, TOKEN_SIZE = 128, OUTPUT_BASE_SIZE = 256 };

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
    char RunDate[FIELD_SIZE] = {};
    char RunTime[FIELD_SIZE] = {};
    char PageText[FIELD_SIZE] = {};
    char RunUser[FIELD_SIZE] = {};
    char ReportToken[TOKEN_SIZE] = {};
    char OutputBase[OUTPUT_BASE_SIZE] = {};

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
