/*
 * Receives a virtual monitor's pictures from a PipeWire node and hands them on without copying the
 * pixels here. The constructor offers one format; once it is agreed, buffer and metadata needs are
 * announced, and each buffer that arrives is mapped and recorded in a slot. Dequeued buffers are
 * either queued back at once or wrapped in a frame whose buffer comes back later through the
 * return event. Slots, serials and flags are shared by the callbacks without a lock, which relies
 * on everything running on the loop's thread.
 */
#include "sender/mutter/MonitorStream.h"

#include "platform/Error.h"
#include "platform/Log.h"
#include "sender/mutter/MutterLoop.h"
#include "sender/pipewire/MappedMemory.h"
#include "sender/pipewire/StreamBuffer.h"
#include "sender/pipewire/VideoDamage.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/utils/result.h>

namespace orvane::sender::mutter {

namespace {

// Enough for the capture's queue of held frames, the frame kept for comparison and mutter's own.
constexpr int wantedBuffers = 8;
// The most damage rectangles asked for per frame; the scratch vector is reserved to the same
// number.
constexpr int damageRegions = 16;

} // namespace

// PipeWire keeps pointers to the hook and the event table while the listener is registered, so
// both need a fixed address for that long. Holding them behind a pointer also keeps their types
// out of the header.
struct MonitorStream::Listener {
    spa_hook hook{};
    pw_stream_events events{};
};

// Plain static functions, as PipeWire's C tables require; `data` is the MonitorStream given at
// registration. Being nested in the class lets them reach its private members.
struct MonitorStream::Callbacks {
    static void stateChanged(void* data, pw_stream_state, pw_stream_state state, const char* error) {
        auto* self = static_cast<MonitorStream*>(data);
        if (state == PW_STREAM_STATE_STREAMING) {
            self->streaming_ = true;
        } else if (state == PW_STREAM_STATE_ERROR) {
            self->end(std::string("PipeWire ended the virtual monitor's stream: ") +
                      (error ? error : "error"));
        } else if (state == PW_STREAM_STATE_UNCONNECTED && (self->streaming_ || self->negotiated_)) {
            // An unconnected state counts as an end only once the stream was streaming or had a
            // format, because a stream also starts out unconnected. This is the one end reported
            // as `removed`.
            self->end("mutter's stream of the virtual monitor went away", true);
        }
    }

    static void paramChanged(void* data, std::uint32_t id, const spa_pod* param) {
        auto* self = static_cast<MonitorStream*>(data);
        // A null param means the format was cleared. The last agreed size and the negotiated flag
        // then stay as they were.
        if (id != SPA_PARAM_Format || !param) {
            return;
        }
        spa_video_info_raw info{};
        if (spa_format_video_raw_parse(param, &info) < 0 || info.format != SPA_VIDEO_FORMAT_BGRx) {
            self->end("mutter offered the virtual monitor in a format other than BGRx");
            return;
        }
        self->formatWidth_ = static_cast<int>(info.size.width);
        self->formatHeight_ = static_cast<int>(info.size.height);
        self->negotiated_ = true;
        // A different size is logged but accepted: deliver() works with the agreed size, not the
        // requested one.
        if (self->formatWidth_ != self->width_ || self->formatHeight_ != self->height_) {
            platform::Log::error(platform::LogCategory::capture,
                                 "mutter sends the virtual monitor at " + std::to_string(self->formatWidth_) +
                                     "×" + std::to_string(self->formatHeight_) + " instead of " +
                                     std::to_string(self->width_) + "×" + std::to_string(self->height_));
        }
        std::uint8_t storage[1024];
        spa_pod_builder b = SPA_POD_BUILDER_INIT(storage, sizeof storage);
        const spa_pod* params[3];
        // Asks for 8 buffers but accepts 2 to 16. A single block is why the rest of the code looks
        // only at datas[0], and MemFd is the one memory type addBuffer maps.
        params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
            SPA_POD_CHOICE_RANGE_Int(wantedBuffers, 2, 16), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1),
            SPA_PARAM_BUFFERS_dataType, SPA_POD_CHOICE_FLAGS_Int(1 << SPA_DATA_MemFd)));
        // The header carries the time stamp and the corrupted flag that deliver() reads.
        params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
            SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header))));
        // Prefers room for 16 regions and settles for as little as one.
        params[2] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
            SPA_POD_Id(SPA_META_VideoDamage), SPA_PARAM_META_size,
            SPA_POD_CHOICE_RANGE_Int(sizeof(spa_meta_region) * damageRegions, sizeof(spa_meta_region),
                                     sizeof(spa_meta_region) * damageRegions)));
        pw_stream_update_params(self->stream_, params, 3);
    }

    static void addBuffer(void* data, pw_buffer* buffer) {
        auto* self = static_cast<MonitorStream*>(data);
        // Each buffer gets a fresh serial, because a later buffer may have the same address as one
        // already removed.
        Slot slot{buffer, self->nextSerial_++, nullptr};
        const spa_data& d = buffer->buffer->datas[0];
        if (buffer->buffer->n_datas > 0 && d.type == SPA_DATA_MemFd && d.fd >= 0 && d.maxsize > 0) {
            try {
                slot.memory =
                    std::make_shared<pipewire::MappedMemory>(static_cast<int>(d.fd), d.mapoffset, d.maxsize);
            } catch (const platform::Error& error) {
                // The exception must not travel through PipeWire's C code. The slot is still
                // recorded, without memory, and deliver() gives each of its frames straight back.
                platform::Log::error(platform::LogCategory::capture, error.what());
            }
        }
        self->slots_.push_back(std::move(slot));
    }

    // Once the slot is gone, a frame still held elsewhere can come back harmlessly:
    // buffersReturned finds no match and does not queue the dead buffer.
    static void removeBuffer(void* data, pw_buffer* buffer) {
        auto* self = static_cast<MonitorStream*>(data);
        auto& slots = self->slots_;
        slots.erase(
            std::remove_if(slots.begin(), slots.end(), [&](const Slot& s) { return s.buffer == buffer; }),
            slots.end());
    }

    static void process(void* data) {
        auto* self = static_cast<MonitorStream*>(data);
        // Empties the queue, since several buffers may be waiting for one call.
        while (pw_buffer* buffer = pw_stream_dequeue_buffer(self->stream_)) {
            self->deliver(buffer);
        }
    }

    static void buffersReturned(void* data, std::uint64_t) {
        auto* self = static_cast<MonitorStream*>(data);
        self->returns_->take(self->returned_);
        for (const auto& r : self->returned_) {
            const Slot* slot = self->slotOf(r.buffer);
            // Both address and serial have to match. If a buffer with serial 3 was removed and its
            // address reused under serial 9, the late return of 3 must not queue the new buffer,
            // which may be in use.
            if (slot && slot->serial == r.serial) {
                pw_stream_queue_buffer(self->stream_, r.buffer);
            }
        }
        self->returned_.clear();
    }
};

