#pragma once

#include "link/ByteStream.h"
#include "link/Messages.h"
#include "link/PixelRect.h"
#include "link/SharedSettings.h"
#include "measurement/FrameTimingRecorder.h"
#include "measurement/SenderStats.h"
#include "platform/Error.h"
#include "sender/CapturedFrame.h"
#include "sender/DirtyRegion.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace orvane::sender {

// The sending end of one connection, after the hello exchange. It keeps only the newest captured
// frame waiting, gathers the changes of all frames since the last update in a dirty region, and
// writes frame updates of just those areas (or the whole display when most of it changed) on its
// "Orvane.send" thread. Its "Orvane.ack" thread reads what the receiver sends back.
//
// Threads: submit from the capture side; sendSettings, requestTiming and stop from the session.
// onClose and onSettings run on the sender's own threads. onClose comes once both threads have
// ended, with the first cause of the failure: when one thread meets an error and the other then
// fails only because the connection went away ("Connection closed", a broken pipe), it is the
// first one's error that is reported, whichever thread got there first. They may call stop, sendSettings and
// requestTiming, but must not destroy the sender: its destructor joins those threads, so
// destroying it from one of them is a programming error and aborts. Hand the close over to
// another thread (the session's) and destroy the sender there.
class FrameSender {
public:
    using CloseHandler = std::function<void(const platform::Error&)>;
    using SettingsHandler = std::function<void(const link::SharedSettings&)>;

    static constexpr int tileSize = 32;
    // More than this share of dirty tiles sends the whole display as one rectangle.
    static constexpr int fullFramePercent = 85;
    static constexpr std::size_t maxInflight = 256;
    static constexpr std::size_t headerAreaRecords = 4096;

    // Compressed rows: large rectangles travel as bands of this many rows (cut at multiples of it
    // from the display's top), each compressed on its own by the pool.
    static constexpr int bandRows = 64;
    // A band is sent compressed when that takes at most half its raw bytes; otherwise raw, and its
    // row of bands is sent raw without trying for the next rawFrames frame updates (half a second
    // at 120 a second). Desktop content (text, UI) shrinks tens of times and passes at once; a
    // photo or video shrinks by a quarter at best, which at zstd's 300 MB/s a core on such content
    // costs more time than it saves on any link faster than about 1 Gbit/s, and then costs the
    // compressor's time only once every rawFrames frames. The output room is cut to the half, so a
    // failing attempt also stops early.
    static constexpr std::size_t compressedSixteenths = 8;
    static constexpr std::uint64_t rawFrames = 60;
    // Rectangles smaller than this go raw: their records would cost more than they save.
    static constexpr std::size_t smallestCompressed = 1024;
    // Frames with fewer raw bytes to compress than this are compressed on the send thread alone:
    // waking the pool would cost more than it shares (typing, small edits).
    static constexpr std::size_t parallelAbove = 256 * 1024;

    // The next frame is chosen only once fewer bytes than this wait unsent in the socket: the
    // frames between capture and the link then supersede one another here, where only the newest
    // is kept, instead of queueing in the kernel's buffers. About a quarter of a scrolled 1728-wide
    // band, 2 ms at 1 Gbit/s.
    static constexpr std::size_t unsentBeforeChoosing = 256 * 1024;

    // encodings: those negotiated in the hello exchange (link::Encodings bits; 0 is raw rows only).
    FrameSender(std::shared_ptr<link::ByteStream> stream, int width, int height,
                std::shared_ptr<measurement::SenderStats> stats, const link::SharedSettings& settings,
                CloseHandler onClose, SettingsHandler onSettings, std::uint32_t encodings = 0);
    // Stops and joins both threads.
    ~FrameSender();

    FrameSender(const FrameSender&) = delete;
    FrameSender& operator=(const FrameSender&) = delete;

