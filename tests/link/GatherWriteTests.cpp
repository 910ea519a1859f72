#include "link/GatherWrite.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <new>
#include <string>
#include <vector>

// Counts heap allocations made on a thread while it asks to, so that a test can prove a path allocates
// nothing.
namespace {
// Per thread, so allocations on other threads do not disturb a count.
thread_local bool countingAllocations = false;
thread_local int allocations = 0;
} // namespace

void* operator new(std::size_t size) {
    if (countingAllocations) {
        ++allocations;
    }
    // malloc may return null for size 0, but operator new has to return a non-null pointer, so it
    // asks for at least one byte.
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}

// The replacement pair is malloc and free; the compiler cannot see that new and delete here match.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void* p) noexcept {
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

namespace orvane::link {
namespace {

// Buffers with distinct contents, not adjacent in memory, so that a wrong resume point shows in the bytes.
class Buffers {
public:
    // Sizes 3 and 1 need 18 bytes with their gaps: the first buffer starts at offset 8, the second
    // at 0.
    explicit Buffers(const std::vector<std::size_t>& sizes) {
        std::size_t total = 0;
        for (std::size_t size : sizes) {
            total += size + 7; // a gap after each buffer
        }
        // Sized once before any pointer is taken; a later resize could move the storage and leave
        // the list dangling.
        storage_.resize(total);
        std::size_t at = total;
        std::size_t wireOffset = 0;
        // Laid out back to front, so that buffer order differs from memory order.
        for (std::size_t size : sizes) {
            at -= size + 7;
            for (std::size_t i = 0; i < size; ++i) {
                // The value follows from the byte's place in the output. Since 251 is prime, it
                // repeats only after 251 bytes, so a small shift, loss or repeat changes the
                // result.
                storage_[at + i] = static_cast<char>((wireOffset + i) * 131 % 251);
            }
            list.push_back({storage_.data() + at, size});
            expected.append(storage_.data() + at, size);
            wireOffset += size;
        }
    }

    std::vector<GatherBuffer> list;
    std::string expected;

private:
    std::vector<char> storage_;
};

// A scripted gather-write call: takes at most the next scripted count of bytes (or fails with it, when
// negative).
struct ScriptedSend {
    // Passed with std::ref in the tests, so that the recorded calls land in the test's own object
    // and not in a copy.
    struct Call {
        int vectors;
        const void* firstBase;
        std::size_t firstLength;
    };

    std::vector<long> script; // per call: bytes to take (large = all), or -errno
    std::vector<Call> calls;
    std::string wire;

