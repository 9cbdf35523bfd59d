// Os codes and their texts. A Windows error becomes an Os code through one
// table; every code the library knows has a fixed text, and any other code
// still gets a composed one, so a caller can always show something.
#include "os/OsCodes.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>

#include "win32/Win32.h"

namespace {

struct CodePair {
    int32_t from;
    int32_t to;
};

// Windows error number -> Os code, sorted by the Windows number. Codes the
// library names itself (OsCodes.h) appear by name, the others with their text.
constexpr CodePair kSystemMap[] = {
    {ERROR_INVALID_FUNCTION, 38}, // "Os: Invalid function"
    {ERROR_FILE_NOT_FOUND, OS_FILE_NOT_FOUND},
    {ERROR_PATH_NOT_FOUND, OS_PATH_NOT_FOUND},
    {ERROR_ACCESS_DENIED, OS_ACCESS_DENIED},
    {ERROR_INVALID_HANDLE, OS_FILE_NOT_OPENED},
    {ERROR_NOT_ENOUGH_MEMORY, OS_NO_MEMORY},
    {ERROR_NOT_READY, 37}, // "Os: Device not ready"
    {ERROR_SHARING_VIOLATION, OS_SHARE_VIOLATION},
    {ERROR_LOCK_VIOLATION, 123},   // "Os: File lock violation"
    {ERROR_HANDLE_EOF, 122},       // "Os: File EOF"
    {ERROR_HANDLE_DISK_FULL, 111}, // "Os: Disk is full"
    {ERROR_BAD_NETPATH, 110},      // "Os: Network path not found"
    {ERROR_UNEXP_NET_ERR, 36},     // "Os: Unexpected network error occurred"
    {ERROR_NETNAME_DELETED, 34},   // "Os: Netname deleted"
    {ERROR_BAD_NET_NAME, 160},     // "Os: Bad network name"
    {ERROR_FILE_EXISTS, OS_FILE_EXISTS},
    {ERROR_ALREADY_ASSIGNED, 161}, // "Os: Device name already in use"
    {ERROR_INVALID_PASSWORD, 162}, // "Os: Invalid password"
    {ERROR_INVALID_PARAMETER, OS_INVALID_PARAMETER},
    {ERROR_DISK_FULL, OS_DEVICE_FULL},
    {ERROR_INSUFFICIENT_BUFFER, OS_BUFFER_TOO_SMALL},
    {ERROR_INVALID_NAME, OS_INVALID_PATH_NAME},
    {ERROR_MOD_NOT_FOUND, 126}, // "Os: Module not found"
    {ERROR_PROC_NOT_FOUND, 51}, // "Os: DLL entry not found"
    {ERROR_DIR_NOT_EMPTY, 113}, // "Os: Directory not empty"
    {ERROR_ALREADY_EXISTS, OS_FILE_EXISTS},
    {ERROR_BAD_EXE_FORMAT, 31},    // "Os: Bad execute format"
    {ERROR_ENVVAR_NOT_FOUND, 154}, // "Os: System environment option not found"
    {ERROR_FILENAME_EXCED_RANGE, OS_NAME_TOO_LONG},
    {ERROR_DIRECTORY, 134},                         // "Os: Directory not found"
    {ERROR_NOACCESS, 116},                          // "Os: No access"
    {ERROR_SWAPERROR, 153},                         // "Os: (SWAP) error during in page operation"
    {ERROR_SERVICE_ALREADY_RUNNING, 150},           // "Os: Service already running"
    {ERROR_SERVICE_DOES_NOT_EXIST, 149},            // "Os: Service does not exist"
    {ERROR_FAILED_SERVICE_CONTROLLER_CONNECT, 139}, // "Os: Service start failed"
    {ERROR_EXCEPTION_IN_SERVICE, 151},              // "Os: Service exception"
    {ERROR_SERVICE_LOGON_FAILED, 159},              // "Os: Service login failed!"
    {ERROR_NOT_ENOUGH_SERVER_MEMORY, 45},           // "Os: Not enough server memory"
    {ERROR_DEVICE_REQUIRES_CLEANING, 35},           // "Os: Device requires cleaning"
    {ERROR_BAD_DEVICE, 304},                        // "Net: bad device name"
    {ERROR_DEVICE_ALREADY_REMEMBERED, 303},         // "Net: already known"
    {ERROR_NO_NETWORK, 300},                        // "Net: no network"
    {ERROR_PRIVILEGE_NOT_HELD, 140},                // "Os: Not privileged"
    {ERROR_LOGON_FAILURE, 125},                     // "Os: System logon failure"
    {ERROR_FILE_CORRUPT, 114},                      // "Os: File is corrupt"
    {ERROR_DISK_CORRUPT, 115},                      // "Os: Disk is corrupt"
    {ERROR_NO_SYSTEM_RESOURCES, 124},               // "Os: No system resources"
    {ERROR_RESOURCE_TYPE_NOT_FOUND, 137},           // "Os: Resource type not found"
    {NERR_UseNotFound, 305},                        // "Net: not connected"
    {NERR_OpenFiles, 302},                          // "Net: network files still open"
};

struct CodeText {
    int32_t code;
    const char* text;
};

// Fixed texts, sorted by code.
constexpr CodeText kCodeTexts[] = {
    {1, "No memory"},
    {2, "Timeout"},
    {3, "Cmd not yet implemented"},
    {4, "Os: Invalid Parameter"},
    {5, "Os: No event handle"},
    {6, "Os: Thread block create"},
    {7, "Os: Thread block set"},
    {8, "Os: Thread block init"},
    {9, "Os: Thread create"},
    {10, "Os: Thread block invalid"},
    {11, "Os: Thread message status invalid"},
    {12, "Os: Not a directory"},
    {13, "Os: User cancel"},
    {14, "Os: User aborted!"},
    {15, "Os: PKZIP - Dictionary size"},
    {16, "Os: PKZIP - Invalid mode"},
    {17, "Os: PKZIP - Bad data"},
    {18, "Os: PKZIP - Abort"},
    {19, "Os: Cmd size exceeded"},
    {20, "Os: Email bad connect"},
    {21, "Os: Email remote address error"},
    {22, "Os: Email disconnect error"},
    {23, "Os: Email send error"},
    {24, "Os: Email TO addr"},
    {25, "Os: Email host"},
    {30, "Application exception"},
    {31, "Os: Bad execute format"},
    {32, "Os: Abort"},
    {33, "Os: Bad crc"},
    {34, "Os: Netname deleted"},
    {35, "Os: Device requires cleaning"},
    {36, "Os: Unexpected network error occurred"},
    {37, "Os: Device not ready"},
    {38, "Os: Invalid function"},
    {39, "Os: No media in device"},
    {40, "Os: Blank media"},
    {41, "Os: Bad magic"},
    {42, "Os: Header size"},
    {43, "Os: Buffer too small"},
    {44, "Os: Buffer not page aligned"},
    {45, "Os: Not enough server memory"},
    {46, "Os: Shutdown"},
    {47, "Os: Lzw abort compression on size"},
    {48, "Os: Service no start address"},
    {49, "Os: Service no stop address"},
    {50, "Os: Service entry exception"},
    {51, "Os: DLL entry not found"},
    {90, "Os: Registry key not found"},
    {91, "Os: Registry not open"},
    {92, "Os: No more registry items"},
    {100, "Os: Path name too long"},
    {101, "Os: File not found"},
    {102, "Os: Invalid file name"},
    {103, "Os: Path not found"},
    {104, "Os: Access denied"},
    {105, "Os: File already exists"},
    {106, "Os: File not opened"},
    {107, "Os: Share violation"},
    {108, "Os: Device is full"},
    {109, "Os: Invalid path name"},
    {110, "Os: Network path not found"},
    {111, "Os: Disk is full"},
    {112, "Os: No memory"},
    {113, "Os: Directory not empty"},
    {114, "Os: File is corrupt"},
    {115, "Os: Disk is corrupt"},
    {116, "Os: No access"},
    {117, "Os: File I/O read error"},
    {118, "Os: File I/O write error"},
    {119, "Os: File move size error"},
    {120, "Os: Directory already exists"},
    {121, "Os: File size null"},
    {122, "Os: File EOF"},
    {123, "Os: File lock violation"},
    {124, "Os: No system resources"},
    {125, "Os: System logon failure"},
    {126, "Os: Module not found"},
    {127, "Os: File compare failed"},
    {128, "Os: Invalid drive letter"},
    {129, "Os: Drive already mapped"},
    {130, "Os: Invalid device type"},
    {131, "Os: Media ID already set"},
    {132, "Os: Media ID invalid"},
    {133, "Os: No volume to archive"},
    {134, "Os: Directory not found"},
    {135, "Os: File not compressed"},
    {136, "Os: File corrupt compression"},
    {137, "Os: Resource type not found"},
    {138, "Os: Device off-line"},
    {139, "Os: Service start failed"},
    {140, "Os: Not privileged"},
    {141, "Os: Bad file version"},
    {142, "Os: File exception"},
    {144, "Os: NULL file name"},
    {145, "Os: Service Shutdown"},
    {146, "Os: backup needed"},
    {147, "Os: Directory or filename too long"},
    {148, "Os: Bad decompression size"},
    {149, "Os: Service does not exist"},
    {150, "Os: Service already running"},
    {151, "Os: Service exception"},
    {152, "Os: No backup devices"},
    {153, "Os: (SWAP) error during in page operation"},
    {154, "Os: System environment option not found"},
    {155, "Os: Not enough disk space"},
    {156, "Os: Device not found"},
    {158, "Os: Service not open"},
    {159, "Os: Service login failed!"},
    {160, "Os: Bad network name"},
    {161, "Os: Device name already in use"},
    {162, "Os: Invalid password"},
    {200, "Os: TIMEOUT"},
    {300, "Net: no network"},
    {301, "Net: connection failed"},
    {302, "Net: network files still open"},
    {303, "Net: already known"},
    {304, "Net: bad device name"},
    {305, "Net: not connected"},
    {400, "Os: MSSQL: Invalid type"},
    {7000, "Net: receive timeout"},
    {7001, "Net: not listening"},
    {7002, "Net: no memory"},
    {7003, "Net: not initialized"},
    {7004, "Net: gethostname() failed"},
    {7005, "Net: not a socket"},
    {7006, "Net: address in use"},
    {7007, "Net: no more sockets"},
    {7008, "Net: connection refused"},
    {7009, "Net: connection timeout"},
    {7010, "Net: network failure"},
    {7011, "Net: connection reset"},
    {7012, "Net: host not found"},
    {7013, "Net: connection aborted"},
    {7014, "Net: not connected"},
    {7015, "Net: unknown receiver error"},
    {7016, "Net: file open failure"},
    {7017, "Net: file early EOF"},
    {7018, "Net: file send error"},
    {7019, "Net: receiver error"},
    {7020, "Net: send error"},
    {7021, "Net: no data"},
    {7022, "Net: no network"},
    {8000, "SQL: NULL handle"},
    {8001, "SQL: Get diagrec failed"},
    {8002, "SQL: Invalid handle"},
    {8003, "SQL: Negative value"},
    {8004, "SQL: NO ERROR"},
    {8005, "SQL: SUCCESS WITH INFO"},
    {8006, "SQL: XXX unknown error"},
    {8007, "SQL: Exception"},
    {8008, "SQL: Script too big"},
    {8010, "SQL: XXX unknown error"},
    {8011, "SQL: General warning"},
    {8012, "SQL: No connection"},
    {8013, "SQL: Prepare syntax"},
    {8014, "SQL: General error"},
    {8015, "SQL: Memory allocation"},
    {8016, "SQL: Invalid pointer"},
    {8017, "SQL: Function sequence"},
    {8018, "SQL: Memory management"},
    {8019, "SQL: Handle limit"},
    {8020, "SQL: Invalid attribute"},
    {8021, "SQL: Feature not implemented"},
    {8022, "SQL: Connection timeout"},
    {8023, "SQL: Function unsupported"},
    {8024, "SQL: Data source not found"},
    {8025, "SQL: Driver not loaded"},
    {8026, "SQL: Driver alloc handle failed"},
    {8027, "SQL: Driver alloc handle failed"},
    {8028, "SQL: Server not running"},
    {8029, "SQL: No data source specified"},
    {8030, "SQL: Dialog failed"},
    {8031, "SQL: Load translation DLL failed"},
    {8032, "SQL: Data source name too long"},
    {8033, "SQL: Driver name too long"},
    {8034, "SQL: Driver keyword syntax error"},
    {8035, "SQL: Invalid DSN name"},
    {8036, "SQL: Corrupt data source"},
    {8037, "SQL: Constraint violation"},
    {8038, "SQL: Numeric value range"},
    {8039, "SQL: Invalid character value"},
    {8040, "SQL: Not valid user"},
    {8041, "SQL: Table already exists"},
    {8042, "SQL: Table not found"},
    {8043, "SQL: Index already exists"},
    {8044, "SQL: Index not found"},
    {8045, "SQL: Column not found"},
    {8046, "SQL: Server not available"},
    {8047, "SQL: Segment FULL"},
    {8048, "SQL: Number or string overflow"},
    {8049, "SQL: Lock confict"},
    {8050, "SQL: Invalid user/pass"},
    {8051, "SQL: Invalid cursor state"},
    {8052, "SQL: Wrong number of parameters"},
    {8053, "SQL: Invalid column number"},
    {8054, "SQL: Invalid string or buffer length"},
    {8055, "SQL: Error in row"},
    {8056, "SQL: Invalid connection"},
    {8057, "SQL: Log full"},
    {8058, "SQL: Transaction deadlock"},
    {8059, "SQL: Syntax unexpected token"},
    {8060, "SQL: Restricted attribute type"},
    {8061, "SQL: Stored procedure not found"},
    {8062, "SQL: Unclosed quotation mark"},
    {8063, "SQL: Column data mismatch"},
    {8064, "SQL: Bad field count or syntax"},
    {8100, "SQL: No data"},
    {8101, "SQL: No environment"},
    {8102, "SQL: Empty connect string"},
    {8103, "SQL: Set autocommitt failed"},
    {8104, "SQL: Set timeout failed"},
    {8105, "SQL: No statement handle"},
    {8106, "SQL: SQLGetInfo() failed"},
    {8107, "SQL: No transactions"},
    {8108, "SQL: No serializabel transactions"},
    {8109, "SQL: Serialize failed"},
    {8110, "SQL: Invalid string character"},
    {8111, "SQL: Next without first"},
    {8112, "SQL: No DB handle"},
    {8113, "SQL: Bad system ID"},
    {8114, "SQL: Invalid alloc ID"},
    {8115, "SQL: NULL pointer"},
    {8116, "SQL: ID out of range"},
    {8117, "SQL: Not connected"},
    {8130, "SQL: Bad direction"},
    {8131, "SQL: Key already exists"},
    {8132, "SQL: SELECT command denied to user for given table"},
};

constexpr int32_t kClassMask = static_cast<int32_t>(0x8F000000u);
constexpr int32_t kClassSystem = 0x0F000000;
constexpr int32_t kClassSql = 0x0E000000;
constexpr int32_t kClassSocket = 0x0D000000;
constexpr int32_t kNumberMask = 0x00FFFFFF;

enum { TEXT_BUFFER_SIZE = 256 };

// Composed texts live in buffers of the calling thread, so one thread's text
// is never overwritten by another's.
thread_local char tText[TEXT_BUFFER_SIZE];
thread_local char tUnknownText[64];
thread_local char tDateText[OS_DATE_TEXT_SIZE];

} // namespace

