/*
 * Pins down the bytes of TXT records in both directions: dictionaries are encoded and compared
 * with hand-built records, and good and damaged records are decoded and compared with
 * dictionaries. The entries() helper builds the expected bytes without the encoder, so an error
 * there cannot hide itself. Further tests send panel geometry through a full round trip, probe
 * UTF-8 validation at its limits, and pass records through Avahi's string lists, where the order
 * of entries decides which duplicate wins.
 */
#include "discovery/TXTRecord.h"

#include "discovery/AvahiTXT.h"
#include "link/PanelGeometry.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace orvane::discovery {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Length-prefixed entries, written out as the wire has them.
Bytes entries(const std::vector<std::string>& texts) {
    // The length is one byte, so each text must be at most 255 bytes long. "h=1117" becomes 6 and
    // then its six characters. No texts give no bytes at all, not the single zero byte of an empty
    // record.
    Bytes bytes;
    for (const std::string& text : texts) {
        bytes.push_back(static_cast<std::uint8_t>(text.size()));
        bytes.insert(bytes.end(), text.begin(), text.end());
    }
    return bytes;
}

TEST(TXTRecordEncode, ByteCases) {
    const std::string long300(300 - 2, 'x'); // "a=" + 298 bytes = 300
    // 255 is the largest length one byte can hold, so this entry is kept and the next, one byte
    // longer, is dropped.
    const std::string exactly255(255 - 2, 'y');
    const std::string exactly256(256 - 2, 'z');
    struct Case {
        std::string what;
        link::TXTDictionary dictionary;
        Bytes expected;
    };
    // An entry that is too long is dropped whole, never cut, and the others stay. When nothing
    // remains the record is one zero byte, the same as for an empty dictionary.
    const Case cases[] = {
        {"keys in ascending order", {{"w", "1728"}, {"h", "1117"}}, entries({"h=1117", "w=1728"})},
        {"empty dictionary", {}, Bytes{0}},
        {"300-byte entry left out", {{"a", long300}, {"b", "1"}}, entries({"b=1"})},
        {"every entry left out", {{"a", long300}}, Bytes{0}},
        {"255 bytes kept", {{"k", exactly255}}, entries({"k=" + exactly255})},
        {"256 bytes left out", {{"k", exactly256}, {"v", "1"}}, entries({"v=1"})},
        {"empty value", {{"flag", ""}}, entries({"flag="})},
        {"value with equals signs", {{"k", "a=b"}}, entries({"k=a=b"})},
        {"UTF-8 kept as it is", {{"name", "Caf\xC3\xA9"}}, entries({"name=Caf\xC3\xA9"})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(TXTRecord::encode(c.dictionary), c.expected);
    }
}

TEST(TXTRecordDecode, ByteCases) {
    Bytes truncated = entries({"a=1"});
    // Announces 40 bytes where 10 follow; the entry before it must survive.
    truncated.push_back(40);
    truncated.insert(truncated.end(), 10, 'q');
    // The bad entry stands between two good ones, to show that decoding skips it and goes on,
    // unlike after a length that runs past the end.
    Bytes invalidUTF8 = entries({"a=1"});
    Bytes bad = entries({"b=\xC3"}); // a lead byte without its continuation
    invalidUTF8.insert(invalidUTF8.end(), bad.begin(), bad.end());
    Bytes afterBad = entries({"c=3"});
    invalidUTF8.insert(invalidUTF8.end(), afterBad.begin(), afterBad.end());
    Bytes withEmpty = entries({"a=1"});
    // A zero length in the middle is an empty entry and does not end the record.
    withEmpty.push_back(0);
    Bytes rest = entries({"b=2"});
    withEmpty.insert(withEmpty.end(), rest.begin(), rest.end());

    struct Case {
        std::string what;
        Bytes record;
        link::TXTDictionary expected;
    };
    // Keys are compared after lower-casing, so "W=1728" and "w=99" are duplicates and 1728 stays.
    // The non-ASCII case needs real Unicode lower-casing: the bytes C3 89 become C3 A9.
    const Case cases[] = {
        {"lower-cased keys, first value wins, flag without value",
         entries({"W=1728", "w=99", "flag"}),
         {{"w", "1728"}, {"flag", ""}}},
        {"empty key skipped", entries({"=5", "a=1"}), {{"a", "1"}}},
        {"value keeps further equals signs", entries({"k=a=b"}), {{"k", "a=b"}}},
        {"a length beyond the end stops decoding", truncated, {{"a", "1"}}},
        {"invalid UTF-8 entry skipped", invalidUTF8, {{"a", "1"}, {"c", "3"}}},
        {"empty entry skipped", withEmpty, {{"a", "1"}, {"b", "2"}}},
        {"single zero byte", Bytes{0}, {}},
        {"no bytes at all", Bytes{}, {}},
        {"a lone length byte", Bytes{5}, {}},
        {"mixed-case key", entries({"MmH=223"}), {{"mmh", "223"}}},
        {"non-ASCII key lower-cased", entries({"\xC3\x89T\xC3\x89=1"}), {{"\xC3\xA9t\xC3\xA9", "1"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(TXTRecord::decode(c.record), c.expected);
    }
}

TEST(TXTRecord, GeometryTravelsThroughTheRecord) {
    const link::PanelGeometry panels[] = {
        link::defaultReceiverPanel,
        {1512, 982, 2, 32, 302, 196, 60},
    };
    for (const auto& panel : panels) {
        EXPECT_EQ(link::PanelGeometry::fromTXTRecord(TXTRecord::decode(TXTRecord::encode(panel.txtRecord()))),
                  panel);
    }
}

TEST(TXTRecord, UTF8Validation) {
    struct Case {
        std::string text;
        bool valid;
    };
    // The cases lie on both sides of each limit: F4 8F BF BF is the last valid code point and F4
    // 90 80 80 the first beyond it. In the last case a lead byte is followed by "(", which is no
    // continuation byte.
    const Case cases[] = {
        {"", true},
        {"plain", true},
        {"\xC3\xA9", true},
        {"\xE2\x82\xAC", true},
        {"\xF0\x9F\x98\x80", true},
        {"\xF4\x8F\xBF\xBF", true},  // U+10FFFF
        {"\xC3", false},             // cut short
        {"\x80", false},             // continuation first
        {"\xC0\xAF", false},         // overlong
        {"\xE0\x80\xAF", false},     // overlong
        {"\xED\xA0\x80", false},     // surrogate
        {"\xF4\x90\x80\x80", false}, // beyond U+10FFFF
        {"\xFF", false},
        {"a\xC3(", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // A view of the case's own text, taken as unsigned because bytes from 0x80 up can be
        // negative as char.
        std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(c.text.data()),
                                            c.text.size());
        EXPECT_EQ(TXTRecord::isValidUTF8(bytes), c.valid);
    }
}

TEST(AvahiTXT, StringListsCarryOurBytesUnchanged) {
    // The last dictionary has an entry of 300 bytes, which encode leaves out, so its record holds
    // b=1 alone.
    const link::TXTDictionary dictionaries[] = {
        link::defaultReceiverPanel.txtRecord(),
        {},
        {{"flag", ""}, {"k", "a=b"}},
        {{"a", std::string(298, 'x')}, {"b", "1"}},
    };
    for (const auto& dictionary : dictionaries) {
        Bytes record = TXTRecord::encode(dictionary);
        AvahiTXT::List list = AvahiTXT::fromBytes(record);
        EXPECT_EQ(AvahiTXT::toBytes(list.get()), record);
        EXPECT_EQ(TXTRecord::decode(AvahiTXT::toBytes(list.get())), TXTRecord::decode(record));
    }
    // Avahi has a null pointer for an empty list, and it must give the same single zero byte as an
    // empty dictionary.
    EXPECT_EQ(AvahiTXT::toBytes(nullptr), Bytes{0});
    // Stricter than decode: a length of 40 with one byte after it throws here, where decode would
    // stop and keep what it had.
    EXPECT_THROW(AvahiTXT::fromBytes(Bytes{40, 'a'}), std::invalid_argument);
}

// A resolver hands over its list first entry first (seen on the wire and in the list between two
// avahi-daemons): w=640 before w=8192 on the wire must keep 640, as the decoding rule keeps the
// first of duplicate keys, and the panel stays within its bounds.
TEST(AvahiTXT, AResolvedRecordKeepsItsOrderSoTheFirstDuplicateWins) {
    struct Case {
        std::vector<std::string> wire;
        link::TXTDictionary expected;
    };
    const Case cases[] = {
        {{"v=1", "w=640", "W=8192", "h=480"}, {{"v", "1"}, {"w", "640"}, {"h", "480"}}},
        {{"n=0", "n=500"}, {{"n", "0"}}},
        {{"flag", "flag=1"}, {{"flag", ""}}},
        {{}, {}},
    };
    for (const auto& c : cases) {
        // As the resolver hands it over: the record's first entry at the head.
        AvahiStringList* list = nullptr;
        // avahi_string_list_add puts the new entry at the head, so the entries are added from last
        // to first: for n=0, n=500 the 500 goes in first and n=0 ends up in front.
        for (auto entry = c.wire.rbegin(); entry != c.wire.rend(); ++entry) {
            list = avahi_string_list_add(list, entry->c_str());
        }
        AvahiTXT::List owned(list);
        // entries() gives no bytes for an empty wire, while an empty list is told as one zero
        // byte.
        EXPECT_EQ(AvahiTXT::resolvedBytes(owned.get()), c.wire.empty() ? Bytes{0} : entries(c.wire));
        EXPECT_EQ(TXTRecord::decode(AvahiTXT::resolvedBytes(owned.get())), c.expected);
    }
}

} // namespace
} // namespace orvane::discovery
