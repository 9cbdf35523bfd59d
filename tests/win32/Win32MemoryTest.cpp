// Tests of VirtualAlloc and VirtualFree: blocks that outlive everything else.
#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>

#include "support/TestEnv.h"
#include "win32/Win32.h"

namespace {

// Like the program's memory text buffers: a namespace-scope object that may
// still hold its block at exit and releases it from its destructor, which
// runs after the statics of later-initialised files are gone.
struct HeldUntilExit {
    void* block = nullptr;
    ~HeldUntilExit() {
        if (block && !VirtualFree(block, 0, MEM_RELEASE)) _exit(3);
    }
} g_heldUntilExit;

} // namespace

TEST(Win32MemoryDeathTest, BlockReleasedByAnObjectDestroyedAtExit) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            g_heldUntilExit.block = VirtualAlloc(nullptr, 65536, MEM_COMMIT, PAGE_READWRITE);
            if (!g_heldUntilExit.block) _exit(2);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(Win32Memory, BlockIsZeroedWritableAndReleasedOnce) {
    auto* block =
        static_cast<unsigned char*>(VirtualAlloc(nullptr, 8192, MEM_COMMIT, PAGE_READWRITE));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block[0], 0);
    EXPECT_EQ(block[8191], 0);
    block[8191] = 1;
    EXPECT_TRUE(VirtualFree(block, 0, MEM_RELEASE));
    EXPECT_FALSE(VirtualFree(block, 0, MEM_RELEASE));
    // Windows: "attempt to access invalid address"; Wine calls it a bad parameter.
    EXPECT_EQ(GetLastError(), WindowsOrWine<DWORD>(ERROR_INVALID_ADDRESS, ERROR_INVALID_PARAMETER));
}
