/*
 * Checks that a thread can name itself, that names are cut to 15 bytes, and that other threads
 * keep theirs.
 */
#include "platform/ThreadName.h"

#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace orvane::platform {
namespace {

TEST(ThreadName, LongNamesAreCutAtFifteenBytes) {
    struct Case {
        std::string name;
        std::string expected;
    };
    // Names are cut at the end without regard to dots, so the full label gives "org.orvane.Orva".
    const std::vector<Case> cases = {
        {"Orvane.accept", "Orvane.accept"},
        {"Orvane.receive", "Orvane.receive"},
        {"123456789012345", "123456789012345"},
        {"1234567890123456", "123456789012345"},
        {"org.orvane.Orvane.capture", "org.orvane.Orva"},
        {"x", "x"},
    };
    for (const Case& c : cases) {
        std::string seen;
        // A thread of its own, so that the test runner's thread keeps its name.
        std::thread([&] {
            // The new thread writes seen, and the join makes it ready to read afterwards.
            ThreadName::setCurrent(c.name);
            seen = ThreadName::current();
        }).join();
        EXPECT_EQ(seen, c.expected) << c.name;
    }
}

TEST(ThreadName, NamesOnlyTheCallingThread) {
    std::string before = ThreadName::current();
    std::thread([] { ThreadName::setCurrent("Orvane.send"); }).join();
    EXPECT_EQ(ThreadName::current(), before);
}

} // namespace
} // namespace orvane::platform
