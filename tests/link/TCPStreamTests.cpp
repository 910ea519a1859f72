#include "fakes/LoopbackPair.h"
#include "link/RecordIO.h"
#include "link/WireFormat.h"

#include <gtest/gtest.h>

namespace orvane::link {
namespace {

TEST(TCPStream, CarriesRecordsBothWays) {
    fakes::LoopbackPair pair;
    RecordIO::write(*pair.client, WireFormat::encodeHello({640, 480}));
    EXPECT_EQ(WireFormat::decodeHello(RecordIO::read(*pair.server)), (HelloMessage{640, 480}));
    RecordIO::write(*pair.server, WireFormat::encodeHelloReply());
    EXPECT_NO_THROW(WireFormat::checkHelloReply(RecordIO::read(*pair.client)));
}

} // namespace
} // namespace orvane::link
