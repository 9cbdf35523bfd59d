// The process-wide objects of the conversion run: the settings file and the
// run log, which the window reads and writes between runs as well as the
// run does. What belongs to a run (its CSV index, its reading buffers) is
// the engine's. They are defined together in ProcessObjects.cpp, in this
// order, so that they are constructed in this order at program start and
// destroyed in reverse at exit.
#pragma once
#include "os/OsIni.h"
#include "os/OsLog.h"

extern COsIni Ini; // "\Quillmark.cfg" in the working directory
extern COsLog Log; // "\Quillmark.log" in the working directory
