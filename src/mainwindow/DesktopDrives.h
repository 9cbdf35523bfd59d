// The desktop program's drives on hosts without Windows. A menu entry sets
// no environment, and on a fresh install there is no drive table anywhere:
// then drive C: is a directory of the user's own,
// $XDG_DATA_HOME/quillmark/C (~/.local/share/quillmark/C), and the working
// directory C:\Corvane is made there, so that the window starts ready to
// log and to remember. A table of QUILLMARK_DRIVES or the user's drives file
// is used as it is, and nothing is made. The system's drives file is the
// scheduled service's too: it is used only when its C:\Corvane (or, before
// that is made, its C:) is the user's to write; otherwise the window passes
// it over, takes the user's own C: and says so at every start.
#pragma once
#include <string>

#ifndef _WIN32
struct DesktopDrives {
    std::string Note;  // what was made or passed over, for the status text; "" otherwise:
                       // "Made C:\Corvane: drive C: is ~/.local/share/quillmark/C"
    std::string Error; // why the user's drive could not be made; "" when it was
};

// The user's own drive C: directory ("" when no home is known).
std::string DesktopDriveDirectory();
// Sets the drive table's default to the user's drive C: when no table is
// found, making it and its Corvane directory when missing, and reads the
// table again.
DesktopDrives UseDesktopDrives();
#endif
