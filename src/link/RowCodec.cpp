/*
 * Packs picture rows into one zstd frame and unpacks such a frame into a buffer of known size.
 * Each Compressor and Decompressor owns one zstd context from construction to destruction and
 * reuses it for every call, so an instance must not be used by two threads at once.
 */
#include "link/RowCodec.h"

#include <new>
#include <zstd.h>

namespace orvane::link {

std::uint64_t RowCodec::bound(std::uint64_t rawBytes) {
    // ZSTD_COMPRESSBOUND's formula, in 64 bits for any count.
    const std::uint64_t margin = rawBytes < (128u << 10) ? ((128u << 10) - rawBytes) >> 11 : 0;
    // For 65536 bytes this is 65536 + 256 + 32 = 65824. The margin shrinks to 0 at 128 KiB.
    return rawBytes + (rawBytes >> 8) + margin;
}

RowCodec::Compressor::Compressor()
    : context_(ZSTD_createCCtx()) {
    if (context_ == nullptr) {
        throw std::bad_alloc();
    }
}

RowCodec::Compressor::~Compressor() {
    ZSTD_freeCCtx(context_);
}

std::size_t RowCodec::Compressor::compress(const std::uint8_t* first, std::size_t rowBytes,
                                           std::size_t stride, std::size_t rows, std::uint8_t* out,
                                           std::size_t capacity) {
    // Also drops a frame left unfinished by a call that returned 0. It clears the parameters too,
    // so they are set again each time.
    ZSTD_CCtx_reset(context_, ZSTD_reset_session_and_parameters);
    ZSTD_CCtx_setParameter(context_, ZSTD_c_compressionLevel, level);
    ZSTD_CCtx_setParameter(context_, ZSTD_c_checksumFlag, 0);
    ZSTD_CCtx_setPledgedSrcSize(context_, static_cast<unsigned long long>(rowBytes * rows));
    ZSTD_outBuffer output{out, capacity, 0};
    // Row by row straight from the picture: no copy into a contiguous area first.
    for (std::size_t row = 0; row < rows; ++row) {
        ZSTD_inBuffer input{first + row * stride, rowBytes, 0};
        const bool last = row + 1 == rows;
        for (;;) {
            const std::size_t left =
                ZSTD_compressStream2(context_, &output, &input, last ? ZSTD_e_end : ZSTD_e_continue);
            if (ZSTD_isError(left)) {
                return 0;
            }
            // The last row is done only when the frame is fully flushed; earlier rows need only be
            // consumed, as zstd may hold their output back.
            if (last ? left == 0 : input.pos == input.size) {
                break;
            }
            if (output.pos == output.size) {
                return 0; // no room left: not worth it anyway
            }
        }
    }
    return output.pos;
}

RowCodec::Decompressor::Decompressor()
    : context_(ZSTD_createDCtx()) {
    if (context_ == nullptr) {
        throw std::bad_alloc();
    }
}

RowCodec::Decompressor::~Decompressor() {
    ZSTD_freeDCtx(context_);
}

bool RowCodec::Decompressor::decompress(const std::uint8_t* payload, std::size_t length, std::uint8_t* out,
                                        std::size_t outBytes) {
    const std::size_t produced = ZSTD_decompressDCtx(context_, out, outBytes, payload, length);
    // A frame that decodes to fewer bytes than expected is no zstd error, hence the comparison.
    return !ZSTD_isError(produced) && produced == outBytes;
}

} // namespace orvane::link
