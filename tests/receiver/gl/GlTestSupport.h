#pragma once

// Helpers shared by the GPU tests: frames painted into real slots, waiting, and drawables that
// record or swallow what the renderer does with them.

#include "fakes/Eventually.h"
#include "platform/HostClock.h"
#include "platform/HostTime.h"
#include "receiver/gl/Drawable.h"
#include "receiver/gl/FrameRenderer.h"
#include "receiver/gl/OffscreenDrawableSource.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace orvane::receiver::gl::gltest {

// One rectangle of a frame and the colour (0xAARRGGBB; the A byte is sent as 0) or the pattern
// that fills it. pattern(x, y) receives display coordinates.
struct PaintedRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    std::uint32_t colour = 0;
    std::function<std::uint32_t(int, int)> pattern;
};

// Writes the rectangles back to back into the slot as the frame receiver would, B, G, R, X.
inline ReceivedFrame paintFrame(FrameSink& sink, FrameSlotRef slot, std::uint64_t frameID,
                                const std::vector<PaintedRect>& rects,
                                std::uint64_t receivedTime = platform::HostTime::now(),
                                std::uint64_t captureTime = 0) {
    ReceivedFrame frame;
    frame.frameID = frameID;
    frame.receivedTime = receivedTime;
    frame.captureTime = captureTime == 0 ? receivedTime : captureTime;
    std::int64_t offset = 0;
    for (const PaintedRect& rect : rects) {
        if (static_cast<std::size_t>(offset) + static_cast<std::size_t>(rect.width) * rect.height * 4 >
            slot->capacity()) {
            ADD_FAILURE() << "the test's rectangles overflow the slot";
            break;
        }
        // As the receiver does: the slot is given the memory of each payload before it is written.
        const auto end =
            static_cast<std::size_t>(offset) + static_cast<std::size_t>(rect.width) * rect.height * 4;
        sink.commit(*slot, static_cast<std::size_t>(offset), end);
        std::uint8_t* out = slot->contents() + offset;
        for (int row = 0; row < rect.height; ++row) {
            for (int column = 0; column < rect.width; ++column) {
                const std::uint32_t c =
                    rect.pattern ? rect.pattern(rect.x + column, rect.y + row) : rect.colour;
                out[0] = static_cast<std::uint8_t>(c);
                out[1] = static_cast<std::uint8_t>(c >> 8);
                out[2] = static_cast<std::uint8_t>(c >> 16);
                out[3] = 0;
                out += 4;
            }
        }
        frame.rects.push_back(ReceivedRect{rect.x, rect.y, rect.width, rect.height, offset});
        offset += static_cast<std::int64_t>(rect.width) * rect.height * 4;
    }
    frame.slot = std::move(slot);
    return frame;
}

using fakes::eventually;

// Draws once into the drawable and waits until its presentation is known. Returns the draw's
// result and whether the renderer's presented callback came.
struct DrawOutcome {
    std::optional<std::uint64_t> result;
    bool presentedCalled = false;
};
inline DrawOutcome drawAndWait(FrameRenderer& renderer, const std::shared_ptr<Drawable>& drawable) {
    auto done = std::make_shared<std::promise<void>>();
    auto future = done->get_future();
    DrawOutcome outcome;
    outcome.result = renderer.draw(drawable, [done] { done->set_value(); });
    if (outcome.result) {
        outcome.presentedCalled = future.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    }
    return outcome;
}
inline DrawOutcome drawAndWait(FrameRenderer& renderer, DrawableSource& source) {
    return drawAndWait(renderer, source.nextDrawable());
}

// Wraps a real drawable and records every use; with swallow set it never reports presentation.
class RecordingDrawable : public Drawable {
public:
    RecordingDrawable(std::shared_ptr<Drawable> inner, bool swallow)
        : inner_(std::move(inner))
        , swallow_(swallow) {}

    EGLSurface surface() const override { return inner_->surface(); }
    Size prepare() override {
        ++prepared;
        const Size size = inner_->prepare();
        if (onPrepare) {
            onPrepare();
        }
        return size;
    }
    void addPresentedHandler(std::function<void(std::uint64_t)> handler) override {
        ++handlers;
        if (!swallow_) {
            inner_->addPresentedHandler(std::move(handler));
        } else {
            kept_.push_back(std::move(handler));
        }
    }
    void present() override {
        ++presents;
        if (onPresent) {
            onPresent();
        }
        inner_->present();
    }
    void presentAt(std::uint64_t hostTime) override {
        ++presents;
        requestedAt = hostTime;
        if (onPresent) {
            onPresent();
        }
        if (presentsAtOnce) {
            inner_->present();
        } else {
            inner_->presentAt(hostTime);
        }
    }

    int age() const override { return inner_->age(); }
    void setDamage(const std::vector<link::PixelRect>& changed) override {
        damage = changed;
        inner_->setDamage(changed);
    }

    // Times asked for on a fake clock mean nothing to the GPU: present them at once.
    bool presentsAtOnce = false;
    // Before drawing, with the drawable's framebuffer bound.
    std::function<void()> onPrepare;
    std::vector<link::PixelRect> damage;
    std::function<void()> onPresent;
    int prepared = 0;
    int handlers = 0;
    int presents = 0;
    std::uint64_t requestedAt = 0;

private:
    std::shared_ptr<Drawable> inner_;
    bool swallow_;
    std::vector<std::function<void(std::uint64_t)>> kept_;
};

// A source whose drawables draw for real and record when they were presented (by the clock
// given) and for when. Silent, their presentation is never reported; otherwise it is, at once.
class RecordingDrawableSource : public DrawableSource {
public:
    RecordingDrawableSource(std::shared_ptr<OffscreenDrawableSource> inner, bool silent,
                            std::shared_ptr<platform::HostClock> clock)
        : inner_(std::move(inner))
        , silent_(silent)
        , clock_(std::move(clock)) {}

    std::shared_ptr<Drawable> nextDrawable() override {
        auto drawable = inner_->nextDrawable();
        if (!drawable) {
            return nullptr;
        }
        handedOut_ += 1;
        auto recording = std::make_shared<RecordingDrawable>(std::move(drawable), silent_);
        recording->presentsAtOnce = true;
        recording->onPresent = [this, raw = recording.get()] {
            std::lock_guard guard(mutex_);
            presentTimes_.push_back(clock_->now());
            requestedTimes_.push_back(raw->requestedAt);
        };
        return recording;
    }
    // When each drawn drawable was presented, and the time asked for (0: at once).
    std::vector<std::uint64_t> presentTimes() {
        std::lock_guard guard(mutex_);
        return presentTimes_;
    }
    std::vector<std::uint64_t> requestedTimes() {
        std::lock_guard guard(mutex_);
        return requestedTimes_;
    }
    std::size_t presents() {
        std::lock_guard guard(mutex_);
        return presentTimes_.size();
    }
    // Drawables handed to the renderer, drawn into or not.
    int handedOut() const { return handedOut_.load(); }

private:
    std::shared_ptr<OffscreenDrawableSource> inner_;
    bool silent_;
    std::shared_ptr<platform::HostClock> clock_;
    std::atomic<int> handedOut_{0};
    std::mutex mutex_;
    std::vector<std::uint64_t> presentTimes_;
    std::vector<std::uint64_t> requestedTimes_;
};

} // namespace orvane::receiver::gl::gltest
