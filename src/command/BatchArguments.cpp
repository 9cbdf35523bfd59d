// The command line of quillmark-batch: its help text, its options read into
// the run settings and the command's own switches, and INPUT_DIR turned into
// the drive path the run takes.
#include "command/BatchArguments.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "QuillmarkBuildInfo.h"
#include "command/BatchVerify.h"
#include "engine/ReportFont.h"
#include "os/Os.h"
#include "engine/Volumes.h"
#include "os/OsCodes.h"
#include "os/OsShown.h"
#include "win32/Win32Drives.h"

namespace {

// The help is printed in pieces because the parts between them are generated from tables; this
// piece ends with the line that introduces the option list, and PrintOptions writes straight after
// it. The defaults and limits named in these texts are typed by hand, so a changed default has to
// be changed here too.
const char kHelp[] =
    "Usage: quillmark-batch [options] [INPUT_DIR...]\n"
    "\n"
    "Converts the report print files (*.md) of INPUT_DIR into one-page PDFs, as\n"
    "the Start button of the desktop program does, with the same outputs and the\n"
    "same run log. Given several INPUT_DIRs (a night's volumes), it runs them one\n"
    "after the other, each a run of its own with its own checks, run log lines\n"
    "and --report file, and goes on after a volume that failed or was refused;\n"
    "an interrupt ends the job after the run in progress. The exit status is\n"
    "then the highest of the runs' (see Exit status below).\n"
    "\n"
#ifdef _WIN32
    "INPUT_DIR is a directory (C:\\KvExports\\V002001, or relative to the\n"
    "current directory). Without\n"
#else
    "INPUT_DIR is a drive path (C:\\KvExports\\V002001) or a host path\n"
    "(/srv/export/V002001) below a directory that a drive letter is mapped to\n"
    "(see Drive table below). Without\n"
#endif
    "it, the input directory remembered in C:\\Corvane\\Quillmark.cfg (section\n"
    "QuillmarkMain, key MDFilesDir, as the desktop program saves it) is used.\n"
    "The volume marker \\V00<number> in the path (V002001: volume 2001; none:\n"
    "1001) selects the number of files the volume is expected to hold (see\n"
    "Volumes below); --expected N gives it for a volume the table does not list.\n"
    "\n"
    "Options (by default every *.md file is converted, the output directories\n"
    "are emptied first, and no .mdf or CSV index is written):\n";

// After the options.
const char kHelpAfterOptions[] =
    "\n"
    "Outputs:\n"
    "  INPUT_DIR_PDF          the PDF of every known report, named after its\n"
    "                         header (USER_TOKEN_yyyy_mm_dd_hhmm_ppp.pdf; _2, _3\n"
    "                         ... when the name is taken), and its .mdf with --mdf.\n"
    "  INPUT_DIR_PDFUnknown   a copy of every unknown report's print file (.md)\n"
    "                         and reformatted text (.mdf), and its PDF when it\n"
    "                         has more than 5 lines.\n"
    "  C:\\Corvane\\Quillmark.log\n"
    "                         the run log, when C:\\Corvane exists; without it\n"
    "                         the run is not logged (a note says so on standard\n"
    "                         error) and no remembered directory can be used.\n"
    "\n"
    "Report font:\n"
    "  The PDFs use the TrueType font 22815_LCOUR.ttf, the first found of: the\n"
    "  file given with --font PATH; the file named by the environment variable\n"
    "  QUILLMARK_FONT; ttfonts/22815_LCOUR.ttf below the current directory; the\n"
    "  installed DATADIR/ttfonts/22815_LCOUR.ttf, DATADIR being\n"
    "  " QUILLMARK_DATA_FROM_BIN_TEXT " seen from the directory quillmark-batch is in\n"
    "  (/usr/share/quillmark for /usr/bin/quillmark-batch). A font is read only\n"
    "  from a regular file, and its tables are checked before the PDF library\n"
    "  parses them. One found below the current directory or installed is taken\n"
    "  only when it, its directories and links are owned by the user or root and\n"
    "  writable by no one else (sticky directories excepted); otherwise it is\n"
    "  passed by, and --dry-run and the run log say why. A font named with --font\n"
    "  or QUILLMARK_FONT, or found and taken, that cannot be read or is damaged\n"
    "  ends the command with exit status 2 before anything is touched; without\n"
    "  any font no PDF can be written.\n"
    "\n"
    "PDF/A:\n"
    "  With --pdfa the PDFs carry the colour profile sRGB.icc, the first found\n"
    "  of: the file given with --icc-profile PATH; the file named by the\n"
    "  environment variable QUILLMARK_ICC_PROFILE; DATADIR/icc/sRGB.icc;\n"
    "  /usr/share/color/icc/sRGB.icc (Debian's icc-profiles-free); a profile found\n"
    "  is taken only where no other user can change it, as the font is. Without\n"
    "  one, or with a named one that is no usable profile (no regular file, or a\n"
    "  damaged header or tag table), the command ends with exit status 2 before\n"
    "  anything is touched.\n"
    "\n"
    "Verify:\n"
    "  quillmark-batch --verify REPORT [--outputs-only] "
#ifndef _WIN32
    "[--drives FILE] "
#endif
    "[--jobs N]\n"
    "  reads the report of a run that ended and checks the archive as it is now:\n"
    "  every output the report names is there with its recorded SHA-256, every\n"
    "  print file too (--outputs-only leaves the inputs out, for inputs moved\n"
    "  away on purpose), and the run's two output directories hold no file that\n"
    "  no record names (the *.partial files of a run under way aside). Drive\n"
#ifdef _WIN32
    "  paths are the system's own drives: an archive moved to another share is\n"
    "  verified with that share mapped to the letter the report names.\n"
#else
    "  paths are mapped with today's drive table, or with the drive table file\n"
    "  --drives FILE names (checked as the drive table files are), so that an\n"
    "  archive moved to another share is verified where it is now.\n"
#endif
    "  Every file is read once, on N threads with --jobs N; nothing is written\n"
    "  and no lock is taken. It prints one line per finding (MISSING, CHANGED,\n"
    "  UNREADABLE, UNPROVEN: no digest recorded, UNRECORDED), then a summary\n"
    "  (not with --quiet). Exit status: 0 every file present and equal, nothing\n"
    "  unrecorded; 1 a difference; 2 the report cannot be read, is no report,\n"
    "  is incomplete (no end record, or a FILE.partial), records a refused run,\n"
    "  or names a drive that is not mapped.\n"
    "\n"
    "On a terminal a progress bar is drawn on standard error: files processed of\n"
    "the expected count, known and unknown reports, files per second. At the end\n"
    "the status text (\"Files processed: 12, Elapsed time: 3 (seconds)\"), the\n"
    "expected, reformatted (known), unknown and failed file counts, the longest\n"
    "line and where the outputs are go to standard output. An interrupt (Ctrl-C)\n"
    "ends the run after the file in progress; its totals are still printed and\n"
    "logged.\n"
    "\n"
    "Before it creates, empties or deletes anything a run checks that it can do\n"
    "its work: no other run is using the working directory or the volume, the\n"
    "input directory can be listed and holds print files, the report font can\n"
    "be loaded, the PDF and unknown directories (and, with --csv, the CSV\n"
    "index's directory) take new files and are no links, and the CSV index,\n"
    "the --report FILE and the --manifest can be written. When one of them\n"
    "fails it says why and changes nothing on disk; --dry-run makes the same\n"
    "checks, by looking only, with the same words and exit status. A run follows no link, acts\n"
    "on no listed name that a Windows path cannot hold (such a file fails), and\n"
    "writes every output under a temporary name, renamed into place when whole.\n"
    "\n"
#ifndef _WIN32
    "Drive table:\n"
    "  Each drive letter stands for a host directory. The table is read from\n"
    "  the first of: the environment variable QUILLMARK_DRIVES (entries\n"
    "  separated by \";\", for example \"C=/srv/quillmark;E=remote:/mnt/export\");\n"
    "  the file $XDG_CONFIG_HOME/quillmark/drives (~/.config/quillmark/drives);\n"
    "  the file /etc/quillmark/drives. A file holds one LETTER=[type:]directory\n"
    "  a line (type: fixed, remote, removable or cdrom; fixed by default) and\n"
    "  comment lines starting with #; a file that holds only comments is passed\n"
    "  over. The directory must be absolute and exist. A file that cannot be\n"
    "  read, that another user owns or can change (it, its directory or one\n"
    "  above, unless sticky), or an entry that is wrong, ends the command with\n"
    "  exit status 2 before anything is touched, naming the file, the line and\n"
    "  the entry.\n"
    "  With none of them the table is C=/ (so C:\\Corvane is /Corvane); unlike\n"
    "  the desktop program, the command makes no drive of its own. --dry-run\n"
    "  and the run log say which table was used.\n"
    "\n"
#endif
    ;

// Printed right after the exit status list, so it reads as that list's closing paragraph and needs
// no heading of its own.
const char kHelpEnd[] = "With several INPUT_DIRs the exit status is the highest of their runs': 0\n"
                        "only when every volume converted cleanly. --verify has exit statuses of\n"
                        "its own (see Verify above).\n";

// Declared ahead because PrintHelp stands above the option table that PrintOptions walks. Both are
// defined in a later unnamed namespace block, which within one source file is the same namespace
// as this one.
void PrintOptions();
void PrintExitStatuses();

// The help: the options from their table, the volume table as the engine
// holds it, the exit statuses from their list.
void PrintHelp() {
    // The fixed texts go out through fputs, not printf, so a percent sign in them is printed as it
    // stands, and no newline is added beyond those in the text.
    std::fputs(kHelp, stdout);
    PrintOptions();
    std::fputs(kHelpAfterOptions, stdout);
    std::fputs("Volumes:\n"
               "  The volume table: the number of files each volume is expected to hold\n"
               "  (the end of the progress bar). A volume it does not list converts\n"
               "  nothing unless --expected N is given.\n",
               stdout);
    // As a paragraph of "volume: files" pairs, so that the manual page
    // made from this text fills it as one.
    std::string line = " ";
    // The table ends with a row whose Volume is 0. That end row also makes it valid to look at
    // row[1] below, which decides whether a comma follows the pair.
    for (const VolumeRow* row = VolumeTable; row->Volume != 0; ++row) {
        // Two 32-bit numbers at their longest, with the V, the colon, the blanks and the comma,
        // take 27 characters, so 40 holds every pair.
        char pair[40];
        std::snprintf(pair, sizeof pair, " V%06d: %d%s", row->Volume, row->ExpectedFiles,
                      row[1].Volume != 0 ? "," : "");
        // The line is printed before a pair would take it past 78 columns. A pair such as "
        // V002001: 350," is 14 long and the line starts with one blank, so five fit (71) and a
        // sixth (85) starts a new line.
        if (line.size() + std::strlen(pair) > 78) {
            std::printf("%s\n", line.c_str());
            line.assign(1, ' ');
        }
        line += pair;
    }
    // The loop prints a line only when the next pair does not fit, so the last one is still
    // waiting here.
    std::printf("%s\n\n", line.c_str());
    PrintExitStatuses();
    std::fputs(kHelpEnd, stdout);
}

// TakeJobs uses this for both its check and its message, but the help of --jobs spells out "1 to
// 64" itself and has to be changed along with it.
constexpr int32_t kMaxJobs = 64;

// A number as the window's limit box reads one.
bool ParseNumber(std::string_view text, int32_t& value) {
    // The length is passed with the pointer because a string_view promises no terminating zero.
    return OsTextToInt(text.data(), text.size(), value);
}

// Only the first two characters count, so "C:" and "C:name" pass as well. The letters are compared
// as ranges, which keeps the answer independent of the locale. A host directory whose own name
// begins like that can be given as "./c:name", which does not match.
bool IsDrivePath(const std::string& path) {
    return path.size() >= 2 && path[1] == ':' &&
           ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
}

// A drive path as the directory box would hold it: backslashes only, and no
// trailing one, which would put the output directories ("<input>_PDF") and
// the CSV index inside the input directory. The root "C:\" stays.
std::string TidyDrivePath(std::string path) {
    // The slashes are turned first so that the trimming below has one separator to look for:
    // "C:/KvExports/V002001/" becomes "C:\KvExports\V002001", and its PDF directory is then
    // "C:\KvExports\V002001_PDF".
    for (char& c : path)
        if (c == '/') c = '\\';
    // Three is the length of a drive root, so "C:\" is never cut down to "C:", while several
    // trailing separators are all removed from a longer path.
    while (path.size() > 3 && path.back() == '\\')
        path.pop_back();
    return path;
}

// The drive path of a host directory. A path that reaches a mapped directory
// through a symbolic link is tried again in its resolved form.
std::string DrivePathOfHost(const std::string& host) {
    // The path as given is tried first, so a link is resolved only when the plain spelling is
    // below no mapped directory. An empty result means that no drive covers the path, and
    // ResolveInputDir turns it into an error message.
    std::string drive = Win32DrivePath(host);
    if (drive.empty()) {
        std::error_code ec;
        // weakly_canonical resolves the links in the part of the path that exists and accepts a
        // missing tail. The error code overload keeps a failed lookup from throwing; drive then
        // simply stays empty.
        const std::filesystem::path real = std::filesystem::weakly_canonical(host, ec);
        if (!ec) drive = Win32DrivePath(real.string());
    }
    return drive.empty() ? drive : TidyDrivePath(drive);
}

} // namespace

