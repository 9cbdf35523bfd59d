// What the run's loop, the checks and pre-delete ask of a listing: the walk
// from one print file to the next, whether a listed name can be used in a
// path, and a listed print file with the names of its outputs.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>

#include "os/OsFile.h"

// A print file's name ends in ".md" exactly (not ".MD", not "x.md.keep").
inline bool IsMdFile(const char* fullPath) {
    const char* dot = std::strrchr(fullPath, '.');
    return dot != nullptr && std::strcmp(dot, ".md") == 0;
}

// Whether the listing's current entry is a print file: no directory, and a
// name that ends in ".md" (the name is whole even where the listing had to
// cut the path).
inline bool IsPrintFile(CFileList& list) {
    return !list.IsDirectory() && IsMdFile(list.Name());
}

// Moves the listing on to its next print file. False at the end of the listing.
inline bool NextPrintFile(CFileList& list) {
    while (list.Next() == 0)
        if (IsPrintFile(list)) return true;
    return false;
}

// Moves the listing on to its next plain file, print file or not (what
// pre-delete removes); false at the end of the listing.
inline bool NextPlainFile(CFileList& list) {
    while (list.Next() == 0)
        if (list.IsFile()) return true;
    return false;
}

// The print files directly in dir, counted no further than `most`; 0 when
// dir cannot be listed.
inline int32_t CountPrintFiles(const char* dir, int32_t most = INT32_MAX) {
    CFileList list;
    int32_t count = 0;
    if (list.Open(dir, "*") != 0) return 0;
    while (count < most && NextPrintFile(list))
        ++count;
    list.Close();
    return count;
}

// A listed name that a Windows path cannot hold: one with \ / : * ? " < > |
// or a control character (a newline too). Put into a path it would name some
// other file or none, and it would break the CSV index's lines, so such an
// entry is never converted, deleted or indexed: it is failed and logged.
inline bool IsUnusableName(const char* name) {
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; ++p)
        if (*p < 0x20 || std::strchr("\\/:*?\"<>|", *p)) return true;
    return false;
}

// A print file as the listing gave it: the path the run reads it from and
// the names of its outputs, made from its name without extension.
struct ListedPrintFile {
    std::string InputPath; // drive path; only its beginning when PathCut
    std::string Name;      // as the directory listed it
    std::string BaseName;  // the name without its extension
    bool PathCut = false;  // the path did not fit the listing's buffer

    std::string MdName() const { return BaseName + ".md"; }
    std::string MdfName() const { return BaseName + ".mdf"; }
    std::string PdfName() const { return BaseName + ".pdf"; }

    // The listing's current entry.
    static ListedPrintFile Of(CFileList& list) {
        ListedPrintFile listed;
        listed.InputPath = list.FullPath();
        listed.Name = list.Name();
        listed.BaseName = list.NameNoExt();
        listed.PathCut = list.PathCut();
        return listed;
    }
};
