// The ways an output is staged and placed on hosts without Windows, for the
// tests that go through each: a file with no name linked into place; a
// temporary name renamed into place where the file system makes no unnamed
// files; and that, where the file system takes no rename flags either (sshfs
// and other FUSE servers, network file system clients), with a link and an
// unlink in place of a rename that must not replace.
#pragma once
#include <cstdlib>

#ifndef _WIN32
#include "win32/Win32Test.h"

struct StagingWay {
    const char* name;
    bool unnamed;     // files with no name
    bool renameFlags; // RENAME_NOREPLACE
    // The process environment of a command run this way.
    const char* namedTemporaries; // QUILLMARK_TEST_NAMED_TEMPORARIES, or null
    const char* noRenameFlags;    // QUILLMARK_TEST_NO_RENAME_FLAGS, or null
};

inline constexpr StagingWay kStagingWays[] = {
    {"unnamed files", true, true, nullptr, nullptr},
    {"temporary names", false, true, "1", nullptr},
    {"temporary names, no rename flags", false, false, "1", "1"},
};

// This process's calls take `way` (the default again with kStagingWays[0]).
inline void UseStagingWay(const StagingWay& way) {
    Win32SetUnnamedFiles(way.unnamed);
    Win32SetRenameFlags(way.renameFlags);
}

// The commands a test starts from now on take `way`.
inline void UseStagingWayInCommands(const StagingWay& way) {
    if (way.namedTemporaries)
        setenv("QUILLMARK_TEST_NAMED_TEMPORARIES", way.namedTemporaries, 1);
    else
        unsetenv("QUILLMARK_TEST_NAMED_TEMPORARIES");
    if (way.noRenameFlags)
        setenv("QUILLMARK_TEST_NO_RENAME_FLAGS", way.noRenameFlags, 1);
    else
        unsetenv("QUILLMARK_TEST_NO_RENAME_FLAGS");
}
#endif
