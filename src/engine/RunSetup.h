// RunSetup: what both front ends do before they hand a run to the engine,
// written once so that the window and the command cannot differ. When the
// program starts: the drive table and the report font. When the window
// activates or the command starts: the working directory, its settings file
// with the remembered input directory, and the run log. Before each run: the
// drive table's name for the log and the colour profile of archival PDFs.
// The run itself then takes its locks and makes its checks (RunChecks.h).
// Each step says what it refused and why, in words a front end shows as
// they stand.
#pragma once
#include <string>

#include "engine/RunSettings.h"

struct SetupResult {
    bool Refused = false; // the program, or the run, cannot go on
    std::string Why;      // Refused: what was refused, and why
    std::string Warning;  // what goes on, but the operator should know; "" for nothing
};

// When the program starts, before any window or run: the drive table (on
// hosts without Windows) and the report font, the one named by `fontOption`
// (the command's --font; "" for none) or the first found where ReportFont.h
// says. A table that cannot be read, or a named font that cannot be used,
// refuses; no font at all is a warning ("..., so no PDF can be written").
SetupResult StartProgram(const std::string& fontOption);

// The working directory C:\Corvane as a front end finds it.
struct WorkDirSetup {
    bool Found = false;  // it is there: the input directory is remembered, the run logged
    std::string Missing; // !Found: "!Error - C:\Corvane not found!"
};

// Points the settings file into the working directory, where the remembered
// input directory is then read (WorkDir::RememberedInputDir).
WorkDirSetup OpenWorkDir();

// Points the run log into the working directory (once OpenWorkDir found
// it); "" when it can be written, otherwise "the run log <path> cannot be
// written (<why>)".
std::string OpenRunLog();

// Before each run: the drive table's name for the run log and, when
// settings.PdfA asks for archival PDFs, their colour profile (`iccOption`:
// the one the front end names; "" for none), loaded into the PDF writer. A
// profile that cannot be found or used refuses the run; Why then says why.
SetupResult PrepareRun(RunSettings& settings, const std::string& iccOption);
