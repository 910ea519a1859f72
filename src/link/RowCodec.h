#pragma once

#include <cstddef>
#include <cstdint>

typedef struct ZSTD_CCtx_s ZSTD_CCtx;
typedef struct ZSTD_DCtx_s ZSTD_DCtx;

namespace orvane::link {

// The codec of compressed rows (update rectangles of format 1): the rectangle's rows, top row
// first and width × 4 bytes each, as one zstd frame at level 1. Chosen by measurement on desktop
// content (text, terminals, photos) against LZ4 and zstd's faster levels, each with and without a
// per-row pixel delta: level 1 packs text twice as tightly as LZ4 at about two thirds of its speed,
// and the delta made every codec both slower and larger.
class RowCodec {
public:
    static constexpr int level = 1;

    // The most a compressed payload of rawBytes can need: the codec's worst case.
    static std::uint64_t bound(std::uint64_t rawBytes);

    // One per thread: keeps its state between calls.
    class Compressor {
    public:
        Compressor();
        ~Compressor();
        Compressor(const Compressor&) = delete;
        Compressor& operator=(const Compressor&) = delete;

        // Compresses `rows` rows of rowBytes each, the first at `first` and each `stride` bytes
        // after the one before, into out. Returns the compressed length, or 0 when it does not fit
        // into capacity bytes (or the codec fails).
        std::size_t compress(const std::uint8_t* first, std::size_t rowBytes, std::size_t stride,
                             std::size_t rows, std::uint8_t* out, std::size_t capacity);

    private:
        ZSTD_CCtx* context_;
    };

    class Decompressor {
    public:
        Decompressor();
        ~Decompressor();
        Decompressor(const Decompressor&) = delete;
        Decompressor& operator=(const Decompressor&) = delete;

        // True when the payload decodes to exactly outBytes bytes at out; nothing beyond them is
        // written whatever the payload says.
        bool decompress(const std::uint8_t* payload, std::size_t length, std::uint8_t* out,
                        std::size_t outBytes);

    private:
        ZSTD_DCtx* context_;
    };
};

} // namespace orvane::link
