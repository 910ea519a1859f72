/*
 * Provides the display of a receiver without a window, whose methods do nothing, while the frames
 * themselves go to the host memory pipeline.
 */
#include "program/HeadlessReceiverPipeline.h"

namespace orvane::program {

namespace {

class NoDisplay : public session::ReceiverDisplay {
public:
    void setOnExit(std::function<void()>) override {}
    void present() override {}
    void orderOut() override {}
    // There is no screen to pace by: the rate is 0 and refreshTicks() gives null, so a caller has
    // to check both before using them.
    double screenRefreshRate() const override { return 0; }
    std::unique_ptr<receiver::RefreshTickSource> refreshTicks() override { return nullptr; }
    void startDriver() override {}
    void setDriverPaused(bool) override {}
    void stopDriver() override {}
};

} // namespace

HeadlessReceiverPipeline::HeadlessReceiverPipeline(std::shared_ptr<measurement::ReceiverStats> stats)
    : memory_(std::move(stats)) {}

std::unique_ptr<session::ReceiverDisplay>
HeadlessReceiverPipeline::makeDisplay(const session::ReceiverDisplay::Request&) {
    return std::make_unique<NoDisplay>();
}

} // namespace orvane::program
