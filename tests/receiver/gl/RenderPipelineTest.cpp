/*
 * Follows frames through a whole render pipeline, from the sink they are submitted to up to the
 * presented callback, once with drawables made by the test's factory and once with an empty
 * factory. The first configure has the drawables made, the frames follow one by one, then shutdown
 * ends the supply of slots and destroying the pipeline releases the drawables.
 */
#include "receiver/gl/RenderPipeline.h"

#include "GlTestSupport.h"
#include "receiver/gl/EglDisplay.h"

#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <vector>

namespace orvane::receiver::gl {
namespace {

using fakes::eventually;
using gltest::paintFrame;

TEST(RenderPipelineTest, DrawablesAreMadeOnceAtTheFirstConfigureAndReleasedAfterTheDriver) {
    for (const bool ownDrawables : {true, false}) {
        SCOPED_TRACE(ownDrawables ? "the program's drawables" : "offscreen");
        auto stats = std::make_shared<measurement::ReceiverStats>();
        std::vector<std::pair<int, int>> made;
        std::weak_ptr<OffscreenDrawableSource> drawables;
        RenderPipeline::DrawableSourceFactory factory;
        if (ownDrawables) {
            factory = [&](const std::shared_ptr<FrameRenderer>& renderer, int width, int height) {
                made.emplace_back(width, height);
                auto source = std::make_shared<OffscreenDrawableSource>(renderer->device(), width, height);
                // Only a weak reference is kept, so the test does not itself keep the drawables
                // alive and can see when the pipeline lets go.
                drawables = source;
                return source;
            };
        }
        auto owned = std::make_unique<RenderPipeline>(stats, EglDisplay::surfaceless(), factory);
        RenderPipeline& pipeline = *owned;
        std::mutex mutex;
        std::vector<std::uint64_t> presented;
        pipeline.setOnPresented([&](std::uint64_t id, std::uint64_t) {
            std::lock_guard guard(mutex);
            presented.push_back(id);
        });
        const auto count = [&] {
            std::lock_guard guard(mutex);
            return presented.size();
        };
        const std::shared_ptr<FrameSink> sink = pipeline.frameSink();
        sink->configure(48, 32);
        // The same size again must not call the factory a second time: made ends with one entry.
        sink->configure(48, 32);
        for (std::uint64_t id = 1; id <= 3; ++id) {
            FrameSlotRef slot = sink->acquireSlot();
            ASSERT_TRUE(slot);
            sink->submit(paintFrame(*sink, slot, id,
                                    {{0, 0, 48, 32, 0x00336699u * static_cast<std::uint32_t>(id), {}}}));
            // Each frame is awaited before the next is submitted, so the count equals the id: 1,
            // 2, 3.
            ASSERT_TRUE(eventually([&] { return count() == id; }))
                << "frame " << id << " never reached the glass";
        }
        if (ownDrawables) {
            EXPECT_EQ(made, (std::vector<std::pair<int, int>>{{48, 32}}));
            EXPECT_FALSE(drawables.expired()) << "the driver draws into them";
        }
        pipeline.shutdown();
        EXPECT_EQ(sink->acquireSlot(), nullptr) << "a receiver waiting for a slot is woken";
        owned.reset(); // the driver stops and lets go of the drawables as the pipeline goes
        EXPECT_TRUE(drawables.expired());
        // Neither the shutdown nor the destruction may report a further frame.
        EXPECT_EQ(count(), 3u);
    }
}

} // namespace
} // namespace orvane::receiver::gl
