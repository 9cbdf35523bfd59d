// The digest behind --report, --verify and the manifest: the published SHA-256 test vectors and the
// bytes a print file can hold (NUL, CR LF, bytes above 0x7F), the same on
// every platform's implementation, so that a Windows run's records can be
// checked against a Linux run's.
#include "os/Sha256.h"

#include <gtest/gtest.h>

#include <string>

TEST(Sha256Test, KnownDigests) {
    struct Case {
        const char* name;
        std::string bytes;
        const char* hex;
    };
    const Case cases[] = {
        {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"two blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"a million a", std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        {"one NUL", std::string(1, '\0'),
         "6e340b9cffb37a989ca544e6bb780a2c78901d3fb33738768511a30617afa01d"},
        {"binary", std::string("\xff\0\r\n", 4),
         "6375a1044d294c4efc761ce86b9c48d451d11bcf9ef4b586f56d833edb18f6da"},
    };
    // The stream form, as --verify and the manifest feed it: the same
    // digest whatever the pieces, and a stream used again starts afresh.
    Sha256Stream stream;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Sha256Hex(c.bytes), c.hex);
        for (const size_t piece : {size_t(65536), size_t(63), size_t(1)}) {
            for (size_t at = 0; at < c.bytes.size(); at += piece)
                stream.Add(std::string_view(c.bytes).substr(at, piece));
            EXPECT_EQ(stream.Finish(), c.hex) << "in pieces of " << piece;
            if (c.bytes.size() > 100000) break; // byte by byte adds nothing but time
        }
    }
}
