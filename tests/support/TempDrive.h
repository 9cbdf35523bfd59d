// Test fixture: drive C: mapped to a fresh temporary directory that the test
// owns, removed again afterwards. Paths inside the program stay Windows paths.
#pragma once
#include <gtest/gtest.h>
#include <filesystem>
#include <fstream>
#include <string>
#include "win32/Win32Drives.h"

class TempDrive {
  public:
    TempDrive() {
        char tmpl[] = "/tmp/quillmark-test-XXXXXX";
        char* made = mkdtemp(tmpl);
        if (!made) throw std::runtime_error("mkdtemp failed");
        root_ = made;
        Win32ClearDrives();
        Win32MapDrive('C', root_);
    }
    ~TempDrive() {
        Win32ResetDrives();
        std::error_code ec;
        std::filesystem::permissions(root_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(root_, ec);
    }
    TempDrive(const TempDrive&) = delete;
    TempDrive& operator=(const TempDrive&) = delete;

    // Host directory that C:\ stands for.
    const std::string& Root() const { return root_; }
    // Host path of a path below C:\ written with forward slashes ("Corvane/x.log").
    std::string Host(const std::string& rel) const { return root_ + "/" + rel; }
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

  private:
    std::string root_;
};

// A GoogleTest fixture that owns a TempDrive as `drive`.
class TempDriveTest : public ::testing::Test {
  protected:
    TempDrive drive;
};
