// Runs on a real network share: the volume and its output directories on an
// sshfs mount, whose FUSE server makes no unnamed files and takes no rename
// flags (RENAME_NOREPLACE fails with EINVAL), as other FUSE servers and the
// network file system clients do. The sftp server is started by sshfs
// itself through its ssh command, so the test needs no sshd, key or port;
// every call still goes through the kernel's FUSE client and the SFTP
// protocol as on a share. Skipped, with the reason, where the machine
// cannot mount one (no /dev/fuse, no sshfs or sftp-server, not root).
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "batch/BatchFixture.h"
#include "os/OsStaged.h"
#include "support/RunCommand.h"

using namespace batchtest;

namespace {

const char kInput[] = "C:\\KvExports\\V002001";
const char kSftpServer[] = "/usr/lib/openssh/sftp-server";

// Why no share can be mounted here; empty when one can.
std::string CannotMount() {
    if (geteuid() != 0) return "needs root to mount a FUSE file system";
    if (access("/dev/fuse", R_OK | W_OK) != 0) return "no usable /dev/fuse";
    if (RunCommand("command -v sshfs >/dev/null && command -v fusermount3 >/dev/null").status != 0)
        return "no sshfs (Debian's sshfs package)";
    if (access(kSftpServer, X_OK) != 0) return "no sftp-server (Debian's openssh-sftp-server)";
    return {};
}

// Every file below `dir` (host path) by its name: its bytes. A file that
// is deleted while still open (a lock file) is kept by the FUSE client
// under a hidden name of its own until it is closed, which it tells the
// server a moment later: such names are not the run's.
std::map<std::string, std::string> FilesBelow(const fs::path& dir) {
    std::map<std::string, std::string> files;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(dir, ec))
        if (e.is_regular_file() && e.path().filename().string().rfind(".fuse_hidden", 0) != 0)
            files[fs::relative(e.path(), dir).string()] = ReadAll(e.path().string());
    return files;
}

// The names whose bytes differ between two such maps, or that only one has.
std::string Differences(const std::map<std::string, std::string>& a,
                        const std::map<std::string, std::string>& b) {
    std::string out;
    for (const auto& [name, bytes] : a) {
        const auto there = b.find(name);
        if (there == b.end())
            out += name + " missing\n";
        else if (there->second != bytes)
            out += name + " differs\n";
    }
    for (const auto& [name, bytes] : b)
        if (!a.count(name)) out += name + " extra\n";
    return out;
}

class ShareTest : public BatchFixture {
  protected:
    void TearDown() override {
        if (m_mounted) RunCommand("fusermount3 -u -z " + ShellQuoted(m_mountPoint));
        BatchFixture::TearDown();
    }

    // Serves m_io/export over SFTP, mounted at C:\KvExports. False (with a
    // failure) when the mount fails.
    bool MountShare() {
        m_export = m_io + "/export";
        m_mountPoint = drive.Host("KvExports");
        fs::create_directories(m_export);
        fs::create_directories(m_mountPoint);
        const std::string server = m_io + "/sftp";
        {
            std::ofstream script(server);
            script << "#!/bin/sh\nexec " << kSftpServer << "\n";
        }
        fs::permissions(server, fs::perms::owner_all);
        // No caches: every call goes to the server, as on a share that
        // several machines write.
        const Command mounted = RunCommand("sshfs -o ssh_command=" + ShellQuoted(server) +
                                           ",dir_cache=no,attr_timeout=0,entry_timeout=0 share:" +
                                           ShellQuoted(m_export) + " " + ShellQuoted(m_mountPoint));
        m_mounted = mounted.status == 0;
        EXPECT_TRUE(m_mounted) << mounted.output;
        return m_mounted;
    }

    std::string m_export, m_mountPoint;
    bool m_mounted = false;
};

// A volume on the share converts as on a local disk: every output byte for
// byte what the local run made, for one job and several, nothing left
// beside them; and a second run that keeps the first's outputs numbers its
// known reports on past the taken names, never replacing one.
TEST_F(ShareTest, AVolumeOnAShareWithoutRenameFlagsConverts) {
    const std::string why = CannotMount();
    if (!why.empty()) GTEST_SKIP() << why;

    MakeVolume(40, 2001, 80);
    const Result local = Run({"--mdf", "--csv", kInput});
    ASSERT_EQ(local.code, 0) << local.err;
    const std::map<std::string, std::string> reference = FilesBelow(drive.Host("KvExports"));
    fs::remove_all(drive.Host("KvExports"));

    ASSERT_TRUE(MountShare());
    MakeVolume(40, 2001, 80);
    // What the share is: no unnamed files, no rename flags.
    const int dir = open(m_mountPoint.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(dir, 0);
    EXPECT_LT(openat(dir, ".", O_TMPFILE | O_WRONLY, 0600), 0);
    EXPECT_EQ(renameat2(dir, "V002001", dir, "V002001-moved", RENAME_NOREPLACE), -1);
    EXPECT_EQ(errno, EINVAL);
    close(dir);

    for (const char* jobs : {"1", "4"}) {
        SCOPED_TRACE(std::string("--jobs ") + jobs);
        const Result run = Run({"--mdf", "--csv", "--jobs", jobs, kInput});
        EXPECT_EQ(run.code, 0) << run.err << Log();
        EXPECT_EQ(Log().find("!Error"), std::string::npos) << Log();
        EXPECT_EQ(Differences(reference, FilesBelow(m_export)), "");
        std::error_code ec;
        for (const auto& e : fs::recursive_directory_iterator(m_export, ec))
            EXPECT_FALSE(OsIsStagedName(e.path().filename().c_str())) << e.path() << " left";
    }

    const int pdfs = CountFiles(m_export + "/V002001_PDF", ".pdf");
    ASSERT_GT(pdfs, 0);
    const Result again = Run({"--no-predelete", "--jobs", "4", kInput});
    EXPECT_EQ(again.code, 0) << again.err;
    EXPECT_EQ(CountFiles(m_export + "/V002001_PDF", ".pdf"), 2 * pdfs);
    for (const auto& [name, bytes] : reference)
        if (name.rfind("V002001_PDF/", 0) == 0) {
            EXPECT_EQ(ReadAll(m_export + "/" + name), bytes) << name << " was replaced";
        }
}

} // namespace
