/*
 * Checks that records go through a byte stream one at a time, with one read and one write for each
 * record. A scripted stream takes the place of the connection: it hands out a fixed byte string,
 * counts the reads and keeps each write split into the buffers it was given. When the string runs
 * out it throws the closed error, as happens when a peer hangs up.
 */
#include "link/RecordIO.h"
#include "link/TransportError.h"
#include "link/WireFormat.h"

#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

namespace orvane::link {
namespace {

// Serves reads from a fixed byte string and keeps each write's buffers as they were passed.
class ScriptedStream : public ByteStream {
public:
    explicit ScriptedStream(std::vector<std::uint8_t> input)
        : input_(std::move(input)) {}

    const std::string& peerDescription() const override { return peer_; }

    void read(void* into, std::ptrdiff_t count) override {
        ++reads;
        if (count <= 0) {
            return;
        }
        auto wanted = static_cast<std::size_t>(count);
        // What is left is handed over before the throw: with 1 byte left and 32 wanted, 1 byte is
        // copied and the position reaches the end.
        std::size_t available = std::min(wanted, input_.size() - position_);
        std::memcpy(into, input_.data() + position_, available);
        position_ += available;
        if (available < wanted) {
            throw TransportError::closed();
        }
    }

    void write(std::span<const GatherBuffer> buffers) override {
        std::vector<std::vector<std::uint8_t>> call;
        for (const GatherBuffer& b : buffers) {
            const auto* p = static_cast<const std::uint8_t*>(b.data);
            call.emplace_back(p, p + b.size);
        }
        writes.push_back(std::move(call));
    }

    void close() override {}

    int reads = 0;
    // Indexed by call, then buffer, then byte; the bytes are copies, so they outlast the caller's
    // buffers.
    std::vector<std::vector<std::vector<std::uint8_t>>> writes;

private:
    std::string peer_ = "?";
    std::vector<std::uint8_t> input_;
    std::size_t position_ = 0;
};

TEST(RecordIO, ReadsExactlyOneRecordPerCall) {
    Record first = WireFormat::encodeAck(1, 2);
    Record second = WireFormat::encodeHelloReply();
    std::vector<std::uint8_t> input(first.begin(), first.end());
    input.insert(input.end(), second.begin(), second.end());
    input.push_back(0x77); // a stray byte that must stay unread
    ScriptedStream stream(input);

    EXPECT_EQ(RecordIO::read(stream), first);
    EXPECT_EQ(RecordIO::read(stream), second);
    // Two reads for two records: fetching a record in parts would count more.
    EXPECT_EQ(stream.reads, 2);
    try {
        RecordIO::read(stream);
        FAIL() << "a one-byte tail was read as a record";
    } catch (const TransportError& error) {
        EXPECT_EQ(std::string(error.what()), "Connection closed");
    }
}

TEST(RecordIO, WritesOneRecordAsOneCall) {
    ScriptedStream stream({});
    Record record = WireFormat::encodeSettings({true, false, true, 20});
    RecordIO::write(stream, record);
    ASSERT_EQ(stream.writes.size(), 1u);
    ASSERT_EQ(stream.writes[0].size(), 1u);
    EXPECT_EQ(stream.writes[0][0], std::vector<std::uint8_t>(record.begin(), record.end()));
}

} // namespace
} // namespace orvane::link
