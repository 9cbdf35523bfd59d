// Test hooks of the Win32 layer (hosts without Windows only): they let a test
// see a wrapping tick counter or a full disk without waiting or filling one.
#pragma once
#include <cstdint>

#ifndef _WIN32
// Added to every GetTickCount reading from now on (0 switches it off), so a
// test can put the 32-bit tick counter just before its wrap.
void Win32SetTickOffset(uint32_t ms);
// After `bytes` more bytes in total through WriteFile, writes fail with
// ERROR_DISK_FULL (112) as on a full disk; -1 switches the limit off.
void Win32SetWriteLimit(int64_t bytes);
// Looks paths up below a drive's root one component at a time, as on a
// kernel without openat2 (false: the kernel's own lookup again).
void Win32SetBeneathWalk(bool on);
// Whether Win32CreateUnnamed makes files as the kernel allows (true, the
// default) or answers ERROR_NOT_SUPPORTED as on a file system without them,
// so that a test takes the temporary-name path. The environment variable
// QUILLMARK_TEST_NAMED_TEMPORARIES=1 starts a process with it off, for the
// tests that run the command.
void Win32SetUnnamedFiles(bool on);
// Whether MoveFileExA's renames take their flags as the kernel allows (true,
// the default) or fail with EINVAL as on a share without them (sshfs, other
// FUSE servers, network file system clients), so that a test takes the way
// round them. The environment variable QUILLMARK_TEST_NO_RENAME_FLAGS=1
// starts a process with it off.
void Win32SetRenameFlags(bool on);
#endif
