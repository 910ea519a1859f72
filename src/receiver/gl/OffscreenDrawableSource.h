#pragma once

#include "receiver/gl/Drawable.h"
#include "receiver/gl/GlDevice.h"
#include "receiver/gl/RenderTexture.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace orvane::receiver::gl {

// Drawables without a screen: a small ring of framebuffers of the device's drawing context. A
// drawable counts as presented when the GPU has finished drawing it, or at the requested time
// for a paced present, whichever is later; the presented time is the host time of that moment.
class OffscreenDrawableSource : public DrawableSource,
                                public std::enable_shared_from_this<OffscreenDrawableSource> {
public:
    static constexpr int defaultCount = 4;

    // Use through a shared_ptr (drawables report back to the source).
    OffscreenDrawableSource(std::shared_ptr<GlDevice> device, int width, int height,
                            int count = defaultCount);
    ~OffscreenDrawableSource() override;

    // Drawables handed out from now on have this size.
    void setSize(int width, int height);
    // Waits up to 100 ms for a framebuffer that is not on its way to the glass.
    std::shared_ptr<Drawable> nextDrawable() override;

    // What the most recently presented drawable shows: rows from the top, 4 bytes per pixel in
    // B, G, R, A order. Empty (0 × 0) before the first presentation.
    struct Picture {
        int width = 0;
        int height = 0;
        std::vector<std::uint8_t> bgra;
        // The pixel at (x, y) from the top-left corner as 0xAARRGGBB; 0 outside the picture.
        std::uint32_t pixel(int x, int y) const;
    };
    Picture lastPresented();
    std::uint64_t presentedCount();
    std::uint64_t lastPresentedTime();

private:
    class OffscreenDrawable;
    struct Entry {
        RenderTexture picture;
        bool busy = false;
    };

    void release(int index, std::uint64_t presentedTime, bool shown);
    Drawable::Size prepare(int index, int width, int height);
    // At the present of a drawable, in drawing order.
    void countPresent(int index);

    std::shared_ptr<GlDevice> device_;
    std::mutex mutex_;
    std::condition_variable freed_;
    std::vector<Entry> entries_;
    int width_;
    int height_;
    int lastPresented_ = -1;
    std::uint64_t presents_ = 0;
    std::uint64_t presentedCount_ = 0;
    std::uint64_t lastPresentedTime_ = 0;
};

} // namespace orvane::receiver::gl
