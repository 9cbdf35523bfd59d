// What the desktop program says at its start about its own drive C: (the
// user's directory it uses when no drive table is found). An operator who
// starts it from the menu meets a drive C: that holds nothing but Corvane and
// does not know where that is on this computer: while it holds no volume,
// every start says where it is and how to map another folder as C: (the
// user's drive table file). Once a volume is there, only what the start made
// is said (nothing, after the first start).
#pragma once
#include <string>

#ifndef _WIN32
// A path below the home directory written with "~" ("~/.local/share/quillmark/C").
std::string DesktopShownPath(const std::string& hostPath);
// Whether the directory holds a print file (*.md) three levels deep at most
// (C:\KvExports\V002001\R1.md), outside Corvane; links are not followed, and
// a directory too large to look through quickly counts as holding one.
bool DesktopDriveHoldsVolume(const std::string& hostDir);
// The start's status text: `made` (what UseDesktopDrives made, "" for
// nothing), and while the user's own drive C: is in use and holds no volume,
// where it is and how to map another folder.
std::string DesktopDriveNote(const std::string& made);
#endif
