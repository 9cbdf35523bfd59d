// The working directory C:\Corvane and what lives in it: the settings file
// that remembers the input directory, and the run log. Both front ends set
// them up through RunSetup, in the same way.
#pragma once
#include <cstdint>
#include <string>

class WorkDir {
  public:
    static constexpr const char* Path = "C:\\Corvane";
    static constexpr const char* SettingsFileName = "\\Quillmark.cfg";
    static constexpr const char* LogFileName = "\\Quillmark.log";
    static constexpr const char* SettingsSection = "QuillmarkMain";
    static constexpr const char* SettingsKeyMdDir = "MDFilesDir";
    // Archival PDFs for the window's runs, read at Start: PdfA=1 turns them
    // on, IccProfile names the colour profile (else it is looked for).
    static constexpr const char* SettingsSectionPdfA = "QuillmarkPdfA";
    static constexpr const char* SettingsKeyPdfA = "PdfA";
    static constexpr const char* SettingsKeyIccProfile = "IccProfile";
    // The window's page-building threads: Jobs=N (1 to 64) pins them; else
    // one per processor, at most kMaxWindowJobs.
    static constexpr const char* SettingsSectionRun = "QuillmarkRun";
    static constexpr const char* SettingsKeyJobs = "Jobs";
    static constexpr int32_t kMaxWindowJobs = 8;

    // Points the settings file into the working directory; true when the
    // directory exists. Without it the settings file names nothing, so that
    // nothing is remembered, and the log is left as it is (unwritten).
    static bool OpenSettings();
    // Points the run log into the working directory (once it is known to
    // exist); 0, or the Os code of why the log cannot be written.
    static int32_t OpenLog();

    // The remembered input directory; "" when none is. One that no longer
    // exists is forgotten (its key deleted, unless `forget` is false):
    // `forgotten` then holds it.
    static std::string RememberedInputDir(std::string* forgotten = nullptr, bool forget = true);
    static void RememberInputDir(const std::string& dir);
    // Whether the settings file asks for archival PDFs ("1", "yes", "on" or
    // "true", in any case), and the colour profile it names ("" for none).
    static bool PdfARequested();
    static std::string PdfAProfile();
    // The number of page-building threads the window's runs use.
    static int32_t WindowJobs();

    static std::string SettingsPath() { return std::string(Path) + SettingsFileName; }
    static std::string LogPath() { return std::string(Path) + LogFileName; }
};