int32_t OsMapSystemError(int32_t winError) {
    if (winError == -1) winError = static_cast<int32_t>(GetLastError());
    if (winError == 0) return 0;
    auto it = std::lower_bound(std::begin(kSystemMap), std::end(kSystemMap), winError,
                               [](const CodePair& p, int32_t n) { return p.from < n; });
    if (it != std::end(kSystemMap) && it->from == winError) return it->to;
    // Windows numbers stay below 0x01000000 and so fit the class's number
    // field. A larger one (0x71000000 and up would overflow a signed sum) is
    // added modulo 2^32, bit for bit as for every other number.
    return static_cast<int32_t>(static_cast<uint32_t>(kClassSystem) +
                                static_cast<uint32_t>(winError));
}

int32_t OsLastError() {
    return OsMapSystemError(static_cast<int32_t>(GetLastError()));
}

const char* OsCodeText(int32_t code) {
    auto it = std::lower_bound(std::begin(kCodeTexts), std::end(kCodeTexts), code,
                               [](const CodeText& t, int32_t c) { return t.code < c; });
    if (it != std::end(kCodeTexts) && it->code == code) return it->text;
    if (code >= 1000 && code <= 1999) {
        std::snprintf(tUnknownText, sizeof tUnknownText, "BTree(UKN): %d", code - 1000);
        return tUnknownText;
    }
    if (code >= 2000 && code <= 2999) {
        std::snprintf(tUnknownText, sizeof tUnknownText, "Corvane(UKN): %d", code - 2000);
        return tUnknownText;
    }
    return nullptr;
}