// Returns the status it reports, so that a caller can print and end in one statement. The value is
// not negative, which is what sets it apart from the -1 that means go on.
int Usage(const std::string& message) {
    std::fprintf(stderr, "quillmark-batch: %s\nTry 'quillmark-batch --help'.\n", message.c_str());
    return EXIT_USAGE;
}

// For errors other than a wrong command line: the caller picks the exit status and gets it back
// unchanged, and no pointer to --help is printed.
int Fail(int code, const std::string& message) {
    // A message may name what another account chose (a directory, a lock
    // file's contents): one line, with no escape sequence for the terminal.
    std::fprintf(stderr, "quillmark-batch: %s\n", OsShownText(message).c_str());
    return code;
}

namespace {

// A value as a message quotes it: 'value'.
std::string Quoted(std::string_view value) {
    std::string quoted = "'";
    quoted += value;
    quoted += '\'';
    return quoted;
}

// The Take functions share one signature so that the option table can hold them. Those for paths
// only store the text, since ParseArguments has already turned away an empty one, and do not look
// at the disk. An option given twice keeps the last value.
std::string TakeFont(std::string_view value, BatchOptions& o) {
    o.Font = std::string(value);
    return "";
}

std::string TakeIccProfile(std::string_view value, BatchOptions& o) {
    o.IccProfile = std::string(value);
    return "";
}

// The limit is switched on only after the number was read. Zero and negative numbers are accepted,
// as the help of --limit describes. Together with SetNoLimit the later option wins: "--limit 5
// --no-limit" runs without a limit, the reverse order with one.
std::string TakeLimit(std::string_view value, BatchOptions& o) {
    if (!ParseNumber(value, o.Settings.LimitValue))
        return Quoted(value) + " is not a valid integer value for --limit";
    o.Settings.Limit = true;
    return "";
}

// The number is read straight into the settings and checked there, so a refused value such as 0 or
// 65 stays in them. That does no harm as long as the caller gives up on a non-empty result, as
// ParseArguments does.
std::string TakeJobs(std::string_view value, BatchOptions& o) {
    if (!ParseNumber(value, o.Settings.Jobs) || o.Settings.Jobs < 1 || o.Settings.Jobs > kMaxJobs)
        return Quoted(value) + " is not a number of jobs from 1 to " + std::to_string(kMaxJobs) +
               " for --jobs";
    return "";
}

std::string TakeResume(std::string_view value, BatchOptions& o) {
    o.ResumePath = std::string(value);
    return "";
}

// The text is kept as a pattern, with {volume} and {date} still in it; ReportPathFor fills them in
// for one input directory at a time.
std::string TakeReport(std::string_view value, BatchOptions& o) {
    o.ReportPath = std::string(value);
    return "";
}

// One day in seconds. The help of --wait names the same bound in its own text.
constexpr int32_t kMaxWaitSeconds = 86400;

// Unlike the number of jobs, 0 is a valid value here and means not waiting at all.
std::string TakeWait(std::string_view value, BatchOptions& o) {
    if (!ParseNumber(value, o.WaitSeconds) || o.WaitSeconds < 0 || o.WaitSeconds > kMaxWaitSeconds)
        return Quoted(value) + " is not a number of seconds from 0 to " +
               std::to_string(kMaxWaitSeconds) + " for --wait";
    return "";
}

// A non-empty VerifyReport is also what makes ParseArguments treat the whole line as a
// verification, so this one string both names the report and selects the mode.
std::string TakeVerify(std::string_view value, BatchOptions& o) {
    o.VerifyReport = std::string(value);
    return "";
}

std::string TakeDrives(std::string_view value, BatchOptions& o) {
    o.DrivesFile = std::string(value);
    return "";
}

// There is no upper bound apart from the range of a 32-bit number; 0 is refused because a volume
// expected to hold no files would leave nothing to measure progress against.
std::string TakeExpected(std::string_view value, BatchOptions& o) {
    if (!ParseNumber(value, o.Settings.ExpectedFiles) || o.Settings.ExpectedFiles < 1)
        return Quoted(value) + " is not a number of files (1 or more) for --expected";
    return "";
}

// A limit value read earlier stays in LimitValue; the Limit flag alone says whether it counts.
void SetNoLimit(BatchOptions& o) {
    o.Settings.Limit = false;
}
void SetMdf(BatchOptions& o) {
    o.Settings.MdfSave = true;
}
void SetCsv(BatchOptions& o) {
    o.Settings.CreateCsv = true;
}
// This clears a setting that is on by default. ParseArguments sets only Limit to a starting value
// itself, so every other default is whatever the BatchOptions passed in already holds.
void SetNoPredelete(BatchOptions& o) {
    o.Settings.PreDelete = false;
}
void SetPdfA(BatchOptions& o) {
    o.Settings.PdfA = true;
}
void SetQuiet(BatchOptions& o) {
    o.Quiet = true;
}
void SetManifest(BatchOptions& o) {
    o.Manifest = true;
}
void SetOutputsOnly(BatchOptions& o) {
    o.OutputsOnly = true;
}
void SetDryRun(BatchOptions& o) {
    o.DryRun = true;
}

// Which command an option belongs to: the conversion run, or --verify.
enum : unsigned { FOR_RUN = 1, FOR_VERIFY = 2 };

// Every option of the command, in the order --help lists them: the parser,
// the help, and the messages of a missing value, an option of the other
// mode and two options that do not go together all come from here.
struct BatchOption {
    // Written with its dashes and compared whole, so an abbreviation such as "--rep" is not
    // recognised. ParseArguments also uses this name to find out whether an option was given,
    // whichever spelling the user chose.
    const char* Name;
    const char* Alias;            // "" : none
    // More than a label for the help: TakesNumber recognises "N" and "SECONDS" here, so a numeric
    // option with another value name would be treated as a path when its value is empty.
    const char* Value;            // the value's name ("N", "PATH"); "" : a switch
    // A set of bits, so an option such as --jobs can belong to both commands.
    unsigned Modes;               // FOR_RUN, FOR_VERIFY
    const char* Help;             // its help lines after the name, each ending in a newline
    // Each row fills either Set or Take. Only --help and --version have neither, and
    // ParseArguments answers them by name before it would call one; another row without both would
    // end in a call through a null pointer.
    void (*Set)(BatchOptions& o); // a switch: what it sets (null: --help, --version)
    // A valued option: takes the value; "" when it is right, else what is
    // wrong with it.
    std::string (*Take)(std::string_view value, BatchOptions& o);
    // Numeric options use it only when nothing follows them on the command line; an empty
    // "--jobs=" goes to the Take function, which words its own message.
    const char* Missing;   // what a missing (or, for a path, empty) value is told as
    // One side is enough: --resume names --dry-run, and the pair is refused in either order. The
    // string may be empty but not null, because its first character is read.
    const char* Conflicts; // an option it does not go with ("" : none)
    // Filled together with NeedsWhy, which is the whole message printed when the needed option is
    // absent.
    const char* Needs;     // an option it needs ("" : none)
    const char* NeedsWhy;  // the message when that is missing
};

// The rows are filled by position, so a new field in BatchOption belongs at the same place in
// every row. The help lines start at column 18 and are not wrapped by PrintOptions, so each has to
// be short enough as written.
const BatchOption kOptions[] = {
    {"--limit", "", "N", FOR_RUN,
     "stop after N files (the window's Limit switch; default:\n"
     "no limit); the expected count is capped at N as well.\n"
     "The limit is checked after each file, so N of 0 or less\n"
     "still converts one file. When it stops a run with files\n"
     "left, the summary and the run log say so.\n",
     nullptr, TakeLimit, "--limit needs a number", "", "", ""},
    {"--no-limit", "", "", FOR_RUN, "convert every *.md file of the directory (the default).\n",
     SetNoLimit, nullptr, "", "", "", ""},
    {"--expected", "", "N", FOR_RUN,
     "the number of files the volume is expected to hold (1 or\n"
     "more), for a volume the volume table does not list, which\n"
     "otherwise ends the command with exit status 3. It sizes\n"
     "the progress and is said in the run log and the report's\n"
     "first record; the conversion is the same.\n",
     nullptr, TakeExpected, "--expected needs a number", "", "", ""},
    {"--mdf", "", "", FOR_RUN,
     "also save the reformatted text of every known report\n"
     "(.mdf) beside its PDF.\n",
     SetMdf, nullptr, "", "", "", ""},
    {"--csv", "", "", FOR_RUN,
     "write the CSV index V<volume>_vellum.csv in the parent\n"
     "directory of INPUT_DIR: one line 'input|pdf' per known\n"
     "report (an existing index of that name is replaced).\n",
     SetCsv, nullptr, "", "", "", ""},
    {"--no-predelete", "", "", FOR_RUN,
     "keep the files already in the output directories (by\n"
     "default every file in them is deleted first).\n",
     SetNoPredelete, nullptr, "", "", "", ""},
    {"--jobs", "", "N", FOR_RUN | FOR_VERIFY,
     "read, decode and name the reports and build their PDF\n"
     "pages on N threads, while one more thread files them in\n"
     "order (default 1: everything on one thread). The outputs,\n"
     "their names and the run log are the same for every N\n"
     "(1 to 64); only the time differs. Worth it with more\n"
     "than one processor.\n",
     nullptr, TakeJobs, "--jobs needs a number", "", "", ""},
    {"--font", "", "PATH", FOR_RUN, "read the report font from PATH (see Report font below).\n",
     nullptr, TakeFont, "--font needs the path of a font file", "", "", ""},
    {"--pdfa", "", "", FOR_RUN,
     "write archival PDFs (PDF/A-1b): the report font embedded,\n"
     "an ICC colour profile, XMP metadata (see PDF/A below).\n",
     SetPdfA, nullptr, "", "", "", ""},
    {"--icc-profile", "", "PATH", FOR_RUN, "the ICC colour profile of --pdfa pages.\n", nullptr,
     TakeIccProfile, "--icc-profile needs the path of an ICC profile", "", "", ""},
    {"--quiet", "-q", "", FOR_RUN | FOR_VERIFY,
     "print no progress bar and no summary: only errors, on\n"
     "standard error (for schedulers; the exit status tells).\n",
     SetQuiet, nullptr, "", "", "", ""},
    {"--wait", "", "SECONDS", FOR_RUN,
     "when another run holds the working directory's or the\n"
     "volume's lock, wait up to SECONDS (0 to 86400) for it to\n"
     "end instead of being refused at once; still held then,\n"
     "the run is refused with exit status 6.\n",
     nullptr, TakeWait, "--wait needs a number of seconds", "", "", ""},
    {"--resume", "", "REPORT", FOR_RUN,
     "continue a run that was interrupted (killed, stopped, a\n"
     "full disk) from its --report file (REPORT.partial when\n"
     "REPORT is not there): a print file it filed whose file\n"
     "and outputs are still there with their recorded digests\n"
     "is taken as it is, every other is converted; instead of\n"
     "pre-delete only the outputs no record accounts for are\n"
     "deleted. Give the same INPUT_DIR, --mdf, --csv and\n"
     "--pdfa as the interrupted run.\n",
     nullptr, TakeResume, "--resume needs the path of the interrupted run's report", "--dry-run",
     "--report",
     "--resume needs --report FILE: the resumed run is on the record as the run it continues was"},
    {"--report", "", "FILE", FOR_RUN,
     "write one JSON Lines record per *.md file of INPUT_DIR to\n"
     "FILE (a host or drive path), each flushed as the file\n"
     "is filed, in listing order: {\"input\": drive path,\n"
     "\"host\": host path, \"outcome\":\n"
     "known|unknown|failed|skipped|not a print file,\n"
     "\"sha256\": of the input, \"os_code\"/\"os_text\" of a\n"
     "failure, \"lines_not_converted\": raw lines after the\n"
     "report's end, \"lines_not_drawn\": lines beyond the\n"
     "page's last, \"outputs\": [{\"path\": drive path,\n"
     "\"sha256\", \"partial\": true for a copy that holds the\n"
     "print file only up to the report's end}]},\n"
     "between a first record {\"record\":\"start\",\n"
     "\"format\": 2, ...: the program, version, time, input,\n"
     "options, \"drives\": the drive mapping, \"font\" and\n"
     "\"profile\": {\"host\", \"sha256\"}} and a last\n"
     "{\"record\":\"end\", ...: time, counts, exit status,\n"
     "\"csv_index\": {\"path\", \"host\", \"sha256\"}}.\n"
     "Digests are of the bytes the run read and wrote (null:\n"
     "never read). \"skipped\": listed but not taken, as the\n"
     "run ended early. \"input\" and the outputs' paths are\n"
     "ANSI text: bytes of 0x80 and above are written as\n"
     "\\u00XX (their Latin-1 value), like control characters.\n"
     "\"host\" is the host's path as the host spells it: UTF-8\n"
     "text when it is valid UTF-8, otherwise escaped as\n"
     "\"input\" is and marked with \"host_encoding\": \"latin1\".\n"
     "FILE is written as FILE.partial and renamed when the run\n"
     "ends, replacing a file of that name. In FILE, {volume}\n"
     "stands for the last name of INPUT_DIR and {date} for the\n"
     "date the job started (2026-12-18): with several\n"
     "INPUT_DIRs, FILE must hold {volume}, one report each.\n"
     "A run refused once INPUT_DIR is known (exit status 2, 3,\n"
     "5 or 6) writes its report too: the first record and a\n"
     "last one with \"refused\": {\"check\": the check that\n"
     "refused it, \"reason\": why}; when FILE is there already,\n"
     "it stays the record of the outputs and the refused run's\n"
     "report is FILE.refused. Only a refused FILE, a\n"
     "wrong command line, a drive table that cannot be read\n"
     "or an INPUT_DIR that no drive maps leave no report.\n"
     "A FILE that cannot be written, or that is the run\n"
     "log, the settings file, the CSV index, a lock file, in\n"
     "INPUT_DIR or an output directory, or no regular file,\n"
     "ends the command with exit status 2 before anything is\n"
     "touched; a write that fails later makes a completed run\n"
     "exit with 4.\n",
     nullptr, TakeReport, "--report needs the path of the report file", "", "", ""},
    {"--manifest", "", "", FOR_RUN,
     "write V<volume>_manifest.sha256 beside the CSV index (in\n"
     "the parent directory of INPUT_DIR): one line\n"
     "'<sha256>  <path>' per output of the run, the path\n"
     "relative to that directory (V002001_PDF/NAME.pdf), the\n"
     "form 'sha256sum -c' checks when run there (and the lines\n"
     "of a BagIt manifest-sha256.txt). It is written as\n"
     ".partial and replaces an earlier manifest when the run\n"
     "has filed its last file (one that ended early leaves the\n"
     "manifest of what it filed); one that could not be\n"
     "written whole leaves the earlier manifest as it was and\n"
     "makes the exit status 4. A run without --manifest that\n"
     "empties the output directories deletes the earlier\n"
     "manifest with them (a \"deleted\" record with --report).\n",
     SetManifest, nullptr, "", "", "", ""},
    {"--verify", "", "REPORT", FOR_VERIFY,
     "check the archive against a --report file; no run (see\n"
     "Verify below).\n",
     nullptr, TakeVerify, "--verify needs the path of a report file", "", "", ""},
    {"--outputs-only", "", "", FOR_VERIFY,
     "with --verify: leave the print files out, for inputs\n"
     "moved away on purpose (see Verify below).\n",
     SetOutputsOnly, nullptr, "", "", "", ""},
    {"--drives", "", "FILE", FOR_VERIFY,
     "with --verify: map the report's drive paths with the\n"
     "drive table in FILE (see Verify below).\n",
     nullptr, TakeDrives, "--drives needs the path of a drive table file", "", "", ""},
    {"--dry-run", "", "", FOR_RUN,
     "write nothing; print what a run would do: the number of\n"
     "*.md files, what pre-delete would remove, where the\n"
     "outputs would go, and every check that would refuse the\n"
     "run (\"Check NAME: ok\" or \"Check NAME: REFUSED: why\"),\n"
     "then exit with the status the run would start with (0,\n"
     "or 2, 3, 5, 6 below).\n",
     SetDryRun, nullptr, "", "", "", ""},
    {"--help", "-h", "", FOR_RUN | FOR_VERIFY, "show this text.\n", nullptr, nullptr, "", "", "",
     ""},
    {"--version", "", "", FOR_RUN | FOR_VERIFY, "show the version.\n", nullptr, nullptr, "", "", "",
     ""},
};

// Tells an empty value apart: for a path it counts as missing, for a number it is passed on to the
// Take function.
bool TakesNumber(const BatchOption& option) {
    return std::strcmp(option.Value, "N") == 0 || std::strcmp(option.Value, "SECONDS") == 0;
}

// Returns a pointer into the constant table, which stays valid for the whole program, or null for
// an unknown name. The test of the alias's first character keeps rows without an alias from ever
// matching an empty name.
const BatchOption* FindOption(std::string_view name) {
    for (const BatchOption& option : kOptions)
        if (name == option.Name || (*option.Alias && name == option.Alias)) return &option;
    return nullptr;
}

// The option lines of the help: the name (and value) in a column of 16,
// the help beside it.
void PrintOptions() {
    // Runs in table order, so moving a row moves its entry in the help.
    for (const BatchOption& option : kOptions) {
#ifdef _WIN32
        if (std::strcmp(option.Name, "--drives") == 0) continue; // Windows' drives are its own
#endif
        std::string head = std::string("  ") + option.Name;
        if (*option.Value) head += std::string(" ") + option.Value;
        if (*option.Alias) head += std::string(", ") + option.Alias;
        // Pads the name to 18 columns, the width of the blanks put before the later lines. "
        // --limit N" is 11 long and gets 7 blanks. "  --icc-profile PATH" is already 20 long, so
        // it gets two blanks and its first help line starts further right.
        head += head.size() < 18 ? std::string(18 - head.size(), ' ') : std::string("  ");
        std::string_view help = option.Help;
        bool first = true;
        while (!help.empty()) {
            const size_t end = help.find('\n');
            const std::string_view line = help.substr(0, end);
            // The line is a slice of a longer text with no zero at its end, so printf is given its
            // length.
            std::printf("%s%.*s\n", first ? head.c_str() : "                  ",
                        static_cast<int>(line.size()), line.data());
            first = false;
            // The newline is skipped with the line. A text that ends in one leaves nothing over,
            // so no blank line is printed after it.
            help = end == std::string_view::npos ? std::string_view() : help.substr(end + 1);
        }
    }
}

// The names of the options a mode takes, as a message lists them.
std::string OptionsOf(unsigned mode) {
    std::string list;
    std::vector<std::string> names;
    for (const BatchOption& option : kOptions) {
        // Options with neither Set nor Take are --help and --version, which work in both modes and
        // would say nothing in an error message.
        if (!(option.Modes & mode) || (!option.Set && !option.Take)) continue;
        // The message that uses this list already starts with --verify, so it is not listed as its
        // own companion.
        if (mode == FOR_VERIFY && std::strcmp(option.Name, "--verify") == 0) continue;
        names.push_back(std::string(option.Name) + (*option.Value ? " " : "") + option.Value);
    }
    // The names are collected first because the joining word depends on which one is last. For the
    // verify mode this gives "--jobs N, --quiet, --outputs-only and --drives FILE"; a single name
    // would stand alone.
    for (size_t i = 0; i < names.size(); ++i)
        list += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    return list;
}

// An exit status's meaning as the help shows it: after the status, words
// wrapped at 79 columns.
void PrintExitStatuses() {
    std::printf("Exit status:\n");
    for (const ExitStatusMeaning& row : ExitStatusMeanings()) {
        char head[16];
        // Two blanks and a field of five make seven columns, the same width as the indent of the
        // wrapped lines below, so statuses of one to three digits line up. Any int fits in the 16
        // bytes.
        std::snprintf(head, sizeof head, "  %-5d", static_cast<int>(row.Status));
        std::string line = head;
        std::string_view words = row.Meaning;
        bool any = false;
        while (!words.empty()) {
            const size_t space = words.find(' ');
            const std::string_view word = words.substr(0, space);
            // The extra 1 is the blank before the word. A line is broken only when it already
            // holds a word, so one too long for the width is printed on its own instead of leaving
            // an empty line before it.
            if (any && line.size() + 1 + word.size() > 79) {
                std::printf("%s\n", line.c_str());
                line.assign(7, ' ');
                any = false;
            }
            if (any) line += ' ';
            line += word;
            any = true;
            words = space == std::string_view::npos ? std::string_view() : words.substr(space + 1);
        }
        // Prints what the loop still holds; a status with an empty meaning is shown as its number
        // alone.
        std::printf("%s\n", line.c_str());
    }
}

} // namespace

