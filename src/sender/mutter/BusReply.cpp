/*
 * Releases what a blocking sd-bus call left behind and turns its failure into readable text.
 */
#include "sender/mutter/BusReply.h"

#include <cstring>

namespace orvane::sender::mutter {

BusReply::~BusReply() {
    sd_bus_message_unref(message);
    sd_bus_error_free(&error);
}

std::string BusReply::errorText(int r) const {
    // sd-bus returns negative errno values, so -r is what strerror expects.
    return sd_bus_error_is_set(&error) ? error.message : std::strerror(-r);
}

} // namespace orvane::sender::mutter
