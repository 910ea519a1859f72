#pragma once

#include "link/ByteStream.h"
#include "link/Messages.h"

namespace orvane::link {

// Whole records over a byte stream. Failures are the stream's TransportErrors.
class RecordIO {
public:
    // Reads exactly one 32-byte record.
    static Record read(ByteStream& stream);
    // Writes one record as a single write, so it never interleaves with other writers.
    static void write(ByteStream& stream, const Record& record);
};

} // namespace orvane::link