const char* OsErrorText(int32_t code) {
    if (code == 0) return "No Error";
    if (code == -1) code = OsLastError();
    if (const char* text = OsCodeText(code)) return text;
    // The sign bit is part of the mask so that a negative code never looks
    // like a class-marked one.
    switch (code & kClassMask) {
    case kClassSystem:
        return OsSystemMessage(code & kNumberMask);
    case kClassSql:
        std::snprintf(tText, sizeof tText, "Unknown SQL Error (%d)", code & kNumberMask);
        return tText;
    case kClassSocket:
        std::snprintf(tText, sizeof tText, "Unknown Socket Error (%d)", code & kNumberMask);
        return tText;
    default:
        std::snprintf(tText, sizeof tText, "Unknown Error, E=%d", code);
        return tText;
    }
}

const char* OsSystemMessage(int32_t winError) {
    int written = std::snprintf(tText, sizeof tText, "NtError=%d, ", winError);
    size_t p = written < 0 ? 0 : std::min<size_t>(static_cast<size_t>(written), sizeof tText - 1);
    tText[p] = '\0';
    DWORD n =
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                       static_cast<DWORD>(winError), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                       tText + p, static_cast<DWORD>(sizeof tText - p), nullptr);
    if (n == 0) {
        tText[p] = '\0';
        static const char kFailed[] = "<<< FormatMessage Failed! >>>";
        std::strncat(tText, kFailed, sizeof tText - 1 - p);
        return tText;
    }
    tText[sizeof tText - 1] = '\0';
    size_t len = std::strlen(tText);
    if (len > p && tText[len - 1] == '\n') tText[--len] = '\0';
    if (len > p && tText[len - 1] == '\r') tText[--len] = '\0';
    return tText;
}

