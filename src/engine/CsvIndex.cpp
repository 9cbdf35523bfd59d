// The run's CSV index: made under its temporary name, one whole line per
// known report, put in place when the run ends (see CsvIndex.h).
#include "engine/CsvIndex.h"

#include "engine/LogError.h"
#include "engine/ProcessObjects.h"
#include "os/Os.h"
#include "os/OsCodes.h"
#include "os/OsFile.h"
#include "os/OsStaged.h"

int32_t CsvIndex::Open(const std::string& finalPath) {
    Reset();
    m_finalPath = finalPath;
    const std::string partial = OsPartialPath(finalPath);
    int32_t code = m_file.Open(partial.c_str(), "n+w");
    if (code == OS_FILE_EXISTS && OsFileIsOwn(partial.c_str())) {
        OsFileDelete(partial.c_str());
        code = m_file.Open(partial.c_str(), "n+w");
    }
    return code;
}

void CsvIndex::Add(const std::string& inputPath, const std::string& pdfPath) {
    if (m_torn) return;
    const std::string line = inputPath + "|" + pdfPath + "\r\n";
    const int32_t written = m_file.Write(line.data(), static_cast<uint32_t>(line.size()));
    if (written == static_cast<int32_t>(line.size())) {
        m_bytes += written;
        return;
    }
    // The report is filed; its index line is missing, and the run says so.
    // A line written in part (a full disk) would name a PDF that is not
    // there: the index is cut back to its last whole line, or, when even
    // that fails, never put in place.
    const int32_t code =
        written < 0 && m_file.LastError() != 0 ? m_file.LastError() : OS_WRITE_ERROR;
    LogError("!Error, cannot write CSV index line?", code, "input", inputPath);
    if (written != 0 && m_file.Truncate(m_bytes) != 0) m_torn = true;
    m_failed = true;
}

void CsvIndex::Place() {
    const std::string partial = OsPartialPath(m_finalPath);
    const int32_t closed = m_file.Close();
    // An index that holds part of a line stays under its temporary name.
    if (closed == 0 && !m_torn &&
        MoveFileExA(partial.c_str(), m_finalPath.c_str(), MOVEFILE_REPLACE_EXISTING))
        return;
    const int32_t code = closed != 0 ? closed : m_torn ? OS_WRITE_ERROR : OsLastError();
    Log.Write("!Error, cannot put CSV index in place?, E=%d", code);
    Log.Write(" ... error: %s", OsErrorText(code));
    Log.Write(" ... path: %s", m_finalPath.c_str());
    m_failed = true;
}

void CsvIndex::Close() {
    m_file.Close();
}

void CsvIndex::Reset() {
    Close();
    m_finalPath.clear();
    m_bytes = 0;
    m_torn = false;
    m_failed = false;
}
