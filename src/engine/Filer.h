// The filer: files one read print file in the run's output directories.
// A known report (IsKnown) gets its PDF under the first free name made from
// its header, its .mdf text when asked for and its CSV index line; an
// unknown one gets copies of its print file and its text, and a PDF when it
// needs one (NeedsPdf). What it wrote, and what it could not, goes into the
// file's FiledPrintFile; the run's counters and statistics into RunState.
#pragma once
#include <cstdint>
#include <string>

#include "os/OsCodes.h"

#include "engine/ListedFile.h"
#include "engine/PrintFile.h"
#include "engine/RunSettings.h"
#include "engine/RunState.h"
#include "engine/RunSink.h"
#include "pdf/PdfWriter.h"

class CsvIndex;

class Filer {
  public:
    // Result of File when the PDF could not be written, or no free PDF name
    // was left ("Os: File I/O write error").
    static constexpr int32_t kPdfWriteFailed = OS_WRITE_ERROR;
    static constexpr int32_t kMaxPdfCandidates = 100;

    // Files into run's directories, counting there; `csv` is written when
    // the settings ask for an index. All three outlive the filer.
    Filer(RunState& run, const RunSettings& settings, CsvIndex& csv)
        : m_run(run), m_settings(settings), m_csv(csv) {}

    // A new run: the unknown directory is made again for its first unknown report.
    void StartRun() {
        m_unknownDirMade = false;
        m_unknownDirForeign = false;
    }

    // Files `file`, listed as `listed`, with its page when one was built
    // (otherwise the page is made here when the file needs one). 0 when
    // filed (known or unknown), otherwise the Os code of what failed: the
    // file is then not counted. Outputs and their errors go into `filed`;
    // the bytes it names stay valid until the next call.
    int32_t File(const ListedPrintFile& listed, const PrintFile& file, const PdfPage* page,
                 FiledPrintFile& filed);

    // Files a print file an interrupted run filed (RunSettings::Resumed) as
    // it was: counted, its CSV line written; nothing converted. 0.
    int32_t FileResumed(const ListedPrintFile& listed, const ResumedFile& resumed,
                        FiledPrintFile& filed);

  private:
    int32_t FileKnown(const ListedPrintFile& listed, const PrintFile& file, const PdfPage* page,
                      FiledPrintFile& filed);
    int32_t FileUnknown(const ListedPrintFile& listed, const PrintFile& file, const PdfPage* page,
                        FiledPrintFile& filed);
    // Makes the unknown directory (or finds it there); logs when neither.
    void MakeUnknownDir();

    RunState& m_run;
    const RunSettings& m_settings;
    CsvIndex& m_csv;
    bool m_unknownDirMade = false;    // the unknown directory was there for the latest copy
    bool m_unknownDirForeign = false; // another account made it meanwhile: nothing goes there
    PdfPage m_page;                   // a page made here, for a file whose page was not built ahead
};
