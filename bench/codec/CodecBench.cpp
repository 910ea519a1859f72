// The measurement behind the choice of the compressed rows' codec: LZ4 and zstd's fast levels,
// each with and without a per-row pixel delta (each byte minus the same byte of the pixel to its
// left), on pictures given as raw BGRA files, cut into bands of 64 rows as the frame sender cuts
// them. Prints the ratio and the MB/s of one core compressing and decompressing; every band is
// checked to come back exactly. Not a test.
//
// Make pictures with ImageMagick, for instance a terminal page in DejaVu Sans Mono:
//   convert -size 1728x1117 xc:'#1e1e2e' -font DejaVu-Sans-Mono -pointsize 14 -fill '#c0caf5'
//       -annotate +10+16 "$(cat some.txt)" -depth 8 BGRA:term.bgra      (one line)
// Run: build/release/bench/codec/bench_codec WIDTH HEIGHT FILE.bgra...

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <lz4.h>
#include <vector>
#include <zstd.h>

namespace {

using Clock = std::chrono::steady_clock;

void delta(const std::uint8_t* in, std::uint8_t* out, std::size_t rowBytes, std::size_t rows) {
    for (std::size_t r = 0; r < rows; ++r) {
        const std::uint8_t* s = in + r * rowBytes;
        std::uint8_t* d = out + r * rowBytes;
        std::memcpy(d, s, 4);
        for (std::size_t i = 4; i < rowBytes; ++i) {
            d[i] = static_cast<std::uint8_t>(s[i] - s[i - 4]);
        }
    }
}

void undelta(std::uint8_t* p, std::size_t rowBytes, std::size_t rows) {
    for (std::size_t r = 0; r < rows; ++r) {
        std::uint8_t* d = p + r * rowBytes;
        for (std::size_t i = 4; i < rowBytes; ++i) {
            d[i] = static_cast<std::uint8_t>(d[i] + d[i - 4]);
        }
    }
}

struct Codec {
    const char* name;
    bool zstd;
    int level; // LZ4: acceleration
    bool delta;
};

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: bench_codec WIDTH HEIGHT FILE.bgra...\n");
        return 2;
    }
    const std::size_t width = std::strtoul(argv[1], nullptr, 10);
    const std::size_t height = std::strtoul(argv[2], nullptr, 10);
    const std::size_t rowBytes = width * 4;
    constexpr std::size_t bandRows = 64;
    const Codec codecs[] = {
        {"lz4", false, 1, false},     {"lz4 accel 4", false, 4, false},  {"lz4 + delta", false, 1, true},
        {"zstd 1", true, 1, false},   {"zstd -1", true, -1, false},      {"zstd -3", true, -3, false},
        {"zstd -5", true, -5, false}, {"zstd 1 + delta", true, 1, true}, {"zstd -1 + delta", true, -1, true}};
    ZSTD_CCtx* compressor = ZSTD_createCCtx();
    ZSTD_DCtx* decompressor = ZSTD_createDCtx();
    std::printf("%-14s %-16s %7s %17s %19s\n", "picture", "codec", "ratio", "compress MB/s",
                "decompress MB/s");
    for (int f = 3; f < argc; ++f) {
        std::vector<std::uint8_t> picture(rowBytes * height);
        std::ifstream in(argv[f], std::ios::binary);
        if (!in.read(reinterpret_cast<char*>(picture.data()), static_cast<std::streamsize>(picture.size()))) {
            std::fprintf(stderr, "%s: not %zu x %zu BGRA\n", argv[f], width, height);
            return 1;
        }
        const std::size_t band = rowBytes * bandRows;
        std::vector<std::uint8_t> scratch(band);
        std::vector<std::uint8_t> out(ZSTD_compressBound(band) +
                                      static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(band))));
        std::vector<std::uint8_t> back(band);
        for (const Codec& codec : codecs) {
            std::size_t compressed = 0;
            double compressSeconds = 0;
            double decompressSeconds = 0;
            constexpr int rounds = 3;
            for (int round = 0; round < rounds; ++round) {
                compressed = 0;
                for (std::size_t y = 0; y < height; y += bandRows) {
                    const std::size_t rows = std::min(bandRows, height - y);
                    const std::size_t n = rowBytes * rows;
                    const std::uint8_t* source = picture.data() + y * rowBytes;
                    const auto t0 = Clock::now();
                    const std::uint8_t* input = source;
                    if (codec.delta) {
                        delta(source, scratch.data(), rowBytes, rows);
                        input = scratch.data();
                    }
                    const std::size_t length =
                        codec.zstd
                            ? ZSTD_compressCCtx(compressor, out.data(), out.size(), input, n, codec.level)
                            : static_cast<std::size_t>(LZ4_compress_fast(
                                  reinterpret_cast<const char*>(input), reinterpret_cast<char*>(out.data()),
                                  static_cast<int>(n), static_cast<int>(out.size()), codec.level));
                    const auto t1 = Clock::now();
                    if (codec.zstd) {
                        ZSTD_decompressDCtx(decompressor, back.data(), n, out.data(), length);
                    } else {
                        LZ4_decompress_safe(reinterpret_cast<const char*>(out.data()),
                                            reinterpret_cast<char*>(back.data()), static_cast<int>(length),
                                            static_cast<int>(n));
                    }
                    if (codec.delta) {
                        undelta(back.data(), rowBytes, rows);
                    }
                    const auto t2 = Clock::now();
                    if (std::memcmp(back.data(), source, n) != 0) {
                        std::fprintf(stderr, "%s did not come back exactly\n", codec.name);
                        return 1;
                    }
                    compressed += length;
                    compressSeconds += std::chrono::duration<double>(t1 - t0).count();
                    decompressSeconds += std::chrono::duration<double>(t2 - t1).count();
                }
            }
            const double megabytes = static_cast<double>(picture.size()) * rounds / 1e6;
            std::printf("%-14s %-16s %7.2f %17.0f %19.0f\n", argv[f], codec.name,
                        static_cast<double>(picture.size()) / static_cast<double>(compressed),
                        megabytes / compressSeconds, megabytes / decompressSeconds);
        }
    }
    ZSTD_freeCCtx(compressor);
    ZSTD_freeDCtx(decompressor);
    return 0;
}