    // Starts the send and the acknowledgement threads; once only.
    void start();
    // Takes a captured frame; returns at once. A frame not yet sent is replaced, its changes kept.
    void submit(CapturedFrame frame);
    void sendSettings(const link::SharedSettings& settings);
    void requestTiming(const link::TimingRequestMessage& request);
    // Ends the connection without reporting it through onClose, and joins the threads (unless
    // called from one of them, which then ends on its own).
    void stop();

    int width() const { return width_; }
    int height() const { return height_; }
    measurement::FrameTimingRecorder& timing() { return timing_; }

private:
    // Frames sent and not yet acknowledged, oldest first.
    class InflightFrames {
    public:
        void add(std::uint64_t id, std::uint64_t captureTime);
        // Settles this frame and every older one; its capture time when it was still in flight.
        std::optional<std::uint64_t> take(std::uint64_t frameID);

    private:
        struct Entry {
            std::uint64_t id;
            std::uint64_t captureTime;
        };
        std::mutex lock_;
        std::deque<Entry> frames_;
    };

    // Scratch areas that live as long as the send thread and only grow.
    struct SendScratch {
        std::vector<link::GatherBuffer> gather;
        std::vector<std::uint8_t> headers;
        std::vector<link::PixelRect> rects;
        // Compressed rows: the bands, where each one's output goes, and how long it came out.
        std::vector<link::PixelRect> bands;
        std::vector<std::size_t> outputOffsets;
        std::vector<std::size_t> outputLengths;
        std::vector<std::uint8_t> output;
    };
    class Compression;

    void sendLoop();
    // Writes one record with the lock released; false after a failed write (already reported).
    bool writeUnlocked(std::unique_lock<std::mutex>& lock, const link::Record& record);
    void readLoop();
    // Writes one frame update; false when the write failed (the sender then has failed).
    bool sendFrame(const CapturedFrame& frame, const std::vector<link::PixelRect>& rects,
                   SendScratch& scratch);
    // Cuts the rectangles into bands and compresses those worth it; fills the scratch's bands,
    // outputOffsets and outputLengths (0: raw).
    void compressBands(std::uint64_t frameID, const std::uint8_t* base, std::size_t bytesPerRow,
                       const std::vector<link::PixelRect>& rects, SendScratch& scratch);
    // Ends the connection (reported once both threads have ended, see loopEnded).
    void fail(const platform::Error& error);
    // Called by each thread as its last act: the last one reports the failure, if one is due.
    void loopEnded();
    bool onOwnThread() const;
    void joinThreads();

    const std::shared_ptr<link::ByteStream> stream_;
    const int width_;
    const int height_;
    const std::shared_ptr<measurement::SenderStats> stats_;
    const CloseHandler onClose_;
    const SettingsHandler onSettings_;
    const std::uint32_t encodings_;
    // The compressors and their threads, with compressed rows only; send thread only.
    std::unique_ptr<Compression> compression_;
    // Per row of bands: the first frame ID that tries compressing it again.
    std::vector<std::uint64_t> rawUntil_;

    std::mutex lock_;
    std::condition_variable condition_;
    std::optional<CapturedFrame> pending_;
    std::optional<link::SharedSettings> pendingSettings_;
    std::optional<link::TimingRequestMessage> pendingTimingRequest_;
    DirtyRegion dirty_;
    bool running_ = true;
    // The failure to report: the first cause, not what the closed stream then did to the other
    // thread. Reported once both threads have ended, so that the cause is known by then.
    std::optional<platform::Error> failure_;
    bool failureIsConsequence_ = false;
    bool reportDue_ = false;
    int liveLoops_ = 0;

    // Send thread only.
    std::uint64_t nextFrameID_ = 1;

    InflightFrames inflight_;
    measurement::FrameTimingRecorder timing_;

    // Taken by callers outside the sender's threads only, so joining under it cannot deadlock.
    std::mutex threadsLock_;
    bool started_ = false;
    std::thread sendThread_;
    std::thread ackThread_;
};

} // namespace orvane::sender