char* OsDateText(uint32_t t, char* buf) {
    if (!buf) buf = tDateText;
    if (t == 0) {
        std::snprintf(buf, OS_DATE_TEXT_SIZE, "%s", "1970/01/01::00:00:00");
    } else if (t <= 631169999u) {
        std::snprintf(buf, OS_DATE_TEXT_SIZE, "%s", "1990/01/01::00:00:00");
    } else if (t >= 2147483648u) {
        std::snprintf(buf, OS_DATE_TEXT_SIZE, "%s", "9999/12/31::23:59:59");
    } else {
        std::time_t when = static_cast<std::time_t>(t);
        std::tm tm{};
#ifdef _WIN32
        bool ok = localtime_s(&tm, &when) == 0;
#else
        bool ok = localtime_r(&when, &tm) != nullptr;
#endif
        if (!ok) tm = std::tm{};
        // Composed in room for any field values, then copied to the caller's
        // buffer, which a date of these years (1990 to 2038) always fits; the
        // copy is bounded all the same.
        char text[64];
        std::snprintf(text, sizeof text, "%4d/%02d/%02d::%02d:%02d:%02d", tm.tm_year + 1900,
                      tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
        const size_t length = strnlen(text, OS_DATE_TEXT_SIZE - 1);
        std::memcpy(buf, text, length);
        buf[length] = '\0';
    }
    return buf;
}
