// The process-wide objects of the conversion run: the settings file, the run
// log, the CSV index and the two memory text buffers of a run. They are
// defined together in ProcessObjects.cpp, in this order, so that they are
// constructed in this order at program start and destroyed in reverse at exit.
#pragma once
#include "os/OsFile.h"
#include "os/OsIni.h"
#include "os/OsLog.h"
#include "os/StreamMemory.h"

extern COsIni Ini;                // "\Quillmark.cfg" in the working directory
extern COsLog Log;                // "\Quillmark.log" in the working directory
extern CFile CsvIndex;            // the run's CSV index, open for one run
extern CStreamMemory InputBuffer; // the loaded print file, CR LF lines
extern CStreamMemory MdfBuffer;   // the reformatted text of one report, LF lines
