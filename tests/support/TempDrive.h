// Test fixture: drive C: as a fresh directory that the test owns, emptied of
// what the test made afterwards. Paths inside the program stay Windows paths.
//
// On other hosts C: is mapped to a new temporary directory through the Win32
// layer's drive table. On Windows C: is the real system drive, so the fixture
// works in the root of a scratch C: (the throwaway prefix that
// scripts/windows-run gives every Wine run): it notes the entries already in
// C:\ and removes every other entry when the test ends. It refuses to run on a
// C: that is not known to be scratch (not Wine, and QUILLMARK_SCRATCH_C unset),
// since a test writes and deletes in C:\ and C:\Corvane.
#pragma once
#include <vector>
#include <algorithm>
#include <gtest/gtest.h>
#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>
#include <string>
#include "support/TestEnv.h"
#include "win32/Win32Drives.h"
#ifdef _WIN32
#include <cstdlib>
#include "win32/Win32.h"
#endif

// The host directory that a drive's root stands for ("C:" itself on Windows),
// with the few file operations the tests make there, by paths below the root
// written with forward slashes ("Corvane/x.log").
class DriveFiles {
  public:
    const std::string& Root() const { return m_root; }
    std::string Host(const std::string& rel) const { return m_root + "/" + rel; }
    void MakeDir(const std::string& rel) const { std::filesystem::create_directories(Host(rel)); }
    void WriteFile(const std::string& rel, const std::string& bytes) const {
        std::filesystem::create_directories(std::filesystem::path(Host(rel)).parent_path());
        std::ofstream(Host(rel), std::ios::binary) << bytes;
    }
    std::string ReadFile(const std::string& rel) const {
        std::ifstream in(Host(rel), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    bool Exists(const std::string& rel) const { return std::filesystem::exists(Host(rel)); }
    // The names in a directory below the root, sorted; empty when it is not there.
    std::vector<std::string> Entries(const std::string& rel) const {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(Host(rel), ec))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

  protected:
    std::string m_root;
};

#ifdef _WIN32
// The entries in a drive's root ("C:"); what cannot be read is left out.
inline std::vector<std::filesystem::path> RootEntries(const std::string& drive) {
    std::vector<std::filesystem::path> entries;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(drive + "\\", ec), end; !ec && it != end;
         it.increment(ec))
        entries.push_back(it->path());
    return entries;
}

// Removes what a test made, read-only files included (Windows refuses to
// delete those). It never throws, as it runs in destructors: a tree it cannot
// walk is removed as far as it goes.
inline void RemoveMade(const std::filesystem::path& made) {
    std::error_code ec;
    for (std::filesystem::recursive_directory_iterator it(made, ec), end; !ec && it != end;
         it.increment(ec))
        SetFileAttributesA(it->path().string().c_str(), FILE_ATTRIBUTE_NORMAL);
    SetFileAttributesA(made.string().c_str(), FILE_ATTRIBUTE_NORMAL);
    std::filesystem::remove_all(made, ec);
}
#endif

class TempDrive : public DriveFiles {
  public:
#ifdef _WIN32
    TempDrive() {
        if (!ScratchSystemDrive())
            throw std::runtime_error("C: is not a scratch drive: run the tests under Wine "
                                     "(scripts/windows-run) or set QUILLMARK_SCRATCH_C=1 on a "
                                     "throwaway Windows machine");
        m_root = "C:";
        for (const auto& entry : std::filesystem::directory_iterator("C:\\"))
            m_before.insert(entry.path().filename().string());
    }
    ~TempDrive() {
        for (const auto& p : RootEntries("C:"))
            if (!m_before.count(p.filename().string())) RemoveMade(p);
    }
    static bool ScratchSystemDrive() {
        const char* scratch = std::getenv("QUILLMARK_SCRATCH_C");
        return (scratch && *scratch == '1') || UnderWine();
    }
#else
    TempDrive() {
        char tmpl[] = "/tmp/quillmark-test-XXXXXX";
        char* made = mkdtemp(tmpl);
        if (!made) throw std::runtime_error("mkdtemp failed");
        m_root = made;
        Win32ClearDrives();
        Win32MapDrive('C', m_root);
    }
    ~TempDrive() {
        Win32ResetDrives();
        std::error_code ec;
        std::filesystem::permissions(m_root, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(m_root, ec);
    }
#endif
    TempDrive(const TempDrive&) = delete;
    TempDrive& operator=(const TempDrive&) = delete;

  private:
#ifdef _WIN32
    std::set<std::string> m_before;
#endif
};

// A GoogleTest fixture that owns a TempDrive as `drive`.
class TempDriveTest : public ::testing::Test {
  protected:
    TempDrive drive;
};
