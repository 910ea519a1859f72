#pragma once

#include "RawRecord.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvane::reliability {

// A scripted sender on a plain socket: writes whatever bytes it is told to and watches how the
// receiver answers. Nothing of the system's own link code is used, so that nothing it does
// can be smoothed over by the code under test.
class HostilePeer {
public:
    // Connects to "HOST:PORT" (IPv4); check connected().
    explicit HostilePeer(const std::string& address);
    ~HostilePeer();
    HostilePeer(const HostilePeer&) = delete;
    HostilePeer& operator=(const HostilePeer&) = delete;

    bool connected() const { return fd_ >= 0; }
    // This end's address as the receiver names it, "127.0.0.1:PORT".
    const std::string& description() const { return description_; }

    // False once the receiver has stopped taking bytes (reset or closed).
    bool send(const void* data, std::size_t size);
    bool send(const RawRecord& record) { return send(record.bytes().data(), RawRecord::size); }
    // Pixels for a rectangle: size bytes of a recognisable pattern.
    bool sendPayload(std::size_t size);

    // The next whole record, or none when none came within the time or the receiver closed.
    std::optional<RawRecord> readRecord(std::chrono::milliseconds timeout);
    // Reads (and drops) records until one of this type arrives.
    std::optional<RawRecord> readRecordOfType(std::uint32_t type, std::chrono::milliseconds timeout);
    // True when the receiver closed (or reset) the connection within the time; whatever it sent
    // before that is dropped.
    bool closedByReceiver(std::chrono::milliseconds timeout);

    // Ends the sending direction as a sender that is done would (the receiver reads the end).
    void finishSending();
    // Ends the connection with a reset instead of an orderly close.
    void reset();

private:
    int fd_ = -1;
    std::string description_;
    std::vector<std::uint8_t> pending_; // bytes of a record not yet complete
};

} // namespace orvane::reliability
