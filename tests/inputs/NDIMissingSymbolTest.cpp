// An NDI library that lacks one entry point leaves the runtime unavailable,
// with the loader's message once and the unavailable line at every check.

#include "inputs/InputsLog.h"
#include "inputs/NDIBridge.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvek::inputs {
namespace {

TEST(NDILoading, AMissingEntryPointLeavesTheRuntimeUnavailable) {
    std::vector<std::string> lines;
    testhooks::setInputsLogSink([&](LogLevel, const std::string& line) { lines.push_back(line); });
    EXPECT_FALSE(ensureNDIRuntimeInitialized());
    EXPECT_FALSE(ensureNDIRuntimeInitialized());
    EXPECT_EQ(NDIBridgeFinder::create(), nullptr);
    testhooks::setInputsLogSink({});
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].rfind("NDI: NDI library unavailable: Missing NDI symbol NDIlib_recv_destroy: ", 0), 0u)
        << lines[0];
    EXPECT_EQ(lines[1], "NDI: NDI runtime unavailable (NDIlib_initialize returned false)");
    EXPECT_EQ(lines[2], lines[1]);
}

}  // namespace
}  // namespace tolvek::inputs
