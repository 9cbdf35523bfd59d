// OsShownText: what another account chose, as the log, the terminal and the
// windows show it.
#include <gtest/gtest.h>

#include <string>

#include "os/OsShown.h"

namespace {

// The text with a zero byte is built with an explicit length, because a plain literal would end at
// that byte and test only "a".
TEST(OsShownText, ShowsWhatIsNoLetterAsItsCode) {
    const struct {
        const char* name;
        std::string text;
        std::string shown;
    } cases[] = {
        {"a path stays a path", "C:\\KvExports\\V002001", "C:\\KvExports\\V002001"},
        {"letters above 0x7F stay", "M\xfcller \x80 \x9b", "M\xfcller \x80 \x9b"},
        {"markup is text, and stays", "<b>bold</b>", "<b>bold</b>"},
        {"line feed and carriage return", "a\r\nb", "a\\x0D\\x0Ab"},
        {"a forged log line", "process 1\n2026/12/18::09:00:00: Completed Processing",
         "process 1\\x0A2026/12/18::09:00:00: Completed Processing"},
        {"clear screen", "\x1b[2J", "\\x1B[2J"},
        {"DEL and the bytes Windows-1252 has no letter for", "\x7f\x81\x8d\x8f\x90\x9d",
         "\\x7F\\x81\\x8D\\x8F\\x90\\x9D"},
        {"a zero byte inside", std::string("a\0b", 3), "a\\x00b"},
        {"empty", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(OsShownText(c.text), c.shown);
        // This holds because a backslash is itself left alone: the \x0A made from a line feed
        // passes through unchanged the second time. The price is that a text which already held
        // those four characters looks the same as one that held the line feed.
        EXPECT_EQ(OsShownText(OsShownText(c.text)), c.shown); // shown twice is shown once
    }
}

} // namespace