    ssize_t operator()(const iovec* vectors, int count) {
        std::size_t index = calls.size();
        // Reads the first vector without a check, so a call must bring at least one. Its base and
        // length are enough to show where a write resumed.
        calls.push_back({count, vectors[0].iov_base, vectors[0].iov_len});
        // Past the end of the script a call takes up to 2^40 bytes, which here means everything
        // offered.
        long allowed = index < script.size() ? script[index] : (1L << 40);
        if (allowed < 0) {
            errno = static_cast<int>(-allowed);
            return -1;
        }
        std::size_t taken = 0;
        // Stops inside a vector once the allowance is used: 103 bytes over buffers of 10 take ten
        // whole ones and 3 bytes of the next.
        for (int i = 0; i < count && taken < static_cast<std::size_t>(allowed); ++i) {
            std::size_t n = std::min(vectors[i].iov_len, static_cast<std::size_t>(allowed) - taken);
            wire.append(static_cast<const char*>(vectors[i].iov_base), n);
            taken += n;
        }
        return static_cast<ssize_t>(taken);
    }
};

std::vector<std::size_t> sizes(std::size_t count, std::size_t each) {
    return std::vector<std::size_t>(count, each);
}

TEST(GatherWrite, ThreeThousandBuffersGoOutInChunksOf1024) {
    Buffers buffers(sizes(3000, 3));
    ScriptedSend send;
    EXPECT_EQ(GatherWrite::writeAll(buffers.list, std::ref(send)), 0);
    ASSERT_EQ(send.calls.size(), 3u);
    EXPECT_EQ(send.calls[0].vectors, 1024);
    EXPECT_EQ(send.calls[1].vectors, 1024);
    // 3000 minus two full chunks of 1024 leaves 952.
    EXPECT_EQ(send.calls[2].vectors, 952);
    EXPECT_EQ(send.calls[1].firstBase, buffers.list[1024].data);
    EXPECT_EQ(send.calls[2].firstBase, buffers.list[2048].data);
    EXPECT_EQ(send.wire, buffers.expected);
}

TEST(GatherWrite, PartialWriteResumesInsideThePartlyWrittenBuffer) {
    Buffers buffers(sizes(3000, 10));
    ScriptedSend send;
    send.script = {103}; // ten whole buffers and 3 bytes of the eleventh
    EXPECT_EQ(GatherWrite::writeAll(buffers.list, std::ref(send)), 0);
    ASSERT_EQ(send.calls.size(), 4u);
    EXPECT_EQ(send.calls[0].vectors, 1024);
    // The first chunk is finished before the next begins: 1024 less the ten written buffers is
    // 1014, with no refill from later buffers.
    EXPECT_EQ(send.calls[1].vectors, 1014);
    EXPECT_EQ(send.calls[1].firstBase, static_cast<const char*>(buffers.list[10].data) + 3);
    EXPECT_EQ(send.calls[1].firstLength, 7u);
    EXPECT_EQ(send.calls[2].vectors, 1024);
    EXPECT_EQ(send.calls[3].vectors, 952);
    EXPECT_EQ(send.wire, buffers.expected);
}

TEST(GatherWrite, ChunkEndingExactlyOnABufferStartsTheNextChunk) {
    Buffers buffers(sizes(1030, 4));
    ScriptedSend send;
    // The first call takes 4094 of the chunk's 4096 bytes and the second takes 1, so a third call
    // is needed for the last byte before the remaining 6 buffers go out.
    send.script = {1024 * 4 - 2, 1}; // the chunk's last buffer written in two more pieces
    EXPECT_EQ(GatherWrite::writeAll(buffers.list, std::ref(send)), 0);
    ASSERT_EQ(send.calls.size(), 4u);
    EXPECT_EQ(send.calls[1].vectors, 1);
    EXPECT_EQ(send.calls[1].firstLength, 2u);
    EXPECT_EQ(send.calls[2].vectors, 1);
    EXPECT_EQ(send.calls[2].firstLength, 1u);
    EXPECT_EQ(send.calls[3].vectors, 6);
    EXPECT_EQ(send.calls[3].firstBase, buffers.list[1024].data);
    EXPECT_EQ(send.wire, buffers.expected);
}

struct ScriptCase {
    const char* name;
    std::vector<std::size_t> sizes;
    std::vector<long> script;
    int expectedResult;
    // Counts every call to send, including interrupted and failed ones.
    std::size_t expectedCalls;
};

class GatherWriteScript : public ::testing::TestWithParam<ScriptCase> {};

TEST_P(GatherWriteScript, DeliversEveryByteInOrderOrReportsTheError) {
    const ScriptCase& c = GetParam();
    Buffers buffers(c.sizes);
    ScriptedSend send;
    send.script = c.script;
    EXPECT_EQ(GatherWrite::writeAll(buffers.list, std::ref(send)), c.expectedResult);
    EXPECT_EQ(send.calls.size(), c.expectedCalls);
    if (c.expectedResult == 0) {
        EXPECT_EQ(send.wire, buffers.expected);
    } else {
        // After an error, what went out must still be an unbroken beginning of the expected bytes.
        EXPECT_EQ(send.wire, buffers.expected.substr(0, send.wire.size()));
    }
}

// Interrupted calls are retried: EINTR, 3 bytes, EINTR twice, then the other 13 bytes make five
// calls. In the last case the second call may take 600 but is offered only the 524 buffers left in
// its chunk, so the third takes the final 76.
INSTANTIATE_TEST_SUITE_P(
    Scripts, GatherWriteScript,
    ::testing::Values(
        ScriptCase{"empty", {}, {}, 0, 0}, ScriptCase{"onlyEmptyBuffers", {0, 0, 0}, {}, 0, 0},
        ScriptCase{"oneByteAtATime", {3, 1, 4}, {1, 1, 1, 1, 1, 1, 1, 1}, 0, 8},
        ScriptCase{"emptyBuffersBetween", {0, 5, 0, 0, 5, 0}, {5}, 0, 2},
        ScriptCase{"interruptedThenResumed", {8, 8}, {-EINTR, 3, -EINTR, -EINTR}, 0, 5},
        ScriptCase{"errorAfterPartialWrite", {8, 8}, {9, -EPIPE}, EPIPE, 2},
        ScriptCase{"errorAtOnce", {8}, {-ECONNRESET}, ECONNRESET, 1},
        ScriptCase{"nothingTakenCountsAsBrokenPipe", {8}, {0}, EPIPE, 1},
        ScriptCase{"errorInSecondChunk", std::vector<std::size_t>(2000, 2), {2048, -ETIMEDOUT}, ETIMEDOUT, 2},
        ScriptCase{"partialAcrossChunkBoundary", std::vector<std::size_t>(1100, 1), {500, 600, 100}, 0, 3}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GatherWrite, ShortListsAllocateNothingLongListsAllocateOnce) {
    struct Case {
        std::size_t buffers;
        int allocations;
    };
    // The pairs 64 and 65 mark the boundary: up to 64 buffers need no heap memory, and longer
    // lists need one allocation whatever their length.
    for (const Case& c : {Case{1, 0}, Case{64, 0}, Case{65, 1}, Case{3000, 1}}) {
        Buffers buffers(sizes(c.buffers, 2));
        std::size_t bytes = 0;
        // A plain counting function is used because ScriptedSend's own vector and string would
        // allocate and spoil the count.
        auto send = [&bytes](const iovec* vectors, int count) {
            std::size_t n = 0;
            for (int i = 0; i < count; ++i) {
                n += vectors[i].iov_len;
            }
            bytes += n;
            return static_cast<ssize_t>(n);
        };
        allocations = 0;
        // Counting covers writeAll alone; the buffers are built before it and the checks, which
        // may allocate, come after it.
        countingAllocations = true;
        int result = GatherWrite::writeAll(buffers.list, send);
        countingAllocations = false;
        EXPECT_EQ(result, 0);
        EXPECT_EQ(bytes, buffers.expected.size());
        EXPECT_EQ(allocations, c.allocations) << c.buffers << " buffers";
    }
}

} // namespace
} // namespace orvane::link
