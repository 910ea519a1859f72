/*
 * Pins down the link's wire records: which byte each encoder writes where, what each decoder reads
 * back, which records are refused and with what text, and how times are turned into wire integers.
 * Most checks are tables of named cases fed to a parameterised test, so a new case is one more
 * row. Hand-written bytes and round trips complement each other, since a round trip alone would
 * still pass if encoder and decoder shared the same wrong offset. The refusal tables lean on
 * thrownText: a call's error text is compared with the expected one, and an empty string means the
 * record was accepted. Many rows break two rules at once, which fixes the order of the checks as
 * well as their wording.
 */
#include "ThrownText.h"
#include "link/RowCodec.h"
#include "link/WireError.h"
#include "link/WireFormat.h"

#include <cmath>
#include <cstdint>
#include <functional>
#include <gtest/gtest.h>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

namespace orvane::link {
namespace {

// A record from hand-written bytes; missing trailing bytes are zero.
Record bytes(std::initializer_list<int> values) {
    // The braces zero the whole record, which lets a case stop at its last non-zero byte:
    // bytes({0x06}) stands for 06 followed by zeros.
    Record record{};
    EXPECT_LE(values.size(), record.size());
    std::size_t i = 0;
    for (int v : values) {
        // The list holds ints so that character literals and hex numbers can be mixed; the cast
        // keeps the low eight bits.
        record[i++] = static_cast<std::uint8_t>(v);
    }
    return record;
}

// Turns a record into text so that a failed comparison prints readable bytes. Groups of four match
// the 32-bit fields: a hello starts "01 00 00 00 | 4f 52 56 4e | 02 00 00 00".
std::string hex(const Record& record) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < record.size(); ++i) {
        if (i > 0) {
            // The separator goes in front of byte i, so none trails the last byte; i = 4, 8, 12
            // and so on open a new group.
            text += (i % 4 == 0) ? " | " : " ";
        }
        // High half first, then the low half: 0x4f gives '4' and then 'f'.
        text += digits[record[i] >> 4];
        text += digits[record[i] & 15];
    }
    return text;
}

using testing::wireErrorOf;

// --- Byte-exact encodings -------------------------------------------------------------------------

struct EncodingCase {
    // Becomes the last part of the test's name, so it must be unique within the table and hold
    // only letters, digits and underscores, as GoogleTest requires.
    const char* name;
    // A function rather than a finished record, so the encoder runs inside the test and a throw
    // from it is charged to that case, not to building the table.
    std::function<Record()> encode;
    // Built with bytes(), never with an encoder, so it stays an independent statement of the
    // format.
    Record expected;
};

class Encoding : public ::testing::TestWithParam<EncodingCase> {};

// Both records go through hex() before comparing, so the result is the same as comparing bytes but
// the failure message shows where they differ.
TEST_P(Encoding, MatchesHandWrittenBytes) {
    const EncodingCase& c = GetParam();
    EXPECT_EQ(hex(c.encode()), hex(c.expected));
}

