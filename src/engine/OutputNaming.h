// Output naming: the file names under which a print file's outputs and the
// run's CSV index are filed. Pure text functions of a print file's header or
// of the run's directories; callers do the file work.
#pragma once
#include <cstdint>
#include <string>
#include "engine/PrintFile.h"
#include "engine/RunState.h"

// The run's two output directories beside its input directory: known
// reports go to "<MdDir>_PDF", unknown ones to "<MdDir>_PDFUnknown".
inline constexpr const char* kPdfDirSuffix = "_PDF";
inline constexpr const char* kUnknownDirSuffix = "_PDFUnknown";
inline std::string PdfDirOf(const std::string& mdDir) {
    return mdDir + kPdfDirSuffix;
}
inline std::string UnknownDirOf(const std::string& mdDir) {
    return mdDir + kUnknownDirSuffix;
}

// Fills OutputBase from the report's header fields; leaves it empty when the
// report cannot be named (no run date, user or report token). The name is a
// single file name: characters no file name may hold become '_'.
void BuildOutputBase(PrintHeader& header);

// File name (no directory) of PDF candidate n: "<base>.pdf" for n < 2,
// "<base>_<n>.pdf" otherwise; never longer than 255 characters.
std::string PdfFileName(const PrintHeader& header, int n);

// Archive volume of MdDir: the number after the first "\V00"; 1001 without one.
int32_t VolumeNumber(const RunState& state);

// Parent directory of MdDir (empty when it holds no backslash).
std::string CsvDirectory(const RunState& state);

// Full path of the run's CSV index: "<CsvDirectory>\V<volume>_vellum.csv".
std::string CsvIndexName(const RunState& state);
// Full path of the volume's manifest of output digests (the command's
// --manifest), beside the CSV index: "<CsvDirectory>\V<volume>_manifest.sha256".
// A run that empties the output directories removes an earlier one.
std::string ManifestName(const RunState& state);
