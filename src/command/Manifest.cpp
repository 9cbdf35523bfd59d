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
    const int32_t may = COsStagedText::MayCreate(m_path);
    if (may == OS_ACCESS_DENIED)
        return "cannot create the manifest: " + partial +
               " is there already and is no leftover of this account's (a file of its own, no "
               "link); delete it or move it away";
    if (may != 0) return "cannot create the manifest: " + partial + " (" + OsErrorText(may) + ")";
    return std::string();
}

bool Manifest::Begin() {
    m_begun = true;
    // A leftover of this account's killed run goes first; the volume's lock,
    // which this run holds, keeps every other run of the volume away from it.
    const int32_t code = m_file.Create(m_path);
    if (code != 0) Failed(OsPartialPath(m_path) + ": " + OsErrorText(code));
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
    const int32_t code = m_file.Append(line);
    if (code != 0) {
        // A line cut by a full disk would name a file that no check finds:
        // the manifest stays under its temporary name.
        Failed(std::string("cannot write a line: ") + OsErrorText(code));
        m_file.Close();
        return;
    }
    m_stream.Add(line);
}

bool Manifest::Finish() {
    if (!m_begun) return m_error.empty();
    const std::string digest = m_stream.Finish();
    if (!m_error.empty()) {
        m_file.Close();
        return false;
    }
    const int32_t code = m_file.Place();
    if (code != 0) {
        Failed(std::string("cannot put it in place: ") + OsErrorText(code));
        return false;
    }
    m_digest = digest;
    return true;
}
