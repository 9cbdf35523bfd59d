// Tests of the Os codes: the Windows error table, the texts of codes and
// classes, the system message text and the date text.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>

#include "os/OsCodes.h"
#include "support/TestEnv.h"
#include "win32/Win32.h"

namespace {

// Follows an error from a Windows number to an Os code and on to its text, and turns times into
// date text. A number in the table gets its own code; other numbers are added to 0x0F000000, from
// which the text functions can recover them. Most tests walk a local table of cases, with a trace
// that names the failing row while the later rows still run. Two pieces of outside state matter:
// the thread's last error, which -1 stands for and which tests set before relying on it, and the
// TZ variable, which the date fixture saves and puts back.
struct MapCase {
    int32_t winError;
    int32_t code;
    const char* text;
};

// Every row of the mapping table with the text its code must show.
const MapCase kMapCases[] = {
    {1, 38, "Os: Invalid function"},
    {2, 101, "Os: File not found"},
    {3, 103, "Os: Path not found"},
    {5, 104, "Os: Access denied"},
    {6, 106, "Os: File not opened"},
    {8, 112, "Os: No memory"},
    {21, 37, "Os: Device not ready"},
    {32, 107, "Os: Share violation"},
    {33, 123, "Os: File lock violation"},
    {38, 122, "Os: File EOF"},
    {39, 111, "Os: Disk is full"},
    {53, 110, "Os: Network path not found"},
    {59, 36, "Os: Unexpected network error occurred"},
    {64, 34, "Os: Netname deleted"},
    {67, 160, "Os: Bad network name"},
    {80, 105, "Os: File already exists"},
    {85, 161, "Os: Device name already in use"},
    {86, 162, "Os: Invalid password"},
    {87, 4, "Os: Invalid Parameter"},
    {112, 108, "Os: Device is full"},
    {122, 43, "Os: Buffer too small"},
    {123, 109, "Os: Invalid path name"},
    {126, 126, "Os: Module not found"},
    {127, 51, "Os: DLL entry not found"},
    {145, 113, "Os: Directory not empty"},
    {183, 105, "Os: File already exists"},
    {193, 31, "Os: Bad execute format"},
    {203, 154, "Os: System environment option not found"},
    {206, 147, "Os: Directory or filename too long"},
    {267, 134, "Os: Directory not found"},
    {998, 116, "Os: No access"},
    {999, 153, "Os: (SWAP) error during in page operation"},
    {1056, 150, "Os: Service already running"},
    {1060, 149, "Os: Service does not exist"},
    {1063, 139, "Os: Service start failed"},
    {1064, 151, "Os: Service exception"},
    {1069, 159, "Os: Service login failed!"},
    {1130, 45, "Os: Not enough server memory"},
    {1165, 35, "Os: Device requires cleaning"},
    {1200, 304, "Net: bad device name"},
    {1202, 303, "Net: already known"},
    {1222, 300, "Net: no network"},
    {1314, 140, "Os: Not privileged"},
    {1326, 125, "Os: System logon failure"},
    {1392, 114, "Os: File is corrupt"},
    {1393, 115, "Os: Disk is corrupt"},
    {1450, 124, "Os: No system resources"},
    {1813, 137, "Os: Resource type not found"},
    {2250, 305, "Net: not connected"},
    {2401, 302, "Net: network files still open"},
};

// The mapping can't be reversed: Windows numbers 80 and 183 both give 105, so the text depends on
// the Os code alone and not on which number led to it.
TEST(OsMapSystemError, EveryTableRowGivesItsCodeAndText) {
    for (const MapCase& c : kMapCases) {
        SCOPED_TRACE(c.winError);
        EXPECT_EQ(OsMapSystemError(c.winError), c.code);
        EXPECT_STREQ(OsErrorText(c.code), c.text);
    }
}

// The code is 0x0F000000 plus the number: 18 is 0x12 and gives 0x0F000012. Number 4 falls in a gap
// between table rows 3 and 5. Zero is the exception and stays 0, because success must not turn
// into a code of the system class.
TEST(OsMapSystemError, NumbersOutsideTheTableTakeTheSystemClass) {
    const struct {
        int32_t winError;
        int32_t code;
    } cases[] = {
        {0, 0},
        {4, 0x0F000004},
        {18, 0x0F000012},
        {1070, 0x0F00042E},
        {1079, 0x0F000437},
        {10060, 0x0F00274C},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.winError);
        EXPECT_EQ(OsMapSystemError(c.winError), c.code);
    }
}

