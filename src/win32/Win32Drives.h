// The drive table of the Win32 layer on hosts without Windows: which host
// directory each drive letter stands for, and what GetDriveTypeA reports.
// Filled on first use from the first of: QUILLMARK_DRIVES
// ("C=/;E=/srv/export;F=remote:/mnt/share"), the user's file
// $XDG_CONFIG_HOME/quillmark/drives (~/.config/quillmark/drives), the
// system's file /etc/quillmark/drives (one LETTER=[type:]directory a line,
// "#" starts a comment line), else the default table ("C=/" unless a front
// end sets its own); tests replace it through these calls. A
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
// Reads the table again from where it is found (see above).
void Win32ResetDrives();
// "" when the table was read; otherwise one line that names the source, the
// line of a file and the entry that could not be read (no drive is mapped
// at all then):
//   QUILLMARK_DRIVES: "C:/x" is not LETTER=[type:]directory (...)
//   /etc/quillmark/drives:3: "E=srv" names a relative directory
//   /etc/quillmark/drives: Permission denied
// A front end prints it and refuses to run.
std::string Win32DriveTableError();

// Where the table in use came from, for the dry run, the log and the window.
enum Win32DriveSource {
    W32_DRIVES_ENVIRONMENT, // QUILLMARK_DRIVES
    W32_DRIVES_USER_FILE,   // $XDG_CONFIG_HOME/quillmark/drives
    W32_DRIVES_SYSTEM_FILE, // /etc/quillmark/drives
    W32_DRIVES_DEFAULT,     // none of them: the default table
    W32_DRIVES_PROGRAM,     // mapped through Win32MapDrive / Win32ClearDrives
    W32_DRIVES_GIVEN_FILE,  // a file named by the front end (Win32ReadDrivesFrom)
};
Win32DriveSource Win32DriveTableSource();
// The source as a person reads it: "QUILLMARK_DRIVES", a file's path, or
// "default (C=/)".
std::string Win32DriveTableSourceText();
// The table used when none of the three sources holds one: "C=/" unless a
// front end sets another (the desktop program's per-user drive). Takes
// effect at the next reading of the table.
void Win32SetDefaultDrives(const std::string& table);
// Whether the system's file is passed over as if it held comments only (the
// desktop program does so when that table is the service's, see
// DesktopDrives). Takes effect at the next reading of the table.
void Win32PassOverSystemDrivesFile(bool passOver);
// The two files looked for, in order (the user's is empty when neither
// XDG_CONFIG_HOME nor HOME gives a home). The system file is
// /etc/quillmark/drives; QUILLMARK_TEST_SYSTEM_DRIVES replaces that path, for
// the tests only.
std::string Win32UserDrivesFile();
std::string Win32SystemDrivesFile();
// Reads the table from the drives file at `path` alone, in place of the
// three sources (quillmark-batch --verify --drives FILE: an archive verified
// where it has been moved to). The file is checked as the user's and the
// system's are; one that is missing or holds no entry is an error too, so
// that nothing is mapped by another table than the one named.
void Win32ReadDrivesFrom(const std::string& path);
// Which of the sources would be read, without reading the table:
// W32_DRIVES_DEFAULT when none holds a table.
Win32DriveSource Win32FindDriveTable();
// The directories the layer keeps open (on every thread) for the files it
// deletes, renames and names in them are looked up afresh by path at their
// next use: for a new run, whose directories may have been moved aside and
// made anew since the last.
void Win32ForgetKeptDirectories();
#endif
// Windows path ("C:\Corvane\x.log", or relative) to host path; empty when the
// drive letter is not mapped.
std::string Win32HostPath(const std::string& windowsPath);
// Host path to the drive path that maps to it (longest matching drive root);
// empty when no drive maps to it. On Windows: the full path of a relative one.
std::string Win32DrivePath(const std::string& hostPath);
