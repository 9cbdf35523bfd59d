// Whether a host file is under the control of the user alone: a file the
// program takes without being told to (the report font or colour profile a
// lookup finds, a drive table) must not be one that another account could
// have planted or could change. On POSIX hosts that means the file, every
// directory above it and every link on the way are owned by the running
// user or root, and neither the file nor a directory is writable by others
// (a directory with the sticky bit, such as /tmp, excepted: others cannot
// rename or remove what is in it). "Others" are other users and groups; a
// group write bit counts unless the group is root's.
//
// On Windows the answer is always yes: which accounts may change a file is
// said by its access list, and the program's own files live in the
// installation directory, which only administrators can change.
#pragma once
#include <string>

// "" when only the user or root can change what `hostPath` names (absolute,
// or relative to the current directory); otherwise why not, a clause that
// follows the path ("it is owned by user 65534", "its directory /tmp/x is
// writable by others"). A path that cannot be looked at is no trusted one.
std::string Win32ForeignControl(const std::string& hostPath);

// The same for a file already open: its owner and mode as fstat gives them
// ("" on Windows). For a file whose name could be changed under the caller
// between the look and the open.
std::string Win32ForeignControlOfOpen(int fd);
