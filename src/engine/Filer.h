// The filer: files one read print file in the run's output directories.
// A known report (IsKnown) gets its PDF under the first free name made from
// its header, its .mdf text when asked for and its CSV index line; an
// unknown one gets copies of its print file and its text, and a PDF when it
// needs one (NeedsPdf). What it wrote, and what it could not, goes into the
// file's FiledPrintFile; the run's counters and statistics into RunState.
//
// Outputs may be written ahead (StageAhead) on the thread that read the
// file, each whole under no name or a temporary one; filing then only names
// them, in listing order, so that the names, the numbering and every output
// are those of writing them at filing time.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>

#include "os/OsCodes.h"
#include "os/OsStaged.h"

#include "engine/ListedFile.h"
#include "engine/PrintFile.h"
#include "engine/RunSettings.h"
#include "engine/RunState.h"
#include "engine/RunSink.h"
#include "pdf/PdfWriter.h"

class CsvIndex;

// The outputs of one print file written ahead of its filing; each is held
// only when it was written whole. What is not held is written when the
// file is filed; what is not named then is dropped with the object.
struct StagedOutputs {
    OsStagedFile Pdf;  // the PDF (a known report's, under its first candidate name's directory)
    OsStagedFile Text; // the .mdf text
    OsStagedFile Copy; // an unknown report's copy of its print file
    void Drop() {
        Pdf.Drop();
        Text.Drop();
        Copy.Drop();
    }
};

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
        m_unknownDirReady = false;
    }

    // Writes ahead, on the thread that read `file` (any thread, while the
    // run's own files others), the outputs filing it will need into
    // `staged`: its .mdf text and its page when built (`page`), and an
    // unknown report's copies once the unknown directory is there. Writes
    // no log and counts nothing; what fails here is written again, and
    // logged, when the file is filed.
    void StageAhead(const ListedPrintFile& listed, const PrintFile& file, const PdfPage* page,
                    StagedOutputs& staged) const;

    // Files `file`, listed as `listed`, with its page when one was built
    // (otherwise the page is made here when the file needs one) and the
    // outputs written ahead (`staged`, may be null). 0 when filed (known or
    // unknown), otherwise the Os code of what failed: the file is then not
    // counted. Outputs and their errors go into `filed`; the bytes it names
    // stay valid until the next call.
    int32_t File(const ListedPrintFile& listed, const PrintFile& file, const PdfPage* page,
                 StagedOutputs* staged, FiledPrintFile& filed);

    // Files a print file an interrupted run filed (RunSettings::Resumed) as
    // it was: counted, its CSV line written; nothing converted. 0.
    int32_t FileResumed(const ListedPrintFile& listed, const ResumedFile& resumed,
                        FiledPrintFile& filed);

  private:
    int32_t FileKnown(const ListedPrintFile& listed, const PrintFile& file, const PdfPage* page,
                      StagedOutputs& staged, FiledPrintFile& filed);
    int32_t FileUnknown(const ListedPrintFile& listed, const PrintFile& file, const PdfPage* page,
                        StagedOutputs& staged, FiledPrintFile& filed);
    // Makes the unknown directory (or finds it there); logs when neither.
    void MakeUnknownDir();

    RunState& m_run;
    const RunSettings& m_settings;
    CsvIndex& m_csv;
    bool m_unknownDirMade = false;    // the unknown directory was there for the latest copy
    bool m_unknownDirForeign = false; // another account made it meanwhile: nothing goes there
    // The unknown directory is the run's and there: copies may be written ahead into it.
    std::atomic<bool> m_unknownDirReady{false};
    PdfPage m_page; // a page made here, for a file whose page was not built ahead
};