// Works in three stages: every argument is read into o, the options are checked against the mode
// they add up to, then against each other and the inputs. Returns -1 when the command is to go on,
// otherwise the exit status to end with, the message or help being printed already. After a status
// o may be half filled and should not be used.
int ParseArguments(int argc, char** argv, BatchOptions& o) {
    // Unlike the window, whose Limit switch starts checked, the command
    // converts every file unless it is asked for a limit.
    o.Settings.Limit = false;
    // The table rows of the options read so far, in command line order and with repeats. The
    // checks after the loop need it because the settings alone do not show which options were
    // typed.
    std::vector<const BatchOption*> given;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // Everything after a bare "--" is an input directory, which is how one whose name starts
        // with a dash can be given.
        if (arg == "--") {
            while (i + 1 < argc)
                o.Inputs.emplace_back(argv[++i]);
            break;
        }
        // A lone "-" and an empty argument count as inputs, not options. An empty one is turned
        // away when ResolveInputDir looks at it.
        if (arg.size() < 2 || arg[0] != '-') {
            o.Inputs.emplace_back(arg);
            continue;
        }
        // "--name VALUE" or "--name=VALUE".
        const size_t equals = arg.substr(0, 2) == "--" ? arg.find('=') : std::string_view::npos;
        // The split is at the first equals sign, so "--font=a=b" gives the value "a=b". A one-dash
        // alias is never split and has to be typed exactly.
        const std::string_view name = arg.substr(0, equals);
        const BatchOption* option = FindOption(name);
        // A switch takes no value, so "--csv=yes" is refused as a whole instead of being read as
        // --csv.
        if (!option || (!option->Take && equals != std::string_view::npos))
            return Usage("unknown option " + Quoted(arg));
        // --help and --version act as soon as they are reached: a mistake before them is reported
        // instead, and whatever follows them is never looked at.
        if (std::strcmp(option->Name, "--help") == 0) {
            PrintHelp();
            return EXIT_COMPLETED;
        }
        if (std::strcmp(option->Name, "--version") == 0) {
            std::printf("quillmark-batch %s\n", QuillmarkVersion);
            return EXIT_COMPLETED;
        }
        if (option->Set) {
            option->Set(o);
        } else {
            std::string_view value;
            // Without an equals sign the next argument is the value whatever it looks like, so
            // "--limit -5" reads -5 and does not look for an option of that name.
            if (equals != std::string_view::npos)
                value = arg.substr(equals + 1);
            else if (i + 1 < argc)
                value = argv[++i];
            else
                return Usage(option->Missing);
            // An empty path has to stop here because an empty ReportPath, ResumePath or
            // VerifyReport means further on that the option was not given; "--report=" would
            // otherwise run without a report.
            if (value.empty() && !TakesNumber(*option)) return Usage(option->Missing);
            const std::string wrong = option->Take(value, o);
            if (!wrong.empty()) return Usage(wrong);
        }
        given.push_back(option);
    }
    // Each option given belongs to the command the line asks for: a run, or
    // --verify; an option of the other is named with the one that rules it out.
    const unsigned mode = o.VerifyReport.empty() ? FOR_RUN : FOR_VERIFY;
    // The mode is known only once the whole line has been read, so this cannot be done in the loop
    // above. It makes "--csv --verify REPORT" fail just as the reverse order does.
    for (const BatchOption* option : given) {
        if (option->Modes & mode) continue;
        if (mode == FOR_RUN)
            return Usage(std::string(option->Name) + " is an option of --verify REPORT");
        return Usage("--verify REPORT runs no conversion: " + std::string(option->Name) +
                     " does not go with it (it takes only " + OptionsOf(FOR_VERIFY) + ")");
    }
    // Asked in both modes. It sees the list in Inputs, as Input and HaveInput are filled in only
    // below.
    const std::string verify = VerifyUsageError(o);
    if (!verify.empty()) return Usage(verify);
    // Only a single directory is copied to Input. With none, HaveInput is left as it was; with
    // several, the list in Inputs is the one to go by.
    if (o.Inputs.size() == 1) {
        o.Input = o.Inputs.front();
        o.HaveInput = true;
    }
    // A resumed run continues one volume.
    if (!o.ResumePath.empty() && o.Inputs.size() > 1)
        return Usage("--resume continues one run: give one INPUT_DIR");
    // Compares table names, not what was typed, so an option given by its alias is found as well.
    const auto isGiven = [&given](const char* name) {
        for (const BatchOption* option : given)
            if (std::strcmp(option->Name, name) == 0) return true;
        return false;
    };
    // Done after all options are collected, so that "--resume R --report F" is accepted in either
    // order. The needed option is checked first: --resume with --dry-run and no --report is told
    // about the missing report.
    for (const BatchOption* option : given) {
        if (*option->Needs && !isGiven(option->Needs)) return Usage(option->NeedsWhy);
        if (*option->Conflicts && isGiven(option->Conflicts))
            return Usage(std::string(option->Name) + " and " + option->Conflicts +
                         " do not go together");
    }
    // Several runs never write one report: each names its own, and two
    // volumes that would share a name are refused before anything runs.
    if (o.Inputs.size() > 1 && !o.ReportPath.empty()) {
        if (o.ReportPath.find("{volume}") == std::string::npos)
            return Usage("with several INPUT_DIRs, --report FILE must hold {volume}");
        // Compares every pair of inputs. The date is left empty because it would be the same on
        // both sides; the message puts "{date}" back so that the pattern stays readable. With
        // "{volume}.jsonl", the inputs /a/V002001 and /b/V002001 both give V002001.jsonl and are
        // refused, as is one directory given twice.
        for (size_t a = 0; a < o.Inputs.size(); ++a)
            for (size_t b = a + 1; b < o.Inputs.size(); ++b)
                if (ReportPathFor(o.ReportPath, o.Inputs[a], "") ==
                    ReportPathFor(o.ReportPath, o.Inputs[b], ""))
                    return Usage("the INPUT_DIRs " + Quoted(o.Inputs[a]) + " and " +
                                 Quoted(o.Inputs[b]) + " would share the report " +
                                 ReportPathFor(o.ReportPath, o.Inputs[a], "{date}"));
    }
    return -1;
}

