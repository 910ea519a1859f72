/*
 * Turns an option's text into a width and height: the text is split at the first "x", or at "×" if
 * there is none, and both halves must pass the same range check.
 */
#include "DisplaySize.h"

#include "UsageError.h"
#include "link/WireFormat.h"

#include <charconv>

namespace orvane::tools {

namespace {

// The end pointer must reach the end of the text, so "800px" fails, as do an empty half and a
// number too large for int.
bool parseDimension(std::string_view text, int& value) {
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    return result.ec == std::errc() && result.ptr == text.data() + text.size() && value >= 1 &&
           value <= static_cast<int>(link::maxDisplayDimension);
}

} // namespace

DisplaySize DisplaySize::parse(std::string_view text, std::string_view option) {
    std::size_t separator = text.find('x');
    std::size_t separatorLength = 1;
    if (separator == std::string_view::npos) {
        // The sign takes more than one byte: in UTF-8, "800×600" splits at byte 3 and the height
        // starts at byte 5.
        separator = text.find("\u00d7");
        separatorLength = std::string_view("\u00d7").size();
    }
    DisplaySize size;
    if (separator == std::string_view::npos || !parseDimension(text.substr(0, separator), size.width) ||
        !parseDimension(text.substr(separator + separatorLength), size.height)) {
        throw UsageError("Option " + std::string(option) +
                         " needs WIDTHxHEIGHT from 1x1 to 16384x16384, not \"" + std::string(text) + "\"");
    }
    return size;
}

std::string DisplaySize::description() const {
    return std::to_string(width) + "x" + std::to_string(height);
}

} // namespace orvane::tools
