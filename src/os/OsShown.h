// OsShownText: a text the program did not write itself (a lock file's
// contents, a directory or file name, a drive table's entry) as the run log,
// the terminal and the windows show it. Another account may have chosen it
// to forge a line of the log ("...: Completed Processing"), to clear or
// rewrite a terminal (ESC sequences) or to break a line in two, so every
// byte that is no letter of the ANSI code page (the control characters, DEL,
// and 0x81 0x8D 0x8F 0x90 0x9D, which Windows-1252 leaves without one) is
// shown as \xNN. Everything else, backslashes and letters above 0x7F
// included, stays as it is, so a path reads as a path. Shown twice, a text
// is shown as once.
#pragma once
#include <string>
#include <string_view>

std::string OsShownText(std::string_view text);

// Whether OsShownText would show `byte` as \xNN.
constexpr bool OsIsUnshownByte(unsigned char byte) {
    return byte < 0x20 || byte == 0x7F || byte == 0x81 || byte == 0x8D || byte == 0x8F ||
           byte == 0x90 || byte == 0x9D;
}
