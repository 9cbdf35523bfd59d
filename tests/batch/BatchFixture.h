// The fixture of the tests that run quillmark-batch as a process: the
// command is run the way a script runs it, with drive C: mapped to a
// temporary directory through QUILLMARK_DRIVES, and judged by its exit code,
// what it prints and the files that land.
#pragma once
#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "generator/PrintFileGen.h"
#include "support/TempDrive.h"

extern char** environ;

namespace batchtest {

namespace fs = std::filesystem;
using quillmark::gen::VolumeOptions;
using quillmark::gen::WriteOptions;
using quillmark::gen::WriteSummary;

struct Result {
    int code = -1;
    std::string out; // standard output
    std::string err; // standard error (what the terminal showed, with a pty)
};

struct RunOptions {
    std::string cwd;         // empty: the test's own (the source root, where the font is)
    bool tty = false;        // standard error on a pseudo-terminal
    bool asNobody = false;   // run as the user nobody (setpriv), whom permission bits stop
    bool background = false; // start it and return at once (Result.code is its pid)
};

// True when this test process may start a command as nobody.
bool CanRunAsNobody() {
    return geteuid() == 0 && access("/usr/bin/setpriv", X_OK) == 0;
}

// The command of the build tree under test: QUILLMARK_BINARY_DIR when the
// test runner passes it, else the path the build recorded.
std::string CommandPath() {
    const char* dir = std::getenv("QUILLMARK_BINARY_DIR");
    if (dir && *dir) return std::string(dir) + "/src/command/quillmark-batch";
    return QUILLMARK_BATCH_EXE;
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

int Occurrences(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

int CountFiles(const fs::path& dir, const std::string& extension) {
    int n = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec))
        if (entry.is_regular_file() && entry.path().extension() == extension) ++n;
    return n;
}

class BatchFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        drive.MakeDir("Corvane");
        char tmpl[] = "/tmp/quillmark-batch-io-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        m_io = tmpl;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(m_io, ec);
    }

    // A volume of generated reports in C:\KvExports\V00<volume>.
    WriteSummary MakeVolume(int count, int volume = 2001, int knownPct = 85) {
        VolumeOptions options;
        options.count = count;
        options.volume = volume;
        options.knownPct = knownPct;
        options.duplicatePct = 0;
        WriteOptions where;
        where.outDir = drive.Host("KvExports");
        WriteSummary summary;
        std::string error;
        EXPECT_TRUE(quillmark::gen::WriteVolume(options, where, summary, error)) << error;
        return summary;
    }

    // Runs quillmark-batch with args; C: is the test's drive and no other
    // drive is mapped; no font is named but by env (NAME=VALUE entries added).
    Result Run(const std::vector<std::string>& args, const RunOptions& options = {},
               const std::vector<std::string>& env = {}) {
        const std::string batch = CommandPath();
        const std::string command = options.asNobody ? "/usr/bin/setpriv" : batch;
        std::vector<std::string> strings{command};
        if (options.asNobody)
            strings.insert(strings.end(),
                           {"--reuid=nobody", "--regid=nogroup", "--clear-groups", batch});
        strings.insert(strings.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& s : strings)
            argv.push_back(s.data());
        argv.push_back(nullptr);

        std::vector<std::string> envStrings;
        for (char** e = environ; *e; ++e)
            if (std::string(*e).rfind("QUILLMARK_DRIVES=", 0) != 0 &&
                std::string(*e).rfind("QUILLMARK_FONT=", 0) != 0)
                envStrings.push_back(*e);
        // A drive table given in env replaces the test's own.
        bool drives = false;
        for (const std::string& e : env)
            drives = drives || e.rfind("QUILLMARK_DRIVES=", 0) == 0;
        if (!drives) envStrings.push_back("QUILLMARK_DRIVES=C=" + drive.Root());
        envStrings.insert(envStrings.end(), env.begin(), env.end());
        std::vector<char*> envp;
        for (auto& s : envStrings)
            envp.push_back(s.data());
        envp.push_back(nullptr);

        const std::string outPath = m_io + "/stdout", errPath = m_io + "/stderr";
        Result result;
        int master = -1;
        pid_t pid = options.tty ? forkpty(&master, nullptr, nullptr, nullptr) : fork();
        if (pid < 0) {
            ADD_FAILURE() << "cannot start " << command << ": " << std::strerror(errno);
            return result;
        }
        if (pid == 0) {
            const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(out, STDOUT_FILENO);
            if (!options.tty) {
                const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                dup2(err, STDERR_FILENO);
                const int in = open("/dev/null", O_RDONLY);
                dup2(in, STDIN_FILENO);
            }
            if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
            execve(command.c_str(), argv.data(), envp.data());
            _exit(127);
        }
        if (options.background) {
            result.code = pid;
            return result;
        }
        if (options.tty) {
            char buffer[4096];
            for (;;) {
                const ssize_t n = read(master, buffer, sizeof buffer);
                if (n > 0) {
                    result.err.append(buffer, static_cast<size_t>(n));
                } else if (n < 0 && errno == EINTR) {
                    continue;
                } else {
                    break; // EIO once the child has closed the terminal
                }
            }
            close(master);
        }
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        result.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        result.out = ReadAll(outPath);
        if (!options.tty) result.err = ReadAll(errPath);
        return result;
    }

    std::string Log() const { return drive.ReadFile("Corvane/Quillmark.log"); }

    // Every directory and file of the drive, and the command's output
    // directory, open to every user, so that a run as nobody is stopped only
    // where a test takes a right away again. The directories are sticky, as
    // a shared directory is (a run refuses one that every account may write
    // in without it).
    void OpenDriveToEveryone() {
        const auto open = [](const fs::path& path) {
            fs::permissions(path,
                            fs::is_directory(fs::symlink_status(path))
                                ? fs::perms::all | fs::perms::sticky_bit
                                : fs::perms::all,
                            fs::perm_options::add);
        };
        for (const std::string& dir : {drive.Root(), m_io})
            open(dir);
        for (const auto& e : fs::recursive_directory_iterator(drive.Root()))
            if (!e.is_symlink()) open(e.path());
    }

    // Every file below a directory of the drive: relative path -> bytes.
    std::map<std::string, std::string> Tree(const std::string& rel) const {
        std::map<std::string, std::string> files;
        const fs::path root = drive.Host(rel);
        for (const auto& e : fs::recursive_directory_iterator(root))
            files[fs::relative(e.path(), root).string()] =
                e.is_directory() ? std::string("<dir>") : ReadAll(e.path().string());
        return files;
    }

    // Print files that are listed but cannot be loaded: links to nothing.
    void PutUnloadable(const std::string& volumeRel, int count) {
        fs::create_directories(drive.Host(volumeRel));
        for (int i = 0; i < count; ++i)
            fs::create_symlink(m_io + "/gone",
                               drive.Host(volumeRel + "/X" + std::to_string(i) + ".md"));
    }

    TempDrive drive;
    std::string m_io;
};

} // namespace batchtest
