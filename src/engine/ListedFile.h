// What the run driver and the page builders both ask of a listed entry: is it
// a print file, and what are the names of its outputs.
#pragma once
#include <cstring>

#include "engine/RunState.h"
#include "os/OsFile.h"

// A print file's name ends in ".md" exactly (not ".MD", not "x.md.keep").
inline bool IsMdFile(const char* fullPath) {
    const char* dot = std::strrchr(fullPath, '.');
    return dot != nullptr && std::strcmp(dot, ".md") == 0;
}

// The names of the listed file's outputs, from its name without extension.
inline void SetFileNames(RunState& s, CFileList& list) {
    s.BaseName = list.NameNoExt();
    s.MdName = s.BaseName + ".md";
    s.MdfName = s.BaseName + ".mdf";
    s.PdfName = s.BaseName + ".pdf";
}
