// The run's CSV index: checked with the run's checks, made under its
// temporary name, one whole line per known report, put in place when the
// run has filed its last file (see CsvIndex.h).
#include "engine/CsvIndex.h"

#include "engine/LogError.h"
#include "engine/OutputNaming.h"
#include "engine/ProcessObjects.h"
#include "os/Os.h"
#include "os/OsCodes.h"
#include "os/OsStaged.h"

int32_t CsvIndex::Open(const std::string& finalPath) {
    Reset();
    return m_file.Create(finalPath);
}

void CsvIndex::Add(const std::string& inputPath, const std::string& pdfPath) {
    if (m_file.Torn()) return;
    const std::string line = inputPath + "|" + pdfPath + "\r\n";
    const int32_t code = m_file.Append(line);
    if (code == 0) return;
    // The report is filed; its index line is missing, and the run says so.
    LogError("!Error, cannot write CSV index line?", code, "input", inputPath);
    m_failed = true;
}

void CsvIndex::Place() {
    const int32_t code = m_file.Place();
    if (code == 0) return;
    Log.Write("!Error, cannot put CSV index in place?, E=%d", code);
    Log.Write(" ... error: %s", OsErrorText(code));
    Log.Write(" ... path: %s", m_file.FinalPath().c_str());
    m_failed = true;
}

void CsvIndex::Close() {
    m_file.Close();
}

void CsvIndex::Reset() {
    Close();
    m_failed = false;
}

void CsvIndex::FilingEnded() {
    if (m_file.IsOpen()) Place();
}

namespace {

bool WantsCsv(const CheckPlace& place) {
    return place.Settings->CreateCsv;
}

CheckResult CsvDirectoryCheck(CheckPlace& place) {
    const std::string dir = ::CsvDirectory(*place.State);
    const int32_t code = CheckWritable(place, dir);
    if (code != 0)
        return CheckRefuses("Error, cannot write the CSV index's directory?",
                            "dir: " + CheckWithOsText(dir, code),
                            "Cannot write the CSV index in " + CheckWithOsText(dir, code));
    return CheckPasses("dir: " + dir + ", writable");
}

} // namespace

// The CSV index replaces any earlier one of the volume once nothing else can
// stop the run, and only when the run has filed its last file: until then
// it is written under its temporary name, a file the run makes itself. One
// that a killed run of this account's left is deleted first; anything else
// at that name (another account's file, which the run would otherwise write
// into) refuses the run and stays as it is.
void CsvIndex::AddChecks(std::vector<RunCheck>&, std::vector<RunCheck>& making) {
    making.push_back({"CSV index directory", CsvDirectoryCheck, WantsCsv});
    making.push_back(
        {"CSV index",
         [this](CheckPlace& place) {
             const std::string csv = CsvIndexName(*place.State);
             const std::string partial = OsPartialPath(csv);
             const int32_t may = COsStagedText::MayCreate(csv);
             if (may == OS_ACCESS_DENIED)
                 return CheckRefuses("Error, the CSV index's temporary file is not this run's?",
                                     "path: " + partial +
                                         " (there already, and not a file of this account's)",
                                     "Cannot create the CSV index: " + partial +
                                         " is there already and was not made by this account ... "
                                         "delete it or move it away!",
                                     true);
             // Another run writing it: the dry run says what the run would.
             const int32_t code = place.Dry ? may : Open(csv);
             if (code != 0)
                 return CheckRefuses("Error, cannot create CSV index?",
                                     "path: " + CheckWithOsText(csv, code),
                                     "Cannot create the CSV index: " + CheckWithOsText(csv, code));
             if (place.Dry) return CheckPasses("path: " + csv + ", replaced when the run ends");
             return CheckPasses("path: " + csv + ", created");
         },
         WantsCsv});
}