// The destructor does not run when a constructor throws, so each failure path below releases by
// hand what was made up to that point.
MonitorStream::MonitorStream(MutterLoop& loop, std::uint32_t node, int width, int height,
                             int maximumFramerate, FrameHandler onFrame, EndHandler onEnd)
    : loop_(loop)
    , onFrame_(std::move(onFrame))
    , onEnd_(std::move(onEnd))
    , width_(width)
    , height_(height) {
    returned_.reserve(32);
    damage_.reserve(damageRegions);
    pw_core* core = loop_.core();
    returnEvent_ = pw_loop_add_event(loop_.loop(), &Callbacks::buffersReturned, this);
    if (!returnEvent_) {
        throw platform::Error("Cannot watch for returned frame buffers");
    }
    // Shared with each StreamBuffer that deliver() makes, since frames may be held by others.
    returns_ = std::make_shared<pipewire::BufferReturns>(loop_.loop(), returnEvent_);
    pw_properties* properties = pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY,
                                                  "Capture", PW_KEY_MEDIA_ROLE, "Screen", nullptr);
    stream_ = pw_stream_new(core, "Orvane virtual display", properties);
    if (!stream_) {
        // Saved first, because the cleanup calls may overwrite errno.
        const int error = errno;
        returns_->close();
        pw_loop_destroy_source(loop_.loop(), returnEvent_);
        throw platform::Error(std::string("PipeWire refused a stream: ") + std::strerror(error));
    }
    listener_ = std::make_unique<Listener>();
    listener_->events.version = PW_VERSION_STREAM_EVENTS;
    listener_->events.state_changed = &Callbacks::stateChanged;
    listener_->events.param_changed = &Callbacks::paramChanged;
    listener_->events.add_buffer = &Callbacks::addBuffer;
    listener_->events.remove_buffer = &Callbacks::removeBuffer;
    listener_->events.process = &Callbacks::process;
    // Registered before connecting, so that no state or format event is missed.
    pw_stream_add_listener(stream_, &listener_->hook, &listener_->events, this);

    // The offer decides the monitor: one size and one maximum rate (a range would settle at 60).
    std::uint8_t storage[1024];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(storage, sizeof storage);
    const spa_rectangle size{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
    // A rate of 0/1 stands for a variable frame rate; the limit is given separately by the
    // maximum, which is raised to 1 for zero or negative input.
    const spa_fraction variable{0, 1};
    const spa_fraction maximum{static_cast<std::uint32_t>(std::max(1, maximumFramerate)), 1};
    const spa_pod* format = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
        SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
        SPA_FORMAT_VIDEO_format, SPA_POD_Id(SPA_VIDEO_FORMAT_BGRx), SPA_FORMAT_VIDEO_size,
        SPA_POD_Rectangle(&size), SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&variable),
        SPA_FORMAT_VIDEO_maxFramerate, SPA_POD_Fraction(&maximum)));
    // The node id is the target: matching by target.object would compare it with the serial.
    if (const int r = pw_stream_connect(
            stream_, PW_DIRECTION_INPUT, node,
            static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_DONT_RECONNECT), &format,
            1);
        r < 0) {
        // Removed before the stream is destroyed, so that no callback reaches this half-built
        // object or its end handler.
        spa_hook_remove(&listener_->hook);
        pw_stream_destroy(stream_);
        returns_->close();
        pw_loop_destroy_source(loop_.loop(), returnEvent_);
        throw platform::Error(std::string("Cannot connect to the virtual monitor's stream: ") +
                              spa_strerror(r));
    }
}