// Numbers too large for the class's number field (none that Windows gives)
// are added modulo 2^32: from 0x71000000 on, a signed sum would overflow,
// which the sanitizer build stops at. 0xFFFFFFFF reaches the mapping only as
// the thread's last error, since -1 as an argument asks for that.
TEST(OsMapSystemError, NumbersBeyondTheNumberFieldAddWithoutOverflow) {
    const struct {
        uint32_t winError;
        uint32_t code;
    } cases[] = {
        {0x00FFFFFFu, 0x0FFFFFFFu}, {0x70FFFFFFu, 0x7FFFFFFFu}, {0x71000000u, 0x80000000u},
        {0x7FFFFFFFu, 0x8EFFFFFFu}, {0x80000000u, 0x8F000000u}, {0xFFFFFFFFu, 0x0EFFFFFFu},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.winError);
        const int32_t code = static_cast<int32_t>(c.code);
        // As an argument this value would be -1 and would read whatever last error the thread has,
        // so it is checked only through SetLastError below.
        if (c.winError != 0xFFFFFFFFu) {
            EXPECT_EQ(OsMapSystemError(static_cast<int32_t>(c.winError)), code);
        }
        SetLastError(c.winError);
        EXPECT_EQ(OsLastError(), code);
        // Set again so that the second reading doesn't depend on the first one, or the check
        // around it, leaving the last error untouched.
        SetLastError(c.winError);
        EXPECT_EQ(OsMapSystemError(-1), code);
        // Whatever class the wrapped sum lands in, some text must come back: 0xFFFFFFFF wraps to
        // 0x0EFFFFFF, which has the bits of the SQL class, while 0x80000000 is negative.
        EXPECT_STRNE(OsErrorText(code), "");
    }
    // The last error belongs to the thread and outlives the test, so it is cleared for the tests
    // that run after this one.
    SetLastError(0);
}

TEST(OsMapSystemError, MinusOneAndOsLastErrorUseTheThreadsLastError) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(OsMapSystemError(-1), 103);
    SetLastError(ERROR_ALREADY_EXISTS);
    EXPECT_EQ(OsLastError(), 105);
    SetLastError(0);
    EXPECT_EQ(OsLastError(), 0);
}

// A gap gives a null pointer here, while OsErrorText makes up a text for it: 3000 is null here and
// "Unknown Error, E=3000" there. -1 has no special meaning in this function either; it is just a
// code without a text. Pairs such as 7022 and 7023, or 8132 and 8133, pin where a run of texts
// ends.
TEST(OsCodeText, FixedTextsAndGaps) {
    const struct {
        int32_t code;
        const char* text; // nullptr: no fixed text
    } cases[] = {
        {1, "No memory"},
        {13, "Os: User cancel"},
        {26, nullptr},
        {30, "Application exception"},
        {52, nullptr},
        {90, "Os: Registry key not found"},
        {92, "Os: No more registry items"},
        {99, nullptr},
        {100, "Os: Path name too long"},
        {120, "Os: Directory already exists"},
        {142, "Os: File exception"},
        {143, nullptr},
        {157, nullptr},
        {163, nullptr},
        {200, "Os: TIMEOUT"},
        {400, "Os: MSSQL: Invalid type"},
        {999, nullptr},
        {3000, nullptr},
        {7000, "Net: receive timeout"},
        {7022, "Net: no network"},
        {7023, nullptr},
        {8009, nullptr},
        {8064, "SQL: Bad field count or syntax"},
        {8100, "SQL: No data"},
        {8118, nullptr},
        {8132, "SQL: SELECT command denied to user for given table"},
        {8133, nullptr},
        {-1, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        const char* text = OsCodeText(c.code);
        if (c.text)
            EXPECT_STREQ(text, c.text);
        else
            EXPECT_EQ(text, nullptr);
    }
}

// Codes 1000 to 1999 and 2000 to 2999 show their offset in the range, so 1005 gives 5. Above them,
// bits 24..27 choose the class and the low 24 bits are the number: 0x0D00274C is class 0xD with
// 0x274C, or 10060. Class 0xC has no text of its own, so the whole code is printed in decimal.
TEST(OsErrorText, CodesRangesAndClasses) {
    const struct {
        int32_t code;
        const char* text;
    } cases[] = {
        {0, "No Error"},
        {101, "Os: File not found"},
        {1000, "BTree(UKN): 0"},
        {1005, "BTree(UKN): 5"},
        {1999, "BTree(UKN): 999"},
        {2000, "Corvane(UKN): 0"},
        {2999, "Corvane(UKN): 999"},
        {3000, "Unknown Error, E=3000"},
        {-5, "Unknown Error, E=-5"},
        // Negative codes never fall into a class, whatever bits 24..27 hold.
        {static_cast<int32_t>(0x8E000005u), "Unknown Error, E=-1912602619"},
        {0x0E000005, "Unknown SQL Error (5)"},
        {0x0D00274C, "Unknown Socket Error (10060)"},
        {0x0C000001, "Unknown Error, E=201326593"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_STREQ(OsErrorText(c.code), c.text);
    }
}

// -1 is replaced by the thread's last error, and a last error of 0 maps to code 0, whose usual
// text is "No Error". A caller asking about a failure would then be told that all went well, hence
// the different text for this one route.
TEST(OsErrorText, MinusOneWithNoLastErrorIsNotSuccess) {
    SetLastError(0);
    EXPECT_STREQ(OsErrorText(-1), "Unknown Error, E=0");
    SetLastError(ERROR_ACCESS_DENIED);
    EXPECT_STREQ(OsErrorText(-1), "Os: Access denied");
}

TEST(OsErrorText, SystemClassShowsTheSystemMessageWithoutItsLineBreak) {
    // Copied into a string because OsSystemMessage is called again below and may reuse the storage
    // behind the returned pointer.
    std::string text = OsErrorText(OsMapSystemError(ERROR_NO_MORE_FILES));
    const std::string prefix = "NtError=18, ";
    ASSERT_EQ(text.compare(0, prefix.size(), prefix), 0) << text;
    // Only the presence of a message is checked, since its wording comes from the system and can
    // vary with its language.
    EXPECT_GT(text.size(), prefix.size()) << "no message after the prefix";
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
    EXPECT_EQ(text, OsSystemMessage(18));
}

TEST(OsSystemMessage, NumberWithoutMessageSaysSo) {
    EXPECT_STREQ(OsSystemMessage(0x00FFFFFE), "NtError=16777214, <<< FormatMessage Failed! >>>");
}

// Both pointers are kept across later calls, so the texts must be separate for each thread, and
// the two forms used here must not overwrite each other within one thread either. The other thread
// produces the same two forms, with 4000 and 1777, plus a system message.
TEST(OsErrorText, ThreadsNeverSeeEachOthersTexts) {
    const char* mine = OsErrorText(3000);
    const char* mineUnknown = OsErrorText(1005);
    std::thread other([] {
        OsErrorText(4000);
        OsErrorText(1777);
        OsSystemMessage(18);
    });
    // Joining first ensures that the other thread has finished all its writes before the kept
    // texts are compared.
    other.join();
    EXPECT_STREQ(mine, "Unknown Error, E=3000");
    EXPECT_STREQ(mineUnknown, "BTree(UKN): 5");
}

class OsDateTextTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* tz = std::getenv("TZ");
        // An unset TZ and an empty one mean different things to the C library, so the flag records
        // which it was and TearDown can unset the variable again.
        m_hadTz = tz != nullptr;
        // Copied because the pointer from getenv may no longer be valid once setenv changes the
        // variable.
        if (tz) m_oldTz = tz;
    }
    void TearDown() override {
        if (m_hadTz)
            setenv("TZ", m_oldTz.c_str(), 1);
        else
            unsetenv("TZ");
        // The C library keeps the zone it last read, so changing the variable takes reliable
        // effect only after tzset.
        tzset();
    }
    static void UseZone(const char* tz) {
        setenv("TZ", tz, 1);
        tzset();
    }

  private:
    bool m_hadTz = false;
    std::string m_oldTz;
};

