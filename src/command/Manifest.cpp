// The run's manifest of output digests (see Manifest.h). Its file is made
// and renamed through the drive layer, as the CSV index beside it is: no
// link is followed, and nothing already at the temporary name is written
// into.
#include "command/Manifest.h"

#include "command/Record.h"

#include "engine/OutputNaming.h"
#include "engine/RunState.h"
#include "os/OsCodes.h"
#include "os/OsStaged.h"
#include "win32/Win32.h"

std::string Manifest::PathFor(const std::string& mdDir) {
    return ManifestPathOf(mdDir);
}

std::string Manifest::Prepare(const std::string& mdDir) {
    m_path = PathFor(mdDir);
    m_dir = m_path.substr(0, m_path.rfind('\\'));
    // The rename at the end would fail on a directory, after the whole run.
    const DWORD there = GetFileAttributesA(m_path.c_str());
    if (there != INVALID_FILE_ATTRIBUTES && (there & FILE_ATTRIBUTE_DIRECTORY))
        return "the manifest " + m_path + " is a directory; move it away";
    const std::string partial = OsPartialPath(m_path);
    if (GetFileAttributesA(partial.c_str()) != INVALID_FILE_ATTRIBUTES &&
        !OsFileIsOwn(partial.c_str()))
        return "cannot create the manifest: " + partial +
               " is there already and is no leftover of this account's (a file of its own, no "
               "link); delete it or move it away";
    return std::string();
}

bool Manifest::Begin() {
    m_begun = true;
    const std::string partial = OsPartialPath(m_path);
    int32_t code = m_file.Open(partial.c_str(), "n+w");
    if (code == OS_FILE_EXISTS && OsFileIsOwn(partial.c_str())) {
        // A killed run of this account's left it; the volume's lock, which
        // this run holds, keeps every other run of the volume away from it.
        OsFileDelete(partial.c_str());
        code = m_file.Open(partial.c_str(), "n+w");
    }
    if (code != 0) Failed(partial + ": " + OsErrorText(code));
    return code == 0;
}

void Manifest::Failed(const std::string& why) {
    if (m_error.empty()) m_error = why;
}

void Manifest::Filed(const FiledPrintFile& file) {
    // A file a resumed run takes as it was: its outputs' recorded digests,
    // which the run checked against the files before it began.
    if (file.Resumed) {
        for (const ResumedOutput& output : file.Resumed->Outputs)
            Add(output.Path, output.Sha256);
        return;
    }
    for (size_t i = 0; i < file.Outputs.size(); ++i) {
        const std::string_view bytes =
            i < file.OutputBytes.size() ? file.OutputBytes[i] : std::string_view();
        if (i >= file.OutputBytes.size()) {
            Failed("no bytes of the output " + file.Outputs[i] + " to digest");
            continue;
        }
        const std::string digest = Sha256Hex(bytes);
        if (digest.empty())
            Failed("the platform's SHA-256 failed for " + file.Outputs[i]);
        else
            Add(file.Outputs[i], digest);
    }
}

void Manifest::Add(const std::string& output, const std::string& sha256) {
    if (!m_file.IsOpen()) return;
    // Relative to the manifest's directory, "/" between names. Every output
    // lies below it (in the two output directories beside the input).
    if (output.size() <= m_dir.size() + 1 || output.compare(0, m_dir.size(), m_dir) != 0 ||
        output[m_dir.size()] != '\\') {
        Failed("the output " + output + " does not lie below " + m_dir);
        return;
    }
    std::string line = sha256 + "  " + output.substr(m_dir.size() + 1) + "\n";
    for (size_t i = sha256.size() + 2; i < line.size(); ++i)
        if (line[i] == '\\') line[i] = '/';
    const int32_t written = m_file.Write(line.data(), static_cast<uint32_t>(line.size()));
    if (written != static_cast<int32_t>(line.size())) {
        // A line cut by a full disk would name a file that no check finds:
        // the manifest stays under its temporary name.
        Failed(std::string("cannot write a line: ") +
               OsErrorText(m_file.LastError() != 0 ? m_file.LastError() : OS_WRITE_ERROR));
        m_file.Close();
        return;
    }
    m_stream.Add(line);
}

bool Manifest::Finish() {
    if (!m_begun) return m_error.empty();
    const std::string partial = OsPartialPath(m_path);
    const int32_t closed = m_file.IsOpen() ? m_file.Close() : 0;
    if (closed != 0) Failed(partial + ": " + OsErrorText(closed));
    const std::string digest = m_stream.Finish();
    if (!m_error.empty()) return false;
    // Its bytes on disk before it takes its name, and the name after.
    int32_t code = OsFlushFileSystems({m_dir}).front();
    if (code != 0) {
        Failed(std::string("cannot flush it to disk: ") + OsErrorText(code));
        return false;
    }
    if (!MoveFileExA(partial.c_str(), m_path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        Failed(std::string("cannot put it in place: ") + OsErrorText(OsLastError()));
        return false;
    }
    m_digest = digest;
    code = OsFlushFileSystems({m_dir}).front();
    if (code != 0) {
        Failed(std::string("it is in place, but its name could not be flushed to disk: ") +
               OsErrorText(code));
        return false;
    }
    return true;
}
