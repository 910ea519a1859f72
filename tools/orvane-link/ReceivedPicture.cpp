/*
 * Collects the rectangles of received frames into one full-size image and writes it as a PNG on
 * request. configure() has to set the size first, since until then the picture is 0 x 0 and no
 * rectangle fits. Frames may be applied by one thread while another writes the file: a mutex
 * guards the size, the pixels and the received flag, and is released before the slow encoding
 * starts.
 */
#include "ReceivedPicture.h"

#include "platform/Error.h"

#include <QImage>
#include <QString>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace orvane::tools {

void ReceivedPicture::configure(int width, int height) {
    std::lock_guard lock(mutex_);
    if (width == width_ && height == height_) {
        return;
    }
    // Negative sizes become 0, which gives an empty buffer. 1920 x 1080 needs 1920 * 1080 * 4 =
    // 8,294,400 bytes.
    width_ = std::max(width, 0);
    height_ = std::max(height, 0);
    pixels_.assign(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_) * 4, 0);
    // The new picture counts as empty until a rectangle lands in it, so a blank one is not written
    // to a file.
    received_ = false;
}

void ReceivedPicture::apply(const receiver::ReceivedFrame& frame) {
    if (!frame.slot) {
        return;
    }
    std::lock_guard lock(mutex_);
    const std::size_t stride = static_cast<std::size_t>(width_) * 4;
    for (const receiver::ReceivedRect& r : frame.rects) {
        // The receiver checked every rectangle against the display and the slot; this only keeps
        // a picture of another size from being written past.
        if (r.x < 0 || r.y < 0 || r.width <= 0 || r.height <= 0 || r.x + r.width > width_ ||
            r.y + r.height > height_ || r.offset < 0 ||
            static_cast<std::size_t>(r.offset) +
                    static_cast<std::size_t>(r.width) * static_cast<std::size_t>(r.height) * 4 >
                frame.slot->capacity()) {
            continue;
        }
        // Rows lie packed in the slot but a full stride apart in the picture. In a picture 100
        // wide (stride 400), a rectangle 5 wide at x 10, y 2 starts at byte 2 * 400 + 10 * 4 = 840
        // and copies 20 bytes per row.
        const std::size_t rowBytes = static_cast<std::size_t>(r.width) * 4;
        const std::uint8_t* from = frame.slot->contents() + r.offset;
        std::uint8_t* to =
            pixels_.data() + static_cast<std::size_t>(r.y) * stride + static_cast<std::size_t>(r.x) * 4;
        for (std::int64_t row = 0; row < r.height; ++row) {
            std::memcpy(to, from, rowBytes);
            from += rowBytes;
            to += stride;
        }
        // Set per copied rectangle: a frame with no rectangles, or with none that fit, leaves the
        // picture empty.
        received_ = true;
    }
}

bool ReceivedPicture::empty() const {
    std::lock_guard lock(mutex_);
    return !received_;
}

bool ReceivedPicture::writePng(const std::string& path) const {
    QImage image;
    {
        std::lock_guard lock(mutex_);
        if (!received_) {
            return false;
        }
        // B, G, R, X in memory is Qt's 32-bit RGB; the copy leaves the lock free while encoding.
        image = QImage(pixels_.data(), width_, height_, width_ * 4, QImage::Format_RGB32).copy();
    }
    // In the same directory as the target, so that the rename stays within one file system and
    // replaces an older picture in a single step.
    const std::string temporary = path + ".partial";
    if (!image.save(QString::fromStdString(temporary), "PNG")) {
        std::remove(temporary.c_str());
        throw platform::Error("Could not write the picture to " + path);
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        throw platform::Error("Could not write the picture to " + path + ": " + std::strerror(errno));
    }
    return true;
}

} // namespace orvane::tools
