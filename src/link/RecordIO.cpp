/*
 * Moves one fixed-size record between memory and a byte stream, with a single stream call per
 * record in either direction.
 */
#include "link/RecordIO.h"

namespace orvane::link {

Record RecordIO::read(ByteStream& stream) {
    Record record{};
    stream.read(record.data(), static_cast<std::ptrdiff_t>(record.size()));
    return record;
}

void RecordIO::write(ByteStream& stream, const Record& record) {
    GatherBuffer buffer{record.data(), record.size()};
    stream.write(std::span<const GatherBuffer>(&buffer, 1));
}

} // namespace orvane::link
