#pragma once

#include <string>
#include <systemd/sd-bus.h>

namespace orvane::sender::mutter {

// The reply and error of one blocking method call, where sd_bus_call_method writes them; both are
// released when the call's scope ends.
struct BusReply {
    sd_bus_message* message = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;

    BusReply() = default;
    BusReply(const BusReply&) = delete;
    BusReply& operator=(const BusReply&) = delete;
    ~BusReply();

    // Why the call failed with r (negative): the bus's error message, or r's own text where the
    // call failed before an error came back.
    std::string errorText(int r) const;
};

} // namespace orvane::sender::mutter
