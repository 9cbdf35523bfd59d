// Reading the --report file's JSON Lines back: a JSON value of one line, as
// far as the records need (objects, arrays, strings, numbers, true, false,
// null). Strings come back as the bytes they were written from: a \u00XX
// escape of a drive path is the ANSI byte XX, a higher one UTF-8.
#pragma once
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct JsonValue {
    enum Kind { NUL, BOOL, NUMBER, STRING, ARRAY, OBJECT };
    Kind Type = NUL;
    std::string Text; // a string's bytes; a number, true or false as written
    std::vector<JsonValue> Items;
    std::vector<std::pair<std::string, JsonValue>> Members;

    // The member `key` of an object; nullptr when there is none.
    const JsonValue* Get(std::string_view key) const;
    // A member's string bytes; "" when it is missing or not a string.
    std::string StringOf(std::string_view key) const;
    bool IsTrue(std::string_view key) const;
    // Whether the member `key` is there and a string.
    bool IsString(std::string_view key) const {
        const JsonValue* v = Get(key);
        return v && v->Type == STRING;
    }
};

// Parses one whole line; false (and `value` unspecified) when it is not one
// JSON value, or is nested deeper than a record ever is.
bool ParseJsonLine(std::string_view line, JsonValue& value);
