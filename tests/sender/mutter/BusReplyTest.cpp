#include "sender/mutter/BusReply.h"

#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace orvane::sender::mutter {
namespace {

TEST(BusReplyTest, ErrorTextPrefersTheBusErrorOverTheResult) {
    BusReply refused;
    sd_bus_error_set(&refused.error, SD_BUS_ERROR_ACCESS_DENIED, "Screen casting is not allowed");
    EXPECT_EQ(refused.errorText(-EACCES), "Screen casting is not allowed");

    // A call that never reached the bus has no error; the result's errno says why.
    const BusReply unsent;
    EXPECT_EQ(unsent.errorText(-ENOTCONN), std::strerror(ENOTCONN));
}

} // namespace
} // namespace orvane::sender::mutter
