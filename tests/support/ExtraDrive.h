// Test fixture: a drive besides C: (the browser's drive list and the trees it
// shows, the window's default directories on D: and E:), emptied of what the
// test made.
//
// On other hosts it is a fresh temporary directory that MapAs maps to its
// letters through the Win32 layer, with the kind of drive the test needs. On
// Windows the drives are the system's own: scripts/windows-test gives its
// throwaway Wine prefix the scratch drives D: (removable), E: (network), F:
// (CD-ROM) and G: (fixed), each on a directory of its own, and names them in
// QUILLMARK_SCRATCH_DRIVES; the fixture empties that drive's root before and
// after the test, refusing a drive that variable does not name (under Wine
// as well: a prefix may map a letter to a directory of the host that is not
// a throwaway); MapAs does nothing there. Unlike the system drive C:,
// such a drive holds only what the test made. A drive's root cannot be taken
// away from a Windows program, so RootCanGo() is false there.
#pragma once
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "support/TempDrive.h"
#include "win32/Win32Drives.h"
#ifdef _WIN32
#include "win32/Win32.h"
#endif

enum class DriveKind { Fixed, Remote, Removable, CdRom };

class ExtraDrive : public DriveFiles {
  public:
    explicit ExtraDrive(char letter) {
#ifdef _WIN32
        m_root = std::string(1, letter) + ":";
        const char* scratch = std::getenv("QUILLMARK_SCRATCH_DRIVES");
        if (!scratch || !std::strchr(scratch, letter))
            throw std::runtime_error("drive " + m_root +
                                     " is not known to be scratch: run the tests with "
                                     "scripts/windows-test, or name the throwaway drives in "
                                     "QUILLMARK_SCRATCH_DRIVES (\"DEFG\")");
        if (GetDriveTypeA((m_root + "\\").c_str()) <= DRIVE_NO_ROOT_DIR)
            throw std::runtime_error("drive " + m_root +
                                     " is missing; scripts/windows-test sets it up");
        Empty();
#else
        static_cast<void>(letter);
        char tmpl[] = "/tmp/quillmark-drive-XXXXXX";
        const char* made = mkdtemp(tmpl);
        if (!made) throw std::runtime_error("mkdtemp failed");
        m_root = made;
#endif
    }
    ~ExtraDrive() {
#ifdef _WIN32
        Empty();
#else
        std::error_code ec;
        std::filesystem::remove_all(m_root, ec);
#endif
    }
    ExtraDrive(const ExtraDrive&) = delete;
    ExtraDrive& operator=(const ExtraDrive&) = delete;

    // Maps `letter` to this drive's directory as a drive of `kind`; on
    // Windows the drives are already there (see above).
    void MapAs(char letter, DriveKind kind) const {
#ifdef _WIN32
        static_cast<void>(letter);
        static_cast<void>(kind);
#else
        static const Win32DriveKind kinds[] = {W32_DRIVE_FIXED, W32_DRIVE_REMOTE,
                                               W32_DRIVE_REMOVABLE, W32_DRIVE_CDROM};
        Win32MapDrive(letter, m_root, kinds[static_cast<int>(kind)]);
#endif
    }

#ifdef _WIN32
    static constexpr bool RootCanGo() {
        return false;
    }
#else
    static constexpr bool RootCanGo() {
        return true;
    }
#endif

  private:
#ifdef _WIN32
    void Empty() const {
        for (const auto& p : RootEntries(m_root))
            RemoveMade(p);
    }
#endif
};
