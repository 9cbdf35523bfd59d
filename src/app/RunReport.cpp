// The --report file of the batch command (see RunReport.h). Digests come
// from the platform's cryptography (Sha256.h); every record is flushed as soon as it is written,
// so that a run that is killed leaves the records of the files it filed.
#include "app/RunReport.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "app/Sha256.h"
#include "engine/ListedFile.h"
#include "os/OsCodes.h"
#include "os/OsFile.h"
#include "win32/Win32Drives.h"

namespace {

const char* OutcomeName(FiledReport::Outcome outcome) {
    switch (outcome) {
    case FiledReport::KNOWN:
        return "known";
    case FiledReport::UNKNOWN:
        return "unknown";
    case FiledReport::FAILED:
        break;
    }
    return "failed";
}

// The digest of bytes the run read or wrote, or null for a file it never read.
std::string JsonDigest(std::string_view bytes) {
    if (bytes.data() == nullptr) return "null";
    const std::string digest = Sha256Hex(bytes);
    return digest.empty() ? std::string("null") : JsonString(digest);
}

// The fields every record starts with: the input's paths, how it was filed,
// and the digest of what the run read of it (null when it read nothing: a
// cut path, a name no path can hold, a file that could not be opened, or a
// file the run never took).
std::string RecordStart(const std::string& input, bool pathCut, const char* outcome,
                        std::string_view read) {
    std::string line = "{\"input\":" + JsonString(input);
    line += ",\"host\":" + JsonString(Win32HostPath(input));
    line += ",\"outcome\":\"" + std::string(outcome) + "\"";
    if (pathCut) line += ",\"path_cut\":true";
    line += ",\"sha256\":" + JsonDigest(read);
    return line;
}

} // namespace

std::string JsonString(std::string_view text) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (byte < 0x20 || byte >= 0x7F) {
                out += "\\u00";
                out += kHex[byte >> 4];
                out += kHex[byte & 0xF];
            } else {
                out += c;
            }
        }
    }
    out += '"';
    return out;
}

RunReport::~RunReport() {
    if (m_file) std::fclose(m_file);
}

std::string RunReport::Prepare(const std::string& hostPath, const std::string& mdDir) {
    m_path = hostPath;
    // A drive path ("C:\\Reports\\run.jsonl") goes where its drive is mapped.
    if (hostPath.size() >= 2 && hostPath[1] == ':' &&
        std::isalpha(static_cast<unsigned char>(hostPath[0]))) {
        m_path = Win32HostPath(hostPath);
        if (m_path.empty()) return "no drive letter is mapped for the report " + hostPath;
    }
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path dir = fs::weakly_canonical(fs::absolute(m_path, ec).parent_path(), ec);
    for (const char* suffix : {"_PDF", "_PDFUnknown"}) {
        const std::string output = Win32HostPath(mdDir + suffix);
        if (output.empty()) continue;
        std::error_code same;
        if (fs::equivalent(dir, fs::path(output), same))
            return "the report " + hostPath + " would be in the output directory " + mdDir +
                   suffix + ", which the run empties; put it elsewhere";
    }
    // An earlier report is opened for writing without being emptied: a run
    // that is refused leaves it as it was.
    errno = 0;
    std::FILE* file = std::fopen(m_path.c_str(), "r+b");
    if (!file && errno == ENOENT) {
        file = std::fopen(m_path.c_str(), "wb");
        m_created = file != nullptr;
    }
    if (!file)
        return "cannot write the report " + hostPath + " (" +
               std::strerror(errno != 0 ? errno : EIO) + ")";
    std::fclose(file);
    return std::string();
}

int RunReport::Begin() {
    if (m_file) return 0;
    m_file = std::fopen(m_path.c_str(), "wb");
    if (!m_file) {
        const int err = errno != 0 ? errno : EIO;
        Failed(err);
        return err;
    }
    return 0;
}

void RunReport::Abandon() {
    if (m_file) {
        std::fclose(m_file);
        m_file = nullptr;
    }
    if (m_created) std::remove(m_path.c_str());
    m_created = false;
}

void RunReport::Failed(int err) {
    if (m_error.empty()) m_error = std::strerror(err);
}

void RunReport::WriteLine(const std::string& line) {
    if (!m_file) return;
    errno = 0;
    if (std::fwrite(line.data(), 1, line.size(), m_file) != line.size() ||
        std::fputc('\n', m_file) == EOF || std::fflush(m_file) != 0)
        Failed(errno != 0 ? errno : EIO);
}

void RunReport::Filed(const FiledReport& report) {
    if (Begin() != 0) return;
    m_filed.insert(report.InputPath);
    std::string line = RecordStart(report.InputPath, report.PathCut, OutcomeName(report.Result),
                                   report.InputBytes);
    if (report.Code != 0) {
        line += ",\"os_code\":" + std::to_string(report.Code);
        line += ",\"os_text\":" + JsonString(OsErrorText(report.Code));
    }
    line += ",\"outputs\":[";
    for (size_t i = 0; i < report.Outputs.size(); ++i) {
        if (i > 0) line += ',';
        line += "{\"path\":" + JsonString(report.Outputs[i]);
        const std::string_view written =
            i < report.OutputBytes.size() ? report.OutputBytes[i] : std::string_view();
        line += ",\"sha256\":" + JsonDigest(written) + "}";
    }
    line += "]}";
    WriteLine(line);
}

void RunReport::SkipUnfiled(const std::string& mdDir) {
    if (Begin() != 0) return;
    CFileList list;
    if (list.Open(mdDir.c_str(), "*") != 0) return;
    while (list.Next() == 0) {
        if (list.IsDirectory()) continue;
        const bool cut = list.PathCut();
        if (!IsMdFile(cut ? list.Name() : list.FullPath())) continue;
        if (m_filed.count(list.FullPath())) continue;
        WriteLine(RecordStart(list.FullPath(), cut, "skipped", std::string_view()) +
                  ",\"outputs\":[]}");
    }
    list.Close();
}

bool RunReport::Finish() {
    if (m_file) {
        if (std::fclose(m_file) != 0) Failed(errno != 0 ? errno : EIO);
        m_file = nullptr;
    }
    return m_error.empty();
}