// Zero shows the real epoch, but 1 to 631169999 are raised to the start of 1990. The limit is
// midnight in a zone five hours behind UTC, so in UTC the first time shown as it is reads
// 05:00:00, and one second less falls back to 00:00:00. Values above 2147483647, the largest
// signed 32-bit time, show the last second of 9999.
TEST_F(OsDateTextTest, Boundaries) {
    UseZone("UTC");
    const struct {
        uint32_t t;
        const char* text;
    } cases[] = {
        {0, "1970/01/01::00:00:00"},           {1, "1990/01/01::00:00:00"},
        {631169999u, "1990/01/01::00:00:00"},  {631170000u, "1990/01/01::05:00:00"},
        {951782400u, "2000/02/29::00:00:00"},  {2147483647u, "2038/01/19::03:14:07"},
        {2147483648u, "9999/12/31::23:59:59"}, {0xFFFFFFFFu, "9999/12/31::23:59:59"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.t);
        char buf[OS_DATE_TEXT_SIZE];
        EXPECT_EQ(OsDateText(c.t, buf), buf);
        EXPECT_STREQ(buf, c.text);
    }
}

// EST5 is five hours behind UTC with no summer time, so 1700000000, which is 22:13:20 in UTC,
// shows as 17:13:20. The lower limit 631170000 is exactly midnight here.
TEST_F(OsDateTextTest, ShowsLocalTime) {
    UseZone("EST5");
    char buf[OS_DATE_TEXT_SIZE];
    EXPECT_STREQ(OsDateText(631170000u, buf), "1990/01/01::00:00:00");
    EXPECT_STREQ(OsDateText(1700000000u, buf), "2023/11/14::17:13:20");
}

TEST_F(OsDateTextTest, WithoutBufferUsesItsOwn) {
    UseZone("UTC");
    const char* text = OsDateText(1700000000u, nullptr);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "2023/11/14::22:13:20");
}

} // namespace
