/*
 * Compresses areas of a padded picture with RowCodec and checks that decoding gives back the
 * packed pixels or is refused. Picture supplies the source bytes, compressArea turns an area of it
 * into a payload, and the round-trip test decodes that payload into a slot and compares it with
 * Picture::packed. The refusal test alters a good payload or the size expected of it, and the last
 * test compresses bare noise into too little room.
 */
#include "link/RowCodec.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <random>
#include <vector>

namespace orvane::link {
namespace {

// A 64 × 40 picture of flat runs with some noise, rows of 64 × 4 bytes plus 32 bytes of padding.
struct Picture {
    static constexpr std::size_t width = 64;
    static constexpr std::size_t height = 40;
    // Rows start 288 bytes apart: 256 of pixels, then 32 of padding that keep the 0xCD fill, so
    // padding taken for pixels shows up in the comparison.
    static constexpr std::size_t stride = width * 4 + 32;
    std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(stride * height, 0xCD);
    Picture() {
        // The fixed seed makes the picture the same on every run. Noise and flat 0x20 alternate in
        // blocks 16 bytes wide and 8 rows high.
        std::mt19937 random(7);
        for (std::size_t y = 0; y < height; ++y) {
            for (std::size_t x = 0; x < width * 4; ++x) {
                bytes[y * stride + x] =
                    (x / 16 + y / 8) % 3 == 0 ? static_cast<std::uint8_t>(random()) : 0x20;
            }
        }
    }
    // The rows of the area, packed: what a slot must hold after decoding.
    std::vector<std::uint8_t> packed(std::size_t x, std::size_t y, std::size_t w, std::size_t h) const {
        // For the area {5, 3, 17, 30} the first row starts at byte 3 * 288 + 5 * 4 = 884, and 30
        // rows of 68 bytes give 2040.
        std::vector<std::uint8_t> out;
        for (std::size_t row = 0; row < h; ++row) {
            const auto* first = bytes.data() + (y + row) * stride + x * 4;
            out.insert(out.end(), first, first + w * 4);
        }
        return out;
    }
};

std::vector<std::uint8_t> compressArea(const Picture& picture, std::size_t x, std::size_t y, std::size_t w,
                                       std::size_t h) {
    RowCodec::Compressor compressor;
    std::vector<std::uint8_t> out(RowCodec::bound(w * h * 4));
    const std::size_t length = compressor.compress(picture.bytes.data() + y * Picture::stride + x * 4, w * 4,
                                                   Picture::stride, h, out.data(), out.size());
    // Cuts the buffer from its upper bound to what was written. A compress that returns 0 leaves
    // an empty payload, which the callers' size checks or decoding then expose.
    out.resize(length);
    return out;
}

TEST(RowCodec, AnAreaOfPaddedRowsDecodesToItsPackedRows) {
    const Picture picture;
    // Whole rows, and an area inside them whose rows are not contiguous.
    for (const auto [x, y, w, h] :
         {std::array<std::size_t, 4>{0, 0, 64, 40}, {5, 3, 17, 30}, {63, 39, 1, 1}}) {
        const std::vector<std::uint8_t> payload = compressArea(picture, x, y, w, h);
        ASSERT_GT(payload.size(), 0u);
        EXPECT_LE(payload.size(), RowCodec::bound(w * h * 4));
        std::vector<std::uint8_t> slot(w * h * 4 + 16, 0xEE);
        RowCodec::Decompressor decompressor;
        ASSERT_TRUE(decompressor.decompress(payload.data(), payload.size(), slot.data(), w * h * 4));
        EXPECT_EQ(
            std::vector<std::uint8_t>(slot.begin(), slot.begin() + static_cast<std::ptrdiff_t>(w * h * 4)),
            picture.packed(x, y, w, h));
        // Nothing past the rectangle's pixels is touched.
        EXPECT_EQ(slot.back(), 0xEE);
    }
}

TEST(RowCodec, APayloadThatIsNotExactlyTheRectangleIsRefused) {
    const Picture picture;
    const std::vector<std::uint8_t> payload = compressArea(picture, 0, 0, 64, 10); // 2560 bytes of pixels
    // Twice the 2560 bytes expected, so even both frames of the "twoFrames" case would fit in the
    // slot if they were decoded.
    std::vector<std::uint8_t> slot(64 * 10 * 4 * 2);
    RowCodec::Decompressor decompressor;
    struct Case {
        const char* name;
        std::vector<std::uint8_t> payload;
        std::size_t expected;
    };
    std::vector<std::uint8_t> truncated(payload.begin(), payload.end() - 1);
    std::vector<std::uint8_t> trailing = payload;
    trailing.push_back(0);
    std::vector<std::uint8_t> garbage(payload.size(), 0x5A);
    std::vector<std::uint8_t> twice = payload;
    twice.insert(twice.end(), payload.begin(), payload.end()); // two frames: twice the pixels
    // 2556 and 2564 are one four-byte pixel below and above the true 2560, so there an intact
    // payload has to fail on its size alone.
    for (const Case& c :
         {Case{"truncated", truncated, 2560}, Case{"trailingByte", trailing, 2560},
          Case{"garbage", garbage, 2560}, Case{"decodesToMore", payload, 2556},
          Case{"decodesToLess", payload, 2564}, Case{"twoFrames", twice, 2560}, Case{"empty", {}, 2560}}) {
        EXPECT_FALSE(decompressor.decompress(c.payload.data(), c.payload.size(), slot.data(), c.expected))
            << c.name;
    }
    // The same context still decodes a good payload afterwards.
    EXPECT_TRUE(decompressor.decompress(payload.data(), payload.size(), slot.data(), 2560));
}

TEST(RowCodec, OutputThatDoesNotFitTheRoomGivesZero) {
    std::vector<std::uint8_t> noise(4096);
    std::mt19937 random(3);
    for (auto& byte : noise) {
        byte = static_cast<std::uint8_t>(random());
    }
    RowCodec::Compressor compressor;
    // Room for 3072 bytes against 4096 of random input, which has no pattern to compress away.
    std::vector<std::uint8_t> out(noise.size() * 3 / 4);
    EXPECT_EQ(compressor.compress(noise.data(), 1024, 1024, 4, out.data(), out.size()), 0u);
}

} // namespace
} // namespace orvane::link
