#pragma once

#include "sender/CapturePlatform.h"

#include <memory>

namespace orvane::platform {
class TaskCancellation;
}

namespace orvane::sender::mutter {

class MutterDisplayPlatform;

// Captures the virtual monitors that a MutterDisplayPlatform made, from the PipeWire stream that
// keeps each of them alive. A display is shareable once mutter shows its monitor. Recording is
// allowed unless mutter refuses this process screen-cast sessions; there is nobody to ask.
class MutterCapturePlatform : public CapturePlatform {
public:
    // Waits end early through `cancellation` when given.
    explicit MutterCapturePlatform(std::shared_ptr<MutterDisplayPlatform> displays,
                                   std::shared_ptr<platform::TaskCancellation> cancellation = nullptr);

    bool screenCaptureAllowed() override;
    void requestScreenCaptureAccess() override {}
    std::vector<std::uint32_t> shareableDisplays() override;
    std::shared_ptr<CaptureStream> createStream(std::uint32_t displayID,
                                                const CaptureConfiguration& configuration,
                                                std::weak_ptr<CaptureStreamDelegate> delegate) override;

private:
    const std::shared_ptr<MutterDisplayPlatform> displays_;
};

} // namespace orvane::sender::mutter
