/*
 * Builds a 128-byte EDID base block that describes a virtual display to whatever reads its monitor
 * data. The block is filled from front to back: identity, size, colour, one detailed timing and
 * the text descriptors. The checksum comes last because it covers all bytes before it. Values too
 * large for their field are clamped rather than rejected, so build() has no failure result.
 */
#include "sender/x11/Edid.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace orvane::sender::x11 {

namespace {

// Coordinates are stored as fractions of 1024: 0.64 becomes 655, while 1.0 would give 1024 and is
// held at 1023 to fit ten bits.
int tenBits(double coordinate) {
    return std::clamp(static_cast<int>(std::lround(coordinate * 1024.0)), 0, 1023);
}

} // namespace

std::array<std::uint8_t, 128> Edid::build(const sender::VirtualDisplayDescriptor& d, int pixelWidth,
                                          int pixelHeight, double refreshRate) {
    // Starts out zeroed, so bytes that are not written below read as zero.
    std::array<std::uint8_t, 128> e{};
    const std::uint8_t header[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    std::memcpy(e.data(), header, sizeof header);
    e[8] = static_cast<std::uint8_t>(d.vendorID >> 8); // manufacturer code, big-endian
    e[9] = static_cast<std::uint8_t>(d.vendorID);
    e[10] = static_cast<std::uint8_t>(d.productID); // product code, little-endian
    e[11] = static_cast<std::uint8_t>(d.productID >> 8);
    for (int i = 0; i < 4; ++i) {
        e[static_cast<std::size_t>(12 + i)] = static_cast<std::uint8_t>(d.serialNum >> (8 * i));
    }
    e[16] = 0;  // week unknown
    e[17] = 34; // 2024
    e[18] = 1;  // version 1.4
    e[19] = 4;
    e[20] = 0xA0; // digital input, 8 bits per colour
    // The field is in whole centimetres, hence the division; the exact millimetres follow in the
    // detailed timing.
    e[21] = static_cast<std::uint8_t>(std::clamp<long>(std::lround(d.widthMillimeters / 10.0), 0, 255));
    e[22] = static_cast<std::uint8_t>(std::clamp<long>(std::lround(d.heightMillimeters / 10.0), 0, 255));
    e[23] = 120;  // gamma 2.2
    e[24] = 0x02; // RGB 4:4:4, the preferred timing is the native one

    const int rx = tenBits(d.redPrimary.x), ry = tenBits(d.redPrimary.y);
    const int gx = tenBits(d.greenPrimary.x), gy = tenBits(d.greenPrimary.y);
    const int bx = tenBits(d.bluePrimary.x), by = tenBits(d.bluePrimary.y);
    const int wx = tenBits(d.whitePoint.x), wy = tenBits(d.whitePoint.y);
    // The ten-bit values are split: two low bits each are packed here, the upper eight follow from
    // byte 27. For 655 that is 3 here and 163 there.
    e[25] = static_cast<std::uint8_t>(((rx & 3) << 6) | ((ry & 3) << 4) | ((gx & 3) << 2) | (gy & 3));
    e[26] = static_cast<std::uint8_t>(((bx & 3) << 6) | ((by & 3) << 4) | ((wx & 3) << 2) | (wy & 3));
    const int high[8] = {rx, ry, gx, gy, bx, by, wx, wy};
    for (int i = 0; i < 8; ++i) {
        e[static_cast<std::size_t>(27 + i)] = static_cast<std::uint8_t>(high[i] >> 2);
    }
    for (int i = 38; i < 54; ++i) {
        e[static_cast<std::size_t>(i)] = 0x01; // no standard timings
    }

    // Preferred detailed timing, with reduced blanking; sizes a descriptor cannot hold are capped.
    const int hActive = std::clamp(pixelWidth, 1, 4095);
    // 4095 is the most that twelve bits hold: eight in a byte of their own and four in a shared
    // one. A width of 1920 is stored as 0x80 and a high nibble of 7.
    const int vActive = std::clamp(pixelHeight, 1, 4095);
    const int hBlank = 160, vBlank = 45;
    double rate = refreshRate > 0 ? refreshRate : 60.0;
    // In units of 10 kHz over active and blank pixels: 1920 × 1080 at 60 Hz is 2080 × 1125 × 60 /
    // 10000 = 14040. At the cap, the timing describes a lower rate than the one requested.
    double clock = (hActive + hBlank) * static_cast<double>(vActive + vBlank) * rate / 10000.0;
    if (clock > 65535.0) {
        clock = 65535.0;
    }
    const auto pixelClock = static_cast<std::uint16_t>(std::lround(clock));
    std::uint8_t* t = e.data() + 54;
    t[0] = static_cast<std::uint8_t>(pixelClock);
    t[1] = static_cast<std::uint8_t>(pixelClock >> 8);
    t[2] = static_cast<std::uint8_t>(hActive);
    t[3] = static_cast<std::uint8_t>(hBlank);
    t[4] = static_cast<std::uint8_t>(((hActive >> 8) << 4) | (hBlank >> 8));
    t[5] = static_cast<std::uint8_t>(vActive);
    t[6] = static_cast<std::uint8_t>(vBlank);
    t[7] = static_cast<std::uint8_t>(((vActive >> 8) << 4) | (vBlank >> 8));
    t[8] = 48;            // horizontal sync offset
    t[9] = 32;            // horizontal sync width
    t[10] = (3 << 4) | 5; // vertical sync offset and width
    t[11] = 0;
    const int mmW = std::clamp(static_cast<int>(std::lround(d.widthMillimeters)), 0, 4095);
    const int mmH = std::clamp(static_cast<int>(std::lround(d.heightMillimeters)), 0, 4095);
    t[12] = static_cast<std::uint8_t>(mmW);
    t[13] = static_cast<std::uint8_t>(mmH);
    t[14] = static_cast<std::uint8_t>(((mmW >> 8) << 4) | (mmH >> 8));
    t[17] = 0x1E; // digital separate sync, both positive

    // Fills an 18-byte descriptor whose leading zero bytes tell it from a timing. The text has 13
    // bytes: "Desk" is followed by a newline and eight spaces, while 13 characters or more fill
    // the field with no newline.
    auto text = [&](std::size_t at, std::uint8_t tag, const std::string& value) {
        e[at + 3] = tag;
        std::size_t i = 0;
        for (; i < 13 && i < value.size(); ++i) {
            e[at + 5 + i] = static_cast<std::uint8_t>(value[i]);
        }
        if (i < 13) {
            e[at + 5 + i++] = '\n';
        }
        for (; i < 13; ++i) {
            e[at + 5 + i] = ' ';
        }
    };
    text(72, 0xFC, d.name);                      // display name
    text(90, 0xFF, std::to_string(d.serialNum)); // serial number
    e[108 + 3] = 0x10;                           // unused descriptor
    e[126] = 0;                                  // no extension blocks
    unsigned sum = 0;
    for (std::size_t i = 0; i < 127; ++i) {
        sum += e[i];
    }
    // Makes all 128 bytes add up to a multiple of 256. The outer mask turns 256 into 0 when the
    // sum is already one. A byte changed after this point would invalidate the block.
    e[127] = static_cast<std::uint8_t>((256 - (sum & 0xFF)) & 0xFF);
    return e;
}

} // namespace orvane::sender::x11
