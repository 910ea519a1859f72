#pragma once

#include "sender/CapturedFrame.h"
#include "sender/pipewire/BufferReturns.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct pw_stream;
struct pw_buffer;
struct spa_pod;
struct spa_source;

namespace orvane::sender::pipewire {
class MappedMemory;
class StreamBuffer;
} // namespace orvane::sender::pipewire

namespace orvane::sender::mutter {

class MutterLoop;

// The PipeWire consumer of one virtual monitor's node. The format it offers decides the
// monitor: a fixed size, a fixed maximum frame rate, BGRx; buffers in shared memory with Header
// metadata, and VideoDamage metadata where mutter has it. While this stream is connected the
// monitor exists. Frames without a picture (chunk size 0) and corrupted ones are given back at
// once. Everything runs on the loop's thread, creation and destruction included.
class MonitorStream {
public:
    struct Frame {
        std::shared_ptr<pipewire::StreamBuffer> buffer;
        // The damage mutter reported; none when it reports none.
        std::optional<std::vector<DirtyRect>> damage;
        // mutter's time stamp of the frame (the monotonic clock), 0 when there is none.
        std::uint64_t presentationTime = 0;
    };
    using FrameHandler = std::function<void(Frame)>;
    // `removed`: mutter took the stream away in good order (its session was closed, say), rather
    // than PipeWire failing.
    using EndHandler = std::function<void(const std::string& reason, bool removed)>;

    // Throws platform::Error when PipeWire refuses the stream.
    MonitorStream(MutterLoop& loop, std::uint32_t node, int width, int height, int maximumFramerate,
                  FrameHandler onFrame, EndHandler onEnd);
    ~MonitorStream();
    MonitorStream(const MonitorStream&) = delete;
    MonitorStream& operator=(const MonitorStream&) = delete;

    // Whether a format has been agreed on, and its size.
    bool negotiated() const { return negotiated_; }
    int width() const { return formatWidth_; }
    int height() const { return formatHeight_; }
    bool ended() const { return ended_; }

private:
    struct Slot {
        pw_buffer* buffer = nullptr;
        std::uint64_t serial = 0;
        std::shared_ptr<const pipewire::MappedMemory> memory;
    };
    // PipeWire's callbacks, which reach the members below.
    struct Callbacks;
    struct Listener;

    void end(const std::string& reason, bool removed = false);
    void deliver(pw_buffer* buffer);
    Slot* slotOf(pw_buffer* buffer);

    MutterLoop& loop_;
    FrameHandler onFrame_;
    EndHandler onEnd_;
    const int width_;
    const int height_;
    int formatWidth_ = 0;
    int formatHeight_ = 0;
    bool negotiated_ = false;
    bool streaming_ = false;
    bool ended_ = false;
    std::uint64_t nextSerial_ = 1;
    std::vector<Slot> slots_;
    std::vector<DirtyRect> damage_;
    std::vector<pipewire::BufferReturns::Returned> returned_;
    spa_source* returnEvent_ = nullptr;
    std::shared_ptr<pipewire::BufferReturns> returns_;
    std::unique_ptr<Listener> listener_;
    pw_stream* stream_ = nullptr;
};

} // namespace orvane::sender::mutter