MonitorStream::~MonitorStream() {
    // Destroying the stream reports its own end; that is not mutter ending the monitor.
    spa_hook_remove(&listener_->hook);
    // Closed while the event source still exists, because `returns_` was given that source and
    // frames may hold on to `returns_` longer than this object lives.
    returns_->close();
    pw_stream_destroy(stream_);
    pw_loop_destroy_source(loop_.loop(), returnEvent_);
}

// The flag is set before the handler runs, so onEnd_ is called at most once, even if the handler
// causes another end.
void MonitorStream::end(const std::string& reason, bool removed) {
    if (ended_) {
        return;
    }
    ended_ = true;
    if (onEnd_) {
        onEnd_(reason, removed);
    }
}

// The pointer leads into a vector and is valid only until a buffer is added or removed.
MonitorStream::Slot* MonitorStream::slotOf(pw_buffer* buffer) {
    for (auto& slot : slots_) {
        if (slot.buffer == buffer) {
            return &slot;
        }
    }
    return nullptr;
}

// Takes charge of a dequeued buffer: each early exit queues it back, as otherwise the stream would
// run out of buffers.
void MonitorStream::deliver(pw_buffer* buffer) {
    const Slot* slot = slotOf(buffer);
    spa_buffer* b = buffer->buffer;
    const auto* header = static_cast<const spa_meta_header*>(
        spa_buffer_find_meta_data(b, SPA_META_Header, sizeof(spa_meta_header)));
    const spa_chunk* chunk = b->n_datas > 0 ? b->datas[0].chunk : nullptr;
    // A chunk of size 0 carries only a cursor update; corrupted frames carry nothing usable.
    if (!slot || !slot->memory || !chunk || chunk->size == 0 || (chunk->flags & SPA_CHUNK_FLAG_CORRUPTED) ||
        (header && (header->flags & SPA_META_HEADER_FLAG_CORRUPTED)) || !negotiated_ || !onFrame_) {
        pw_stream_queue_buffer(stream_, buffer);
        return;
    }
    const std::uint64_t rowBytes = static_cast<std::uint64_t>(formatWidth_) * 4;
    // A stride of zero or less is taken as tightly packed rows, 4 bytes per BGRx pixel: 7680 for a
    // width of 1920.
    const std::uint64_t stride = chunk->stride > 0 ? static_cast<std::uint64_t>(chunk->stride) : rowBytes;
    const std::uint64_t offset = chunk->offset;
    // The last row needs only its pixels, not a full stride. For 1920×1080 with stride 7936 and
    // offset 0 that is 7936 · 1079 + 7680 = 8570624 bytes, which must fit in the mapping. The
    // dimensions are tested first, so formatHeight_ - 1 is not negative when used.
    if (formatWidth_ <= 0 || formatHeight_ <= 0 || stride < rowBytes ||
        offset + stride * static_cast<std::uint64_t>(formatHeight_ - 1) + rowBytes > slot->memory->size()) {
        pw_stream_queue_buffer(stream_, buffer);
        return;
    }
    Frame frame;
    if (const spa_meta* damage = spa_buffer_find_meta(b, SPA_META_VideoDamage)) {
        // Reads into the reused member and then copies it into the frame. When the read yields
        // nothing, `damage` stays unset, which differs from an empty list.
        if (pipewire::VideoDamage::read(static_cast<const spa_meta_region*>(damage->data),
                                        damage->size / sizeof(spa_meta_region), damage_)) {
            frame.damage = damage_;
        }
    }
    // Zero and negative stamps leave presentationTime at 0, its value for no time stamp; a
    // negative one would turn into a huge number in the cast.
    if (header && header->pts > 0) {
        frame.presentationTime = static_cast<std::uint64_t>(header->pts);
    }
    // The buffer is not queued here. Its address and serial travel with the frame and are what
    // buffersReturned later checks against the slots.
    frame.buffer = std::make_shared<pipewire::StreamBuffer>(
        slot->memory, static_cast<std::size_t>(offset), formatWidth_, formatHeight_,
        static_cast<std::size_t>(stride), returns_, buffer, slot->serial);
    onFrame_(std::move(frame));
}

} // namespace orvane::sender::mutter