// Fills in a --report pattern for one input directory: "{volume}_{date}.jsonl" with
// C:\KvExports\V002001 and 2026-12-18 gives "V002001_2026-12-18.jsonl". It works on the text
// alone, so ParseArguments can compare report names before anything is opened.
std::string ReportPathFor(const std::string& pattern, const std::string& input,
                          const std::string& date) {
    // The last name of INPUT_DIR, host or drive path, without trailing
    // separators; only bytes that are safe in any file name pass.
    size_t end = input.find_last_not_of("/\\");
    std::string volume;
    if (end != std::string::npos) {
        // The colon counts as a separator here but is not trimmed above. For a drive root the
        // search therefore stops at the colon itself and the name comes out empty, which is dealt
        // with below.
        const size_t sep = input.find_last_of("/\\:", end);
        volume = input.substr(sep == std::string::npos ? 0 : sep + 1,
                              end - (sep == std::string::npos ? 0 : sep + 1) + 1);
    }
    // Each byte that does not pass becomes one underscore, so "Night 1" turns into "Night_1".
    // Different directories can end up with the same name this way, which is why ParseArguments
    // compares the finished paths and not the inputs.
    for (char& c : volume)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_')
            c = '_';
    // True for an empty name and for one made only of dots. A bare ".." in the pattern could lead
    // to another directory; it becomes "volume..", and a drive root becomes "volume".
    if (volume.find_first_not_of('.') == std::string::npos) volume = "volume" + volume;
    std::string path;
    // One pass from left to right, so text that was filled in is not searched again. Braces around
    // any other word are copied as they are. The steps of 8 and 6 are the lengths of the two
    // placeholders and have to match them.
    for (size_t i = 0; i < pattern.size();) {
        if (pattern.compare(i, 8, "{volume}") == 0) {
            path += volume;
            i += 8;
        } else if (pattern.compare(i, 6, "{date}") == 0) {
            path += date;
            i += 6;
        } else {
            path += pattern[i++];
        }
    }
    return path;
}

// Looks only at options.Input, so a job with several directories has to put each one there before
// calling. Returns -1 with mdDir set, or the exit status after printing why, the same convention
// as ParseArguments.
int ResolveInputDir(const BatchOptions& options, std::string& mdDir) {
    if (options.Input.empty()) return Usage("INPUT_DIR is empty");
    // A drive path is only tidied; whether its letter is mapped or the directory exists is not
    // asked here.
    if (IsDrivePath(options.Input)) {
        mdDir = TidyDrivePath(options.Input);
        return -1;
    }
    // Any other path, relative ones included, is taken as a host path and has to lie below a
    // mapped directory, because the run works with drive paths. The error names the drive table in
    // use, so that the user can see which mapping was searched.
    mdDir = DrivePathOfHost(options.Input);
    if (mdDir.empty())
        return Fail(EXIT_USAGE, "no drive letter is mapped to a directory holding " +
                                    options.Input +
                                    " (drive table: " + options.Settings.DriveTable + ")");
    return -1;
}