// Numbers travel least significant byte first: the width 3456 is 0x0d80 and is written 80 0d 00
// 00. Each record starts with its 32-bit message code, and the other fields follow from offset 4.
std::vector<EncodingCase> encodingCases() {
    return {
        {"hello",
         [] {
             // After the code come the four magic bytes at 4, version at 8, width at 12, height at
             // 16, pixel format at 20 and colour space at 24. The encodings are left out here and
             // go out as zero at 28.
             return WireFormat::encodeHello({3456, 2234, pixelFormatBGRA, colorSpaceDisplayP3, 2});
         },
         bytes({0x01, 0, 0,    0,    'O', 'R', 'V',  'N',  0x02, 0,    0,    0, 0x80, 0x0d,
                0,    0, 0xba, 0x08, 0,   0,   0x41, 0x52, 0x47, 0x42, 0x01, 0, 0,    0})},
        {"helloLargestDisplay",
         [] {
             // Only the size is given, so this row also pins the defaults of HelloMessage: the
             // same pixel format and colour space as above, version 2 and no encodings.
             return WireFormat::encodeHello({16384, 16384});
         },
         bytes({0x01, 0, 0,    0,    'O', 'R', 'V',  'N',  0x02, 0,    0,    0, 0x00, 0x40,
                0,    0, 0x00, 0x40, 0,   0,   0x41, 0x52, 0x47, 0x42, 0x01, 0, 0,    0})},
        {"helloReply", [] { return WireFormat::encodeHelloReply(); },
         bytes({0x02, 0, 0, 0, 'O', 'R', 'V', 'N', 0x02, 0, 0, 0})},
        // The offered encodings in the hello's last four bytes, the accepted ones at 12 of the reply.
        {"helloOfferingEncodings",
         [] { return WireFormat::encodeHello({.width = 8, .height = 4, .encodings = 3}); },
         bytes({0x01, 0, 0, 0, 'O',  'R',  'V',  'N',  0x02, 0, 0, 0, 8, 0, 0, 0,
                4,    0, 0, 0, 0x41, 0x52, 0x47, 0x42, 0x01, 0, 0, 0, 3, 0, 0, 0})},
        {"helloReplyAccepting", [] { return WireFormat::encodeHelloReply(1); },
         bytes({0x02, 0, 0, 0, 'O', 'R', 'V', 'N', 0x02, 0, 0, 0, 1, 0, 0, 0})},
        {"updateRectCompressed",
         [] {
             Record record;
             // A non-zero filler exposes a byte the encoder skips: it would show up as ee where
             // the expected record has 00.
             record.fill(0xEE);
             // The last two arguments replace the defaults: format 1 lands at offset 20 and the
             // given length 0x0102 at 24, as 02 01, instead of the raw size 3 × 5 × 4 = 60.
             WireFormat::encodeUpdateRect(record.data(), 1, 2, 3, 5, RectFormat::compressedRows, 0x0102);
             return record;
         },
         bytes(
             {0x04, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 5, 0, 0, 0, 1, 0, 0, 0, 0x02, 0x01, 0, 0})},
        {"frameUpdate",
         [] { return WireFormat::encodeFrameUpdate(3, 0x0102030405060708ULL, 0x1122334455667788ULL); },
         bytes({0x03, 0,    0,    0,    0x03, 0,    0,    0,    0x08, 0x07, 0x06, 0x05,
                0x04, 0x03, 0x02, 0x01, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11})},
        {"frameUpdateNoRects", [] { return WireFormat::encodeFrameUpdate(0, 1, 0); },
         bytes({0x03, 0, 0, 0, 0, 0, 0, 0, 0x01})},
        {"frameUpdateIntoStorage",
         [] {
             Record record;
             record.fill(0xEE); // every byte must be overwritten
             // A count with four different bytes shows the order within the field, and the
             // all-ones value shows that the last eight bytes are written at full width.
             WireFormat::encodeFrameUpdate(record.data(), 0x01020304, 9, 0xFFFFFFFFFFFFFFFFULL);
             return record;
         },
         bytes({0x03, 0, 0, 0, 0x04, 0x03, 0x02, 0x01, 0x09, 0,    0,    0,
                0,    0, 0, 0, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff})},
        {"updateRect", [] { return WireFormat::encodeUpdateRect(0x10, 0x0200, 0x30, 0x4000); },
         // payloadLength 0x30 × 0x4000 × 4 = 0x300000
         bytes({0x04, 0, 0,    0,    0x10, 0, 0, 0, 0x00, 0x02, 0,    0,    0x30, 0,
                0,    0, 0x00, 0x40, 0,    0, 0, 0, 0,    0,    0x00, 0x00, 0x30, 0x00})},
        {"updateRectIntoStorage",
         [] {
             Record record;
             record.fill(0xEE);
             // With format and length omitted the encoder writes format 0 and works out the raw
             // length itself: 3 × 5 pixels of 4 bytes are 60.
             WireFormat::encodeUpdateRect(record.data(), 1, 2, 3, 5);
             return record;
         },
         bytes({0x04, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 60, 0, 0, 0})},
        {"ack", [] { return WireFormat::encodeAck(0x0A0B0C0D0E0F1011ULL, 2500); },
         bytes({0x05, 0, 0, 0, 0xc4, 0x09, 0, 0, 0x11, 0x10, 0x0f, 0x0e, 0x0d, 0x0c, 0x0b, 0x0a})},
        {"ackNegative", [] { return WireFormat::encodeAck(7, -1); },
         bytes({0x05, 0, 0, 0, 0xff, 0xff, 0xff, 0xff, 0x07})},
        {"ackMostNegative", [] { return WireFormat::encodeAck(0, std::numeric_limits<std::int32_t>::min()); },
         bytes({0x05, 0, 0, 0, 0x00, 0x00, 0x00, 0x80})},
        {"settingsAllOn",
         [] {
             // The three switches share one 32-bit field at offset 4 as bits 0, 1 and 2, so all on
             // is 1 + 2 + 4 = 7. The floor follows at 8. The next three rows set one switch each,
             // which ties each switch to its own bit.
             return WireFormat::encodeSettings({true, true, true, 25});
         },
         bytes({0x06, 0, 0, 0, 0x07, 0, 0, 0, 25, 0, 0, 0})},
        {"settingsStatisticsOnly",
         [] {
             return WireFormat::encodeSettings({true, false, false, 0});
         },
         bytes({0x06, 0, 0, 0, 0x01})},
        {"settingsSmoothMotionOnly",
         [] {
             return WireFormat::encodeSettings({false, true, false, 10});
         },
         bytes({0x06, 0, 0, 0, 0x02, 0, 0, 0, 10})},
        {"settingsFixedRateOnly",
         [] {
             return WireFormat::encodeSettings({false, false, true, 30});
         },
         bytes({0x06, 0, 0, 0, 0x04, 0, 0, 0, 30})},
        {"settingsNegativeFloorSentAsZero",
         [] {
             // Written as unsigned, -5 would turn into a huge floor, so the encoder raises it to 0
             // first.
             return WireFormat::encodeSettings({false, false, false, -5});
         },
         bytes({0x06})},
        {"settingsHugeFloorClamped",
         [] {
             // Cutting this value to its low 32 bits would send 5. The encoder sends the largest
             // 32-bit value instead; the tighter limit of 1000 is applied only when decoding.
             return WireFormat::encodeSettings({false, false, false, 0x1'0000'0005LL});
         },
         bytes({0x06, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0xff, 0xff})},
        {"displayReport",
         [] {
             // Seven 32-bit values fill offsets 4 to 31. The first four each occupy a different
             // byte of their field, so a wrong width or byte order shows.
             return WireFormat::encodeDisplayReport({1, 0x0200, 0x030000, 0x04000000, 5, 6, 7});
         },
         bytes({0x07, 0, 0, 0, 1, 0, 0, 0, 0, 2, 0, 0, 0, 0, 3, 0,
                0,    0, 0, 4, 5, 0, 0, 0, 6, 0, 0, 0, 7, 0, 0, 0})},
        {"paceReport",
         [] {
             return WireFormat::encodePaceReport({0x11, 0x2233, 0x445566, 0x778899AA});
         },
         bytes(
             {0x08, 0, 0, 0, 0x11, 0, 0, 0, 0x33, 0x22, 0, 0, 0x66, 0x55, 0x44, 0, 0xaa, 0x99, 0x88, 0x77})},
        {"timingRequest", [] { return WireFormat::encodeTimingRequest({10000}); },
         bytes({0x09, 0, 0, 0, 0x10, 0x27})},
        {"frameTiming",
         [] {
             // The order on the wire differs from the order in the struct: the two 16-bit members,
             // 0x0304 and 0x0506, come first at offsets 4 and 6, then the two 64-bit times at 8
             // and 16, the 32-bit value at 24 and the signed one at 28, where -2 is fe ff ff ff.
             return WireFormat::encodeFrameTiming(
                 {0x0102030405060708ULL, 0x1112131415161718ULL, 0x21222324, -2, 0x0304, false, 0x0506});
         },
         bytes({0x0a, 0,    0,    0,    0x04, 0x03, 0x06, 0x05, 0x08, 0x07, 0x06,
                0x05, 0x04, 0x03, 0x02, 0x01, 0x18, 0x17, 0x16, 0x15, 0x14, 0x13,
                0x12, 0x11, 0x24, 0x23, 0x22, 0x21, 0xfe, 0xff, 0xff, 0xff})},
        {"frameTimingPacedTwoTogether",
         [] {
             // The boolean has no byte of its own: it is the top bit of the 16-bit value at offset
             // 6, so true with a target of 0 gives 0x8000, written 00 80.
             return WireFormat::encodeFrameTiming({1, 0, 0, 0, 2, true, 0});
         },
         bytes({0x0a, 0, 0, 0, 0x02, 0x00, 0x00, 0x80, 0x01})},
        {"frameTimingTargetClampedTo15Bits",
         [] {
             // 40000 is 0x9c40, whose top bit would be read back as the boolean. Clamping to 32767
             // (0x7fff) keeps the flag false, while the neighbour at offset 4 may use all 16 bits.
             return WireFormat::encodeFrameTiming({0, 0, 0, 0, 0xFFFF, false, 40000});
         },
         bytes({0x0a, 0, 0, 0, 0xff, 0xff, 0xff, 0x7f})},
        {"frameTimingTarget32767Kept",
         [] {
             // The largest target and the flag fit side by side: 0x7fff with the top bit set is
             // 0xffff.
             return WireFormat::encodeFrameTiming({0, 0, 0, 0, 0, true, 32767});
         },
         bytes({0x0a, 0, 0, 0, 0x00, 0x00, 0xff, 0xff})},
    };
}

