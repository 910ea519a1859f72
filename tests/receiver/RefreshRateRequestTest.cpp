/*
 * Checks that a request starts its tick source on construction and stops it on destruction, and
 * does neither when the source or the ticks are missing. The request takes ownership of the
 * source, so the fake reports through a record that the test shares.
 */
#include "receiver/RefreshRateRequest.h"

#include "platform/Error.h"

#include <gtest/gtest.h>
#include <memory>

namespace orvane::receiver {
namespace {

// Records what is done with it; ticks once when started.
class RecordingTicks : public RefreshTickSource {
public:
    // Outlives the source, so stops can still be read after the request is gone.
    struct Record {
        int starts = 0;
        int stops = 0;
        std::shared_ptr<DisplayTicks> fed;
    };
    explicit RecordingTicks(std::shared_ptr<Record> record, bool fails = false)
        : record_(std::move(record))
        , fails_(fails) {}

    void start(std::shared_ptr<DisplayTicks> ticks) override {
        // Throws before counting, so a failed start leaves the record untouched.
        if (fails_) {
            throw platform::Error("The X server has no Present extension");
        }
        record_->starts += 1;
        record_->fed = ticks;
        // Last refresh at 5 s, with an interval of about 8.33 ms (120 Hz).
        ticks->updateNanos(5'000'000'000, 8'333'333);
    }
    void stop() override { record_->stops += 1; }

private:
    std::shared_ptr<Record> record_;
    bool fails_;
};

TEST(RefreshRateRequest, FeedsTheTicksForAsLongAsItLives) {
    auto record = std::make_shared<RecordingTicks::Record>();
    auto ticks = std::make_shared<DisplayTicks>();
    {
        RefreshRateRequest request(std::make_unique<RecordingTicks>(record), ticks);
        EXPECT_TRUE(request.active());
        EXPECT_EQ(record->starts, 1);
        EXPECT_EQ(record->stops, 0);
        EXPECT_EQ(record->fed, ticks);
        EXPECT_EQ(ticks->last(), 5'000'000'000u);
    }
    EXPECT_EQ(record->starts, 1);
    EXPECT_EQ(record->stops, 1);
    // Left as they were; stale after a second, which turns alignment off.
    EXPECT_EQ(ticks->last(), 5'000'000'000u);
    // 6 s is exactly one second after the last tick, which already counts as stale.
    EXPECT_FALSE(ticks->vsync(6'000'000'000, 6'000'000'000));
}

TEST(RefreshRateRequest, WithoutASourceOrTicksNothingIsFed) {
    auto record = std::make_shared<RecordingTicks::Record>();
    RefreshRateRequest noSource(nullptr, std::make_shared<DisplayTicks>());
    EXPECT_FALSE(noSource.active());
    {
        // Scoped so that the counts below also cover the destructor.
        RefreshRateRequest noTicks(std::make_unique<RecordingTicks>(record), nullptr);
        EXPECT_FALSE(noTicks.active());
    }
    EXPECT_EQ(record->starts, 0);
    EXPECT_EQ(record->stops, 0);
}

TEST(RefreshRateRequest, ASourceThatCannotStartIsTheCallersError) {
    auto record = std::make_shared<RecordingTicks::Record>();
    EXPECT_THROW(
        RefreshRateRequest(std::make_unique<RecordingTicks>(record, true), std::make_shared<DisplayTicks>()),
        platform::Error);
    // A source that failed to start must not be stopped; the request's own destructor does not run
    // when its constructor throws.
    EXPECT_EQ(record->stops, 0);
}

} // namespace
} // namespace orvane::receiver
