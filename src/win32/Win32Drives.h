// The drive table of the Win32 layer on hosts without Windows: which host
// directory each drive letter stands for, and what GetDriveTypeA reports.
// Filled from QUILLMARK_DRIVES ("C=/;E=/srv/export;F=remote:/mnt/share",
// default "C=/") on first use; tests replace it through these calls. A
// drive's root is resolved when it is mapped; every path on the drive is
// looked up below it and through no symbolic link.
// On Windows the drives are the system's own: only the two path translations
// exist there, and the table calls do not, so that nothing believes it has
// mapped a drive when it has not.
#pragma once
#include <string>

#ifndef _WIN32
enum Win32DriveKind { W32_DRIVE_FIXED, W32_DRIVE_REMOTE, W32_DRIVE_REMOVABLE, W32_DRIVE_CDROM };

// Maps letter ('A'..'Z', either case) to hostDir, replacing an earlier mapping.
void Win32MapDrive(char letter, const std::string& hostDir, Win32DriveKind kind = W32_DRIVE_FIXED);
// Removes every mapping (no drive at all until the next Win32MapDrive).
void Win32ClearDrives();
// Re-reads QUILLMARK_DRIVES (or the default C=/).
void Win32ResetDrives();
// "" when QUILLMARK_DRIVES was read; otherwise one line that names the entry
// that could not be read (no drive is mapped from the variable then):
//   QUILLMARK_DRIVES: "C:/x" is not LETTER=[type:]directory (...)
// A front end prints it and refuses to run.
std::string Win32DriveTableError();
#endif
// Windows path ("C:\Corvane\x.log", or relative) to host path; empty when the
// drive letter is not mapped.
std::string Win32HostPath(const std::string& windowsPath);
// Host path to the drive path that maps to it (longest matching drive root);
// empty when no drive maps to it. On Windows: the full path of a relative one.
std::string Win32DrivePath(const std::string& hostPath);