// The last argument names each test after its row, so a failure reads
// Records/Encoding.MatchesHandWrittenBytes/hello rather than ending in an index.
INSTANTIATE_TEST_SUITE_P(Records, Encoding, ::testing::ValuesIn(encodingCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Decoding hand-written bytes ------------------------------------------------------------------

TEST(Decoding, ReadsEveryFieldFromHandWrittenBytes) {
    // None of these inputs comes from an encoder, so a decoder cannot pass merely by mirroring an
    // encoder's mistake. Where a record has room after its last field, several inputs put 0xff
    // there to show that the decoder ignores it.
    EXPECT_EQ(
        WireFormat::decodeHello(bytes({0x01, 0,    0, 0, 'O',  'R',  'V',  'N',  2, 0, 0, 0, 0x80, 0x0d, 0, 0,
                                       0xba, 0x08, 0, 0, 0x41, 0x52, 0x47, 0x42, 1, 0, 0, 0, 0xff, 0xff})),
        // Offset 28 is the offered encodings, read as they stand (the receiver keeps what it knows).
        (HelloMessage{3456, 2234, pixelFormatBGRA, colorSpaceDisplayP3, 2, 0xFFFF}));
    // The second 64-bit value has its lowest and its highest bit set, so a decoder that drops the
    // upper half or the top bit fails.
    EXPECT_EQ(WireFormat::decodeFrameUpdate(
                  bytes({3, 0, 0, 0, 2, 1, 0, 0, 8, 7, 6, 5, 4, 3, 2, 1, 1, 0, 0, 0, 0, 0, 0, 0x80, 0xff})),
              (FrameUpdateHeader{0x0102, 0x0102030405060708ULL, 0x8000000000000001ULL}));
    // Format 9 comes back as it stands: this decoder checks the message code but does not judge
    // the fields. That is the work of checkUpdateRect, which also needs the display's size.
    EXPECT_EQ(WireFormat::decodeUpdateRect(bytes({4, 0, 0, 0, 1, 0, 0, 0, 2, 0,    0, 0, 3, 0,   0,
                                                  0, 4, 0, 0, 0, 9, 0, 0, 0, 0x30, 0, 0, 0, 0xff})),
              (UpdateRectHeader{1, 2, 3, 4, 9, 0x30}));
    // The signed field precedes the 64-bit one on the wire, the reverse of AckMessage. Its bytes
    // form 0xfffff63c, which is -2500 as a signed 32-bit number.
    EXPECT_EQ(WireFormat::decodeAck(bytes({5, 0, 0, 0, 0x3c, 0xf6, 0xff, 0xff, 0x2a})),
              (AckMessage{42, -2500}));
    // The last field holds the largest 32-bit value, so it must be read as unsigned and up to the
    // record's final byte.
    EXPECT_EQ(
        WireFormat::decodeDisplayReport(bytes({7, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3,    0,    0,    0,
                                               4, 0, 0, 0, 5, 0, 0, 0, 6, 0, 0, 0, 0xff, 0xff, 0xff, 0xff})),
        (DisplayReportMessage{1, 2, 3, 4, 5, 6, 0xFFFFFFFF}));
    EXPECT_EQ(WireFormat::decodePaceReport(
                  bytes({8, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 0xd0, 0x07, 0, 0, 0xff, 0xff})),
              (PaceReportMessage{1, 2, 3, 2000}));
    EXPECT_EQ(WireFormat::decodeTimingRequest(bytes({9, 0, 0, 0, 0x88, 0x13})), (TimingRequestMessage{5000}));
    // The 0xffff at offset 6 splits into the flag (top bit) and the target 32767 (the lower 15
    // bits), and 0xfffffffd at offset 28 is -3.
    EXPECT_EQ(WireFormat::decodeFrameTiming(
                  bytes({10,   0, 0, 0, 0x02, 0x00, 0xff, 0xff, 9,    0, 0, 0, 0,    0,    0,    0,
                         0x10, 0, 0, 0, 0,    0,    0,    0,    0x20, 0, 0, 0, 0xfd, 0xff, 0xff, 0xff})),
              (FrameTimingMessage{9, 0x10, 0x20, -3, 2, true, 32767}));
}

struct SettingsDecodeCase {
    const char* name;
    // Hand-written, because encodeSettings cannot produce some of these inputs, such as stray flag
    // bits.
    Record record;
    SharedSettings expected;
};

class SettingsDecoding : public ::testing::TestWithParam<SettingsDecodeCase> {};

// A floor out of range is lowered rather than refused, so settings from a peer with other limits
// still take effect.
TEST_P(SettingsDecoding, ReadsFlagsAndClampsTheFloor) {
    EXPECT_EQ(WireFormat::decodeSettings(GetParam().record), GetParam().expected);
}

// The stray-bits row uses 0xfa in the lowest byte, binary 11111010: bit 0 is clear, bit 1 set and
// bit 2 clear, so only the second switch is on. The floor rows sit on either side of the limit:
// 0x03e8 is 1000 and stays, 0x03e9 is 1001 and becomes 1000.
INSTANTIATE_TEST_SUITE_P(
    Settings, SettingsDecoding,
    ::testing::Values(
        SettingsDecodeCase{"allOff", bytes({6}), {false, false, false, 0}},
        SettingsDecodeCase{"allOn", bytes({6, 0, 0, 0, 7, 0, 0, 0, 20}), {true, true, true, 20}},
        SettingsDecodeCase{
            "otherBitsIgnored", bytes({6, 0, 0, 0, 0xfa, 0xff, 0xff, 0xff, 10}), {false, true, false, 10}},
        SettingsDecodeCase{
            "floorOf1000Kept", bytes({6, 0, 0, 0, 0, 0, 0, 0, 0xe8, 0x03}), {false, false, false, 1000}},
        SettingsDecodeCase{"floorAbove1000Clamped",
                           bytes({6, 0, 0, 0, 0, 0, 0, 0, 0xe9, 0x03}),
                           {false, false, false, 1000}},
        // Compared unsigned: the top bit set is a huge value, not a negative one.
        SettingsDecodeCase{"floorWithTopBitClamped",
                           bytes({6, 0, 0, 0, 1, 0, 0, 0, 0xff, 0xff, 0xff, 0xff}),
                           {true, false, false, 1000}}),
    [](const auto& info) { return std::string(info.param.name); });

// Each value must lie inside the limits its encoder and decoder apply, or the round trip would
// return something else.
TEST(Decoding, RoundTripsEveryMessage) {
    // Width 1 and height 16384 are the two ends of the accepted range. They matter because
    // decodeHello also validates what it reads.
    HelloMessage hello{1, 16384, pixelFormatBGRA, colorSpaceDisplayP3, protocolVersion};
    EXPECT_EQ(WireFormat::decodeHello(WireFormat::encodeHello(hello)), hello);
    EXPECT_NO_THROW(WireFormat::checkHelloReply(WireFormat::encodeHelloReply()));
    EXPECT_EQ(WireFormat::decodeFrameUpdate(WireFormat::encodeFrameUpdate(4, 99, 123456789)),
              (FrameUpdateHeader{4, 99, 123456789}));
    // The header gains two fields that were never passed in: format 0 and the raw length, 7 × 8 ×
    // 4 = 224.
    EXPECT_EQ(WireFormat::decodeUpdateRect(WireFormat::encodeUpdateRect(5, 6, 7, 8)),
              (UpdateRectHeader{5, 6, 7, 8, 0, 7 * 8 * 4}));
    EXPECT_EQ(WireFormat::decodeAck(WireFormat::encodeAck(77, -123456)), (AckMessage{77, -123456}));
    // A floor of 30 lies below the decoder's limit of 1000, so it returns unchanged.
    SharedSettings settings{true, false, true, 30};
    EXPECT_EQ(WireFormat::decodeSettings(WireFormat::encodeSettings(settings)), settings);
    DisplayReportMessage display{10, 20, 30, 40, 50, 60, 70};
    EXPECT_EQ(WireFormat::decodeDisplayReport(WireFormat::encodeDisplayReport(display)), display);
    PaceReportMessage pace{1, 2, 3, 4};
    EXPECT_EQ(WireFormat::decodePaceReport(WireFormat::encodePaceReport(pace)), pace);
    EXPECT_EQ(WireFormat::decodeTimingRequest(WireFormat::encodeTimingRequest({1234})),
              TimingRequestMessage{1234});
    // The target, 10, fits in 15 bits and the flag is set, so both must come apart again from
    // their shared 16-bit field.
    FrameTimingMessage timing{5, 6, 7, -8, 9, true, 10};
    EXPECT_EQ(WireFormat::decodeFrameTiming(WireFormat::encodeFrameTiming(timing)), timing);
}

struct WrongCodeCase {
    const char* name;
    // Wraps each decoder in one signature; the decoded value is dropped, because here only the
    // exception matters.
    std::function<void(const Record&)> decode;
    // The single code this decoder accepts, which the test leaves out of its loop.
    std::uint32_t ownCode;
};

class DecoderWithWrongCode : public ::testing::TestWithParam<WrongCodeCase> {};

// Each decoder must look at the code first and report exactly the one it read, whatever the rest
// of the record holds.
TEST_P(DecoderWithWrongCode, ThrowsUnexpectedMessageWithTheCodeRead) {
    const WrongCodeCase& c = GetParam();
    // These are the ten known codes, the neighbours 0 and 11 just outside them, and the largest
    // 32-bit value, which shows that the whole field is compared and reported unsigned.
    for (std::uint32_t code : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 10u, 11u, 0xFFFFFFFFu}) {
        if (code == c.ownCode) {
            continue;
        }
        // The base is a well-formed reply, so its magic and version are right and the swapped code
        // is the fault being tested.
        Record record = WireFormat::encodeHelloReply();
        for (int i = 0; i < 4; ++i) {
            // Writes the code least significant byte first, as the encoders do.
            record[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(code >> (8 * i));
        }
        try {
            c.decode(record);
            // Reached only when nothing was thrown. ADD_FAILURE does not stop the test, so the
            // remaining codes are still tried.
            ADD_FAILURE() << "code " << code << " was accepted";
        } catch (const WireError& error) {
            // Kind and value are compared besides the text because they are separate parts of the
            // error. An exception of another type is not caught here and fails the test.
            EXPECT_EQ(error.kind(), WireError::Kind::unexpectedMessage);
            EXPECT_EQ(error.value(), code);
            EXPECT_EQ(std::string(error.what()), "Unexpected message type " + std::to_string(code));
        }
    }
}

// checkUpdateRect stands beside decodeUpdateRect with the same code, since it is a second way into
// the same record and must refuse a foreign one just as early.
INSTANTIATE_TEST_SUITE_P(
    Decoders, DecoderWithWrongCode,
    ::testing::Values(
        WrongCodeCase{"hello", [](const Record& r) { WireFormat::decodeHello(r); }, 1},
        WrongCodeCase{"helloReply", [](const Record& r) { WireFormat::checkHelloReply(r); }, 2},
        WrongCodeCase{"frameUpdate", [](const Record& r) { WireFormat::decodeFrameUpdate(r); }, 3},
        WrongCodeCase{"updateRect", [](const Record& r) { WireFormat::decodeUpdateRect(r); }, 4},
        WrongCodeCase{"checkUpdateRect",
                      [](const Record& r) { WireFormat::checkUpdateRect(r, 100, 100, 0, 40000); }, 4},
        WrongCodeCase{"ack", [](const Record& r) { WireFormat::decodeAck(r); }, 5},
        WrongCodeCase{"settings", [](const Record& r) { WireFormat::decodeSettings(r); }, 6},
        WrongCodeCase{"displayReport", [](const Record& r) { WireFormat::decodeDisplayReport(r); }, 7},
        WrongCodeCase{"paceReport", [](const Record& r) { WireFormat::decodePaceReport(r); }, 8},
        WrongCodeCase{"timingRequest", [](const Record& r) { WireFormat::decodeTimingRequest(r); }, 9},
        WrongCodeCase{"frameTiming", [](const Record& r) { WireFormat::decodeFrameTiming(r); }, 10}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Hello checks, first failure wins -----------------------------------------------------------

struct HelloCheckCase {
    // Used for both the hello and its reply: the two tables differ in the function called, not in
    // the shape of a row.
    const char* name;
    Record record;
    const char* expected; // "" = accepted
};

// Builds a hello that is acceptable unless an argument says otherwise, so a row states only what
// is wrong with it. This works because encodeHello writes out-of-range sizes, formats and versions
// without complaint.
Record hello(std::uint32_t width, std::uint32_t height, std::uint32_t format = pixelFormatBGRA,
             std::uint32_t colorSpace = colorSpaceDisplayP3, std::uint32_t version = protocolVersion) {
    return WireFormat::encodeHello({width, height, format, colorSpace, version});
}

// Takes and returns the record by value, so calls can be nested to damage several bytes at once.
// The offset must lie inside the record.
Record withByte(Record record, std::size_t offset, std::uint8_t value) {
    record[offset] = value;
    return record;
}

// Replaces only the four code bytes and keeps the rest, which lets a record carry the contents of
// one message under the code of another.
Record withCode(Record record, std::uint32_t code) {
    for (std::size_t i = 0; i < 4; ++i) {
        record[i] = static_cast<std::uint8_t>(code >> (8 * i));
    }
    return record;
}

class HelloCheck : public ::testing::TestWithParam<HelloCheckCase> {};

// An accepted record throws nothing, so wireErrorOf yields "" and matches the empty text of the
// accepting rows.
TEST_P(HelloCheck, FirstFailureWins) {
    const HelloCheckCase& c = GetParam();
    EXPECT_EQ(wireErrorOf([&] { WireFormat::decodeHello(c.record); }), c.expected);
}

// The rows fix this order: message code, magic, version, then size, pixel format and colour space,
// which share one text. For example, the row with code 2, a zeroed magic byte, version 9 and size
// 0 × 0 breaks all of them and must still report only "Unexpected message type 2". Version comes
// before format so that a peer on another protocol is told about that, not about fields it may lay
// out differently.
INSTANTIATE_TEST_SUITE_P(
    Receiver, HelloCheck,
    ::testing::Values(
        HelloCheckCase{"accepted", hello(3456, 2234), ""},
        HelloCheckCase{"largestAccepted", hello(16384, 16384), ""},
        HelloCheckCase{"smallestAccepted", hello(1, 1), ""},
        HelloCheckCase{"widthZero", hello(0, 100), "Unsupported pixel format"},
        HelloCheckCase{"heightZero", hello(100, 0), "Unsupported pixel format"},
        HelloCheckCase{"width16385", hello(16385, 100), "Unsupported pixel format"},
        HelloCheckCase{"height16385", hello(100, 16385), "Unsupported pixel format"},
        HelloCheckCase{"otherPixelFormat", hello(100, 100, 0x41524742), "Unsupported pixel format"},
        HelloCheckCase{"otherColorSpace", hello(100, 100, pixelFormatBGRA, 2), "Unsupported pixel format"},
        HelloCheckCase{"version3", hello(100, 100, pixelFormatBGRA, 1, 3),
                       "The other computer runs an incompatible Orvane (protocol 3, this computer 2)"},
        HelloCheckCase{"version1BeatsBadFormat", hello(0, 0, 0, 0, 1),
                       "The other computer runs an incompatible Orvane (protocol 1, this computer 2)"},
        HelloCheckCase{"badMagic", withByte(hello(100, 100), 7, 'X'), "The peer is not Orvane"},
        HelloCheckCase{"badMagicBeatsBadVersion", withByte(hello(100, 100, 0, 0, 3), 4, 'o'),
                       "The peer is not Orvane"},
        HelloCheckCase{"frameUpdateFirst", WireFormat::encodeFrameUpdate(0, 1, 2),
                       "Unexpected message type 3"},
        HelloCheckCase{"codeBeatsEverything", withByte(withCode(hello(0, 0, 0, 0, 9), 2), 5, 0),
                       "Unexpected message type 2"},
        HelloCheckCase{"codeZero", withCode(hello(100, 100), 0), "Unexpected message type 0"},
        HelloCheckCase{"codeHuge", withCode(hello(100, 100), 4294967295u),
                       "Unexpected message type 4294967295"},
        // Byte 28 onwards is not a field: readers ignore it.
        HelloCheckCase{"trailingBytesIgnored", withByte(hello(100, 100), 31, 0xff), ""}),
    [](const auto& info) { return std::string(info.param.name); });

class HelloReplyCheck : public ::testing::TestWithParam<HelloCheckCase> {};

// The same procedure for the reply, which has fewer fields to refuse: code, then magic, then
// version.
TEST_P(HelloReplyCheck, FirstFailureWins) {
    const HelloCheckCase& c = GetParam();
    EXPECT_EQ(wireErrorOf([&] { WireFormat::checkHelloReply(c.record); }), c.expected);
}

Record reply() {
    return WireFormat::encodeHelloReply();
}

// Byte 11 is the highest byte of the version, so setting it to 1 makes 0x01000002, or 16777218:
// all four bytes count. Bytes from 12 on cannot make the reply fail.
INSTANTIATE_TEST_SUITE_P(
    Sender, HelloReplyCheck,
    ::testing::Values(
        HelloCheckCase{"accepted", reply(), ""},
        HelloCheckCase{"helloInsteadOfReply", hello(100, 100), "Unexpected message type 1"},
        HelloCheckCase{"badMagic", withByte(reply(), 6, 0), "The peer is not Orvane"},
        HelloCheckCase{"badMagicBeatsVersion", withByte(withByte(reply(), 4, 'X'), 8, 3),
                       "The peer is not Orvane"},
        HelloCheckCase{"version3", withByte(reply(), 8, 3),
                       "The other computer runs an incompatible Orvane (protocol 3, this computer 2)"},
        HelloCheckCase{"versionHighByte", withByte(reply(), 11, 1),
                       "The other computer runs an incompatible Orvane (protocol 16777218, this computer 2)"},
        HelloCheckCase{"restIgnored", withByte(withByte(reply(), 12, 9), 31, 9), ""}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Update rectangle checks ----------------------------------------------------------------------

struct RectRecord {
    // In the order of the record's fields from offset 4 to 27; the rows below fill them by
    // position.
    std::uint32_t x, y, width, height, format, payloadLength;
};

// Lets a row hold a format and length that contradict its rectangle. encodeUpdateRect, called
// without them, derives consistent values, so the two fields are overwritten afterwards.
Record rectRecord(const RectRecord& r) {
    Record record = WireFormat::encodeUpdateRect(r.x, r.y, r.width, r.height);
    for (std::size_t i = 0; i < 4; ++i) {
        // The format sits at offset 20 and the payload length at 24, both least significant byte
        // first.
        record[20 + i] = static_cast<std::uint8_t>(r.format >> (8 * i));
        record[24 + i] = static_cast<std::uint8_t>(r.payloadLength >> (8 * i));
    }
    return record;
}

struct UpdateRectCase {
    const char* name;
    RectRecord rect;
    // What earlier rectangles of the same frame have already used of the slot.
    std::uint64_t bytesSoFar;
    const char* expected;
};

constexpr std::uint32_t displayW = 100;
constexpr std::uint32_t displayH = 50;
// The first factor is widened so that the product is computed in 64 bits. Here it is 100 × 50 × 4
// = 20000 bytes, the capacity passed to each check below.
constexpr std::uint64_t fullDisplay = std::uint64_t{displayW} * displayH * 4;

class UpdateRectCheck : public ::testing::TestWithParam<UpdateRectCase> {};

// Runs one rectangle through the check with the running total given by the row, so no row depends
// on another.
TEST_P(UpdateRectCheck, AppliesTheChecksInOrder) {
    const UpdateRectCase& c = GetParam();
    Record record = rectRecord(c.rect);
    std::string error = wireErrorOf(
        [&] { WireFormat::checkUpdateRect(record, displayW, displayH, c.bytesSoFar, fullDisplay); });
    EXPECT_EQ(error, c.expected);
    // wireErrorOf drops the returned header, so an accepted record is checked a second time to
    // compare it. The expected format is always 0, because this table accepts raw pixels only.
    if (error.empty()) {
        EXPECT_EQ(
            WireFormat::checkUpdateRect(record, displayW, displayH, c.bytesSoFar, fullDisplay),
            (UpdateRectHeader{c.rect.x, c.rect.y, c.rect.width, c.rect.height, 0, c.rect.payloadLength}));
    }
}

constexpr const char* outside = "Update rectangle outside the display";

// The order is bounds, format, payload length, running total. The wrapping row shows why bounds
// need care: 10 + 0xFFFFFFFA is 4 in 32 bits, and its length 0xFFFFFFE8 equals the equally wrapped
// width × 4, so no later check would catch it. For the total, 19600 + 400 = 20000 still fits,
// while 4 more bytes on a full slot do not. A total already past the capacity must fail too, which
// an unsigned "capacity minus total" would miss.
INSTANTIATE_TEST_SUITE_P(
    Receiver, UpdateRectCheck,
    ::testing::Values(
        UpdateRectCase{"wholeDisplay", {0, 0, 100, 50, 0, 20000}, 0, ""},
        UpdateRectCase{"touchesRightEdge", {90, 0, 10, 1, 0, 40}, 0, ""},
        UpdateRectCase{"onePixelPastRightEdge", {91, 0, 10, 1, 0, 40}, 0, outside},
        UpdateRectCase{"touchesBottomEdge", {0, 45, 1, 5, 0, 20}, 0, ""},
        UpdateRectCase{"onePixelPastBottomEdge", {0, 46, 1, 5, 0, 20}, 0, outside},
        UpdateRectCase{"widthZero", {0, 0, 0, 1, 0, 0}, 0, outside},
        UpdateRectCase{"heightZero", {0, 0, 1, 0, 0, 0}, 0, outside},
        UpdateRectCase{"xAtWidth", {100, 0, 1, 1, 0, 4}, 0, outside},
        UpdateRectCase{"yAtHeight", {0, 50, 1, 1, 0, 4}, 0, outside},
        // x + width wraps round in 32 bits; the check must not be fooled by it.
        UpdateRectCase{"widthWrapsRound", {10, 0, 0xFFFFFFFA, 1, 0, 0xFFFFFFE8}, 0, outside},
        UpdateRectCase{"boundsBeforeFormat", {99, 0, 2, 1, 1, 0}, 0, outside},
        UpdateRectCase{"format1", {0, 0, 1, 1, 1, 4}, 0, "Unsupported pixel format"},
        UpdateRectCase{"formatBeforePayload", {0, 0, 1, 1, 1, 3}, 0, "Unsupported pixel format"},
        UpdateRectCase{"payloadOneByteShort",
                       {0, 0, 2, 2, 0, 15},
                       0,
                       "Update payload size does not match its rectangle"},
        UpdateRectCase{
            "payloadOneByteLong", {0, 0, 2, 2, 0, 17}, 0, "Update payload size does not match its rectangle"},
        UpdateRectCase{"payloadBeforeTotal",
                       {0, 0, 2, 2, 0, 15},
                       fullDisplay,
                       "Update payload size does not match its rectangle"},
        UpdateRectCase{"exactlyFillsTheSlot", {0, 0, 10, 10, 0, 400}, fullDisplay - 400, ""},
        UpdateRectCase{
            "oneRectTooMany", {0, 0, 1, 1, 0, 4}, fullDisplay, "Frame payload exceeds one full display"},
        UpdateRectCase{"runningTotalAlreadyPastCapacity",
                       {0, 0, 1, 1, 0, 4},
                       fullDisplay + 8,
                       "Frame payload exceeds one full display"}),
    [](const auto& info) { return std::string(info.param.name); });

// Compressed rows, once accepted: the payload is 1 up to the codec's worst case for the pixels, and
// the slot counts the pixels, not the bytes that travel.
struct CompressedRectCase {
    const char* name;
    RectRecord rect;
    // The encodings agreed on for the connection, as bits; 0 leaves raw pixels as the only
    // readable format.
    std::uint32_t accepted;
    // Counted in unpacked pixel bytes, for compressed rectangles as well.
    std::uint64_t bytesSoFar;
    const char* expected;
};

class CompressedRectCheck : public ::testing::TestWithParam<CompressedRectCase> {};

// Differs from the raw test in passing the accepted encodings as the last argument, which the raw
// test leaves at its default.
TEST_P(CompressedRectCheck, AppliesTheChecksInOrder) {
    const CompressedRectCase& c = GetParam();
    const Record record = rectRecord(c.rect);
    EXPECT_EQ(wireErrorOf([&] {
                  WireFormat::checkUpdateRect(record, displayW, displayH, c.bytesSoFar, fullDisplay,
                                              c.accepted);
              }),
              c.expected);
}

constexpr std::uint32_t compressed = Encodings::compressedRows;
// Asked of the codec rather than written as a number, so the limit follows the codec if its worst
// case changes. The cast fits it to the record's 32-bit length field.
const std::uint32_t wholeBound = static_cast<std::uint32_t>(RowCodec::bound(fullDisplay));
constexpr const char* mismatch = "Update payload size does not match its rectangle";

// Format 1 is readable only when the compressed-rows bit is accepted; the moves bit does not help,
// and format 2 is refused even with both bits set. In the overflow row 19601 + 400 = 20001 exceeds
// 20000 although only 10 bytes travel. Accepting compression does not loosen the raw rule: 2 × 2
// pixels still need exactly 16 bytes, so 15 fail.
INSTANTIATE_TEST_SUITE_P(
    Receiver, CompressedRectCheck,
    ::testing::Values(
        CompressedRectCase{"notAccepted", {0, 0, 100, 50, 1, 100}, 0, 0, "Unsupported pixel format"},
        CompressedRectCase{
            "onlyMovesAccepted", {0, 0, 100, 50, 1, 100}, Encodings::moves, 0, "Unsupported pixel format"},
        CompressedRectCase{"movesNeverRead",
                           {0, 0, 100, 50, 2, 8},
                           compressed | Encodings::moves,
                           0,
                           "Unsupported pixel format"},
        CompressedRectCase{"shortPayload", {0, 0, 100, 50, 1, 1}, compressed, 0, ""},
        CompressedRectCase{"emptyPayload", {0, 0, 100, 50, 1, 0}, compressed, 0, mismatch},
        CompressedRectCase{"worstCase", {0, 0, 100, 50, 1, wholeBound}, compressed, 0, ""},
        CompressedRectCase{"pastWorstCase", {0, 0, 100, 50, 1, wholeBound + 1}, compressed, 0, mismatch},
        CompressedRectCase{"boundsFirst", {0, 0, 101, 50, 1, 0}, compressed, 0, outside},
        // 10 bytes on the wire, 400 in the slot: the slot's room is what counts.
        CompressedRectCase{"pixelsFillTheSlot", {0, 0, 10, 10, 1, 10}, compressed, fullDisplay - 400, ""},
        CompressedRectCase{"pixelsOverflowTheSlot",
                           {0, 0, 10, 10, 1, 10},
                           compressed,
                           fullDisplay - 399,
                           "Frame payload exceeds one full display"},
        CompressedRectCase{"rawStillExact", {0, 0, 2, 2, 0, 15}, compressed, 0, mismatch}),
    [](const auto& info) { return std::string(info.param.name); });

// Covers both directions of the negotiation: the hello carries what is offered, and
// checkHelloReply returns what was accepted. Zero on either side means raw pixels only, so leaving
// the argument out must encode as zero.
TEST(HelloEncodings, TravelBothWaysAndAPlainHelloOffersNone) {
    HelloMessage hello{
        .width = 640, .height = 480, .encodings = Encodings::compressedRows | Encodings::moves};
    EXPECT_EQ(WireFormat::decodeHello(WireFormat::encodeHello(hello)), hello);
    EXPECT_EQ(WireFormat::decodeHello(WireFormat::encodeHello({640, 480})).encodings, 0u);
    EXPECT_EQ(WireFormat::checkHelloReply(WireFormat::encodeHelloReply()), 0u);
    EXPECT_EQ(WireFormat::checkHelloReply(WireFormat::encodeHelloReply(Encodings::compressedRows)),
              Encodings::compressedRows);
}

TEST(UpdateRectCheck, LargeDisplayLengthIsComparedWithoutWrapping) {
    // 32768 × 32768 × 4 is 2^32: as a u32 product it would be 0 and match a zero-length field.
    Record record = rectRecord({0, 0, 32768, 32768, 0, 0});
    // Display and capacity are as large as the rectangle, so bounds and total would both pass and
    // the length comparison alone decides: 2^32 against the 0 in the record.
    EXPECT_EQ(wireErrorOf([&] { WireFormat::checkUpdateRect(record, 32768, 32768, 0, 1ULL << 32); }),
              "Update payload size does not match its rectangle");
}

TEST(UpdateRectCheck, RectanglesOfOneFrameFitExactlyThenOneMoreFails) {
    // Five rectangles of 20 × 50 fill the 100 × 50 display's slot exactly; a sixth fails though it lies
    // inside.
    std::uint64_t total = 0;
    // The left edges are 0, 20, 40, 60 and 80, so the strips cover the display without overlap,
    // each adding 20 × 50 × 4 = 4000 bytes.
    for (std::uint32_t i = 0; i < 5; ++i) {
        UpdateRectHeader rect = WireFormat::checkUpdateRect(WireFormat::encodeUpdateRect(i * 20, 0, 20, 50),
                                                            displayW, displayH, total, fullDisplay);
        // The caller keeps the running total: the check receives it as an argument and remembers
        // nothing between rectangles.
        total += rect.payloadLength;
    }
    EXPECT_EQ(total, fullDisplay);
    // The smallest possible rectangle needs 4 bytes, and 20000 + 4 exceeds the slot.
    EXPECT_EQ(wireErrorOf([&] {
                  WireFormat::checkUpdateRect(WireFormat::encodeUpdateRect(0, 0, 1, 1), displayW, displayH,
                                              total, fullDisplay);
              }),
              "Frame payload exceeds one full display");
}

// --- Classification -----------------------------------------------------------------------------

TEST(Classify, KnownCodesOnly) {
    // Lists each known code with 0 and 11 on either side. The two large codes need more than the
    // lowest byte, so typeCode must read the full field to return them.
    const std::vector<std::pair<std::uint32_t, std::optional<MessageType>>> cases = {
        {0, std::nullopt},
        {1, MessageType::hello},
        {2, MessageType::helloReply},
        {3, MessageType::frameUpdate},
        {4, MessageType::updateRect},
        {5, MessageType::ack},
        {6, MessageType::settings},
        {7, MessageType::displayReport},
        {8, MessageType::paceReport},
        {9, MessageType::timingRequest},
        {10, MessageType::frameTiming},
        {11, std::nullopt},
        {0x100, std::nullopt},
        {0xFFFFFFFF, std::nullopt},
    };
    for (const auto& [code, expected] : cases) {
        // An unknown code is an ordinary result here, an empty optional, whereas the decoders
        // throw on one.
        EXPECT_EQ(WireFormat::classify(code), expected) << "code " << code;
        // typeCode reads the first four bytes only: it works on an otherwise zero record and for
        // codes that classify does not know.
        EXPECT_EQ(WireFormat::typeCode(withCode(Record{}, code)), code);
    }
}

// The accepted codes are 5, 6, 7, 8 and 10. Comparing whole InboundMessage values checks both
// which kind was chosen and what was decoded into it.
TEST(ClassifyInbound, DecodesTheFiveSenderMessages) {
    EXPECT_EQ(WireFormat::classifyInbound(WireFormat::encodeAck(12, -7)), InboundMessage(AckMessage{12, -7}));
    SharedSettings settings{true, true, false, 25};
    EXPECT_EQ(WireFormat::classifyInbound(WireFormat::encodeSettings(settings)), InboundMessage(settings));
    DisplayReportMessage display{1, 2, 3, 4, 5, 6, 7};
    EXPECT_EQ(WireFormat::classifyInbound(WireFormat::encodeDisplayReport(display)), InboundMessage(display));
    PaceReportMessage pace{8, 9, 10, 11};
    EXPECT_EQ(WireFormat::classifyInbound(WireFormat::encodePaceReport(pace)), InboundMessage(pace));
    FrameTimingMessage timing{1, 2, 3, 4, 5, false, 6};
    EXPECT_EQ(WireFormat::classifyInbound(WireFormat::encodeFrameTiming(timing)), InboundMessage(timing));
}

// Other codes must come back as IgnoredMessage with the code kept, and without an exception, so an
// unexpected record need not end the receiving loop.
TEST(ClassifyInbound, IgnoresEveryOtherCodeWhateverItsContent) {
    Record junk;
    // Filler that is valid for no field in particular; a decoder that looked past the code would
    // meet nonsense.
    junk.fill(0xA5);
    // Code 9 is the telling one: classify knows it as timingRequest, yet it is not among the
    // messages taken in here. Likewise 1 to 4 are known but ignored.
    for (std::uint32_t code : {0u, 1u, 2u, 3u, 4u, 9u, 11u, 12u, 0x80000000u, 0xFFFFFFFFu}) {
        EXPECT_EQ(WireFormat::classifyInbound(withCode(junk, code)), InboundMessage(IgnoredMessage{code}))
            << "code " << code;
    }
}

// --- Arithmetic -----------------------------------------------------------------------------------

struct GlassDeltaCase {
    const char* name;
    // Both times are in nanoseconds, unsigned; the expected difference, glass minus now, is in
    // signed microseconds.
    std::uint64_t glass;
    std::uint64_t now;
    std::int32_t expected;
};

class GlassDelta : public ::testing::TestWithParam<GlassDeltaCase> {};

// Truncation is toward zero on both sides, so -1500 ns gives -1 µs and not -2, and anything under
// a microsecond either way gives 0.
TEST_P(GlassDelta, TruncatesTowardZeroAndClamps) {
    EXPECT_EQ(WireFormat::glassDeltaMicros(GetParam().glass, GetParam().now), GetParam().expected);
}

// Large enough that the rows can subtract forty minutes from it without going below zero.
constexpr std::uint64_t base = 1'000'000'000'000'000ULL;

// Forty minutes are 2,400,000,000 µs, more than a signed 32-bit number holds, so the result stops
// at the limit. The rows ending in 999 ns show that truncation comes before the limit:
// 2,147,483,646,999 ns is 2147483646 µs. In the last two rows the difference does not fit in
// signed 64 bits either; cast directly, it would look like -1 or 1 ns and give 0. The lowest value
// is written as -2147483647 - 1 because 2147483648 is too large for an int literal.
INSTANTIATE_TEST_SUITE_P(
    Ack, GlassDelta,
    ::testing::Values(GlassDeltaCase{"equal", base, base, 0},
                      GlassDeltaCase{"twoAndAHalfMillisAfter", base + 2'500'000, base, 2500},
                      GlassDeltaCase{"oneAndAHalfMicrosBefore", base - 1'500, base, -1},
                      GlassDeltaCase{"999NanosAfter", base + 999, base, 0},
                      GlassDeltaCase{"999NanosBefore", base - 999, base, 0},
                      GlassDeltaCase{"fortyMinutesAfter", base + 2'400'000'000'000ULL, base, 2147483647},
                      GlassDeltaCase{"fortyMinutesBefore", base - 2'400'000'000'000ULL, base,
                                     -2147483647 - 1},
                      GlassDeltaCase{"upperLimitExactly", base + 2'147'483'647'999ULL, base, 2147483647},
                      GlassDeltaCase{"justBelowUpperLimit", base + 2'147'483'646'999ULL, base, 2147483646},
                      GlassDeltaCase{"lowerLimitExactly", base - 2'147'483'648'999ULL, base, -2147483647 - 1},
                      GlassDeltaCase{"justAboveLowerLimit", base - 2'147'483'647'999ULL, base, -2147483647},
                      GlassDeltaCase{"clocksFarApartAfter", 0xFFFFFFFFFFFFFFFFULL, 0, 2147483647},
                      GlassDeltaCase{"clocksFarApartBefore", 0, 0xFFFFFFFFFFFFFFFFULL, -2147483647 - 1}),
    [](const auto& info) { return std::string(info.param.name); });

// Takes now, the capture time and the delta: 30 ms since capture plus 2500 µs is 0.0325 s. In the
// last row the capture lies 1 ms after now, and the result must be -0.001, not the huge number an
// unsigned subtraction would give.
TEST(LatencySeconds, AddsTheGlassDeltaToTheTimeSinceCapture) {
    EXPECT_DOUBLE_EQ(WireFormat::latencySeconds(base + 30'000'000, base, 2500), 0.0325);
    EXPECT_DOUBLE_EQ(WireFormat::latencySeconds(base + 30'000'000, base, -2500), 0.0275);
    EXPECT_DOUBLE_EQ(WireFormat::latencySeconds(base, base, 0), 0.0);
    EXPECT_DOUBLE_EQ(WireFormat::latencySeconds(base, base + 1'000'000, 0), -0.001);
}

struct ThousandthsCase {
    const char* name;
    double value;
    std::uint32_t expected;
};

class Thousandths : public ::testing::TestWithParam<ThousandthsCase> {};

// Rounding is to the nearest whole thousandth, and whatever cannot be held in an unsigned 32-bit
// number is moved to the nearest end, or to 0 for NaN.
TEST_P(Thousandths, RoundsHalvesAwayFromZeroAndClamps) {
    EXPECT_EQ(WireFormat::thousandths(GetParam().value), GetParam().expected);
}

// 0.0025 is 2.5 thousandths and becomes 3, where rounding halves to even would give 2. Negative
// values end at 0 even when rounding alone would give -1. NaN and the infinities need rows of
// their own because converting them straight to an integer is undefined in C++.
INSTANTIATE_TEST_SUITE_P(
    Reports, Thousandths,
    ::testing::Values(ThousandthsCase{"twoAndAHalfMicros", 0.0025, 3},
                      ThousandthsCase{"twoPointFourMicros", 0.0024, 2},
                      ThousandthsCase{"halfMicro", 0.0005, 1}, ThousandthsCase{"justBelowHalf", 0.000499, 0},
                      ThousandthsCase{"twoSeconds", 2.0, 2000}, ThousandthsCase{"zero", 0.0, 0},
                      ThousandthsCase{"negative", -3.0, 0}, ThousandthsCase{"negativeHalf", -0.0005, 0},
                      ThousandthsCase{"nan", std::nan(""), 0},
                      ThousandthsCase{"largestExact", 4294967.295, 4294967295u},
                      ThousandthsCase{"aboveRange", 5e9, 4294967295u},
                      ThousandthsCase{"infinity", std::numeric_limits<double>::infinity(), 4294967295u},
                      ThousandthsCase{"minusInfinity", -std::numeric_limits<double>::infinity(), 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TimingRequest, SecondsBecomeTruncatedMillis) {
    // Unlike thousandths, this conversion cuts off: 1.9999 s is 1999.9 ms and becomes 1999, not
    // 2000. Negative and NaN durations become 0, and 1e12 s stops at the largest 32-bit value.
    const std::vector<std::pair<double, std::uint32_t>> cases = {
        {10.0, 10000}, {1.9999, 1999}, {0.0, 0}, {-1.0, 0}, {std::nan(""), 0}, {1e12, 4294967295u}};
    for (const auto& [seconds, millis] : cases) {
        EXPECT_EQ(WireFormat::timingRequestForSeconds(seconds).durationMillis, millis) << seconds;
    }
}

} // namespace
} // namespace orvane::link
