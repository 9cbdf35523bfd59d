// Manifest: the run's V<volume>_manifest.sha256 beside the CSV index (in the
// output directories' parent), one "<sha256>  <path>" line per output the run
// wrote, the path relative to the manifest's directory with "/" between
// names ("V002001_PDF/NAME.pdf"): the form `sha256sum -c`, run in that
// directory, checks, and the form of a BagIt payload manifest's lines. The
// digests are of the bytes the run wrote, never of a second read.
//
// It is a staged text file (COsStagedText: its temporary name made by the
// run itself, exclusively, and locked) written as each file is filed, and
// replaces an earlier manifest of the volume only when the run has filed
// its last file, every line of it written, while the run still holds the
// volume's lock; it is flushed to disk before and after the rename. A run that ends early (an
// interrupt, the limit, the tenth failure) leaves a manifest of what it filed;
// one whose manifest could not be written whole leaves the earlier manifest
// as it was and its own under the temporary name.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "os/Sha256.h"
#include "engine/RunSink.h"
#include "os/OsStagedText.h"

class Manifest {
  public:
    // The drive path of the manifest of a run over the input directory mdDir.
    static std::string PathFor(const std::string& mdDir);

    // Before the run, touching nothing: "" when the manifest can be made,
    // else why not (a directory at its name; another account's file at its
    // temporary name, which the run must neither write into nor delete).
    std::string Prepare(const std::string& mdDir);
    // The run has started and holds the volume's lock: the temporary file is
    // made afresh (a leftover of this account's killed run is deleted
    // first). False when it cannot be made (Error says why).
    bool Begin();
    bool Begun() const { return m_begun; }
    // The lines of a filed print file's outputs.
    void Filed(const FiledPrintFile& file);
    // One line: the output at drive path `output` with the digest `sha256`
    // (64 lower-case hex digits).
    void Add(const std::string& output, const std::string& sha256);
    // The run has filed its last file: the manifest is closed, flushed and
    // put in place. False when a line is missing or it could not be put in
    // place (Error says why; the temporary file then stays).
    bool Finish();

    // The manifest's drive path.
    const std::string& Path() const { return m_path; }
    // Its SHA-256 once it is in place ("" before, or when it is not).
    const std::string& Digest() const { return m_digest; }
    // The first thing that went wrong ("" : nothing).
    const std::string& Error() const { return m_error; }

  private:
    void Failed(const std::string& why);

    std::string m_path; // drive path
    std::string m_dir;  // its directory, drive path
    COsStagedText m_file;
    Sha256Stream m_stream; // of every byte written
    std::string m_digest;
    std::string m_error;
    bool m_begun = false;
};
