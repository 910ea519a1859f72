#include "fakes/Eventually.h"
#include "platform/ThreadReaper.h"
#include "receiver/gl/EglDisplay.h"
#include "receiver/gl/GlDevice.h"

#include <chrono>
#include <cstdint>
#include <future>
#include <gtest/gtest.h>
#include <memory>

namespace orvane::receiver::gl {
namespace {

using namespace std::chrono_literals;
using platform::ThreadReaper;

// The device's last owner may let go inside a completion handler, which then ends the completion
// thread from itself: the thread is handed to the reaper, which joins it, instead of being left
// to run on into the process's exit.
TEST(GlCompletionQueue, TheLastOwnerLettingGoInAHandlerLeavesTheThreadToBeJoined) {
    ASSERT_TRUE(ThreadReaper::joinAll(30s)); // whatever other tests left
    auto device = GlDevice::create(EglDisplay::surfaceless());
    std::promise<std::uint64_t> finished;
    std::future<std::uint64_t> done = finished.get_future();
    // The handler waits until the test has let go, so that its copy is the last however the
    // threads are scheduled.
    std::promise<void> released;
    std::shared_future<void> letGo = released.get_future().share();
    {
        auto binding = device->drawingContext().bind();
        ASSERT_TRUE(
            device->completion().afterCommands([holder = device, letGo, &finished](std::uint64_t time) {
                letGo.wait();
                finished.set_value(time);
            }));
    }
    device.reset();
    released.set_value();
    ASSERT_EQ(done.wait_for(30s), std::future_status::ready);
    EXPECT_GT(done.get(), 0u);
    ASSERT_TRUE(fakes::eventually([] { return ThreadReaper::adopted() == 1; }, 30s));
    EXPECT_TRUE(ThreadReaper::joinAll(30s));
    EXPECT_EQ(ThreadReaper::adopted(), 0u);
}

} // namespace
} // namespace orvane::receiver::gl
