// Drive C: of a fuzz target: a fresh temporary directory with Corvane in it,
// made on first use. It is removed when the process ends normally; a crash
// leaves it for a look at what the input made. Clear such leftovers only when
// no fuzzer runs: removing a live one makes its checks fail.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "win32/Win32Drives.h"

inline const std::filesystem::path& FuzzDriveC() {
    static const std::filesystem::path root = [] {
        char tmpl[] = "/tmp/quillmark-fuzz-XXXXXX";
        if (mkdtemp(tmpl) == nullptr) {
            std::perror("fuzz: cannot make a temporary directory");
            std::abort();
        }
        Win32ClearDrives();
        Win32MapDrive('C', tmpl);
        std::filesystem::create_directories(std::filesystem::path(tmpl) / "Corvane");
        // The name is kept in a plain array, which outlives the exit.
        static char name[sizeof tmpl];
        std::memcpy(name, tmpl, sizeof tmpl);
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(name, ec);
        });
        return std::filesystem::path(tmpl);
    }();
    return root;
}
