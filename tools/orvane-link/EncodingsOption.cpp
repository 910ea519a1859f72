/*
 * Settles the encodings value from two places: the option's text wins and must parse, so bad text
 * throws instead of falling back, and the stored default is read only without the option.
 */
#include "EncodingsOption.h"

#include "UsageError.h"
#include "link/WireEncodings.h"
#include "settings/StoredDefaults.h"

namespace orvane::tools {

std::uint32_t chosenEncodings(const Options& options) {
    if (const auto text = options.value("--encodings")) {
        const auto encodings = link::WireEncodings::parse(*text);
        if (!encodings) {
            throw UsageError("Option --encodings needs auto or raw, not \"" + *text + "\"");
        }
        return *encodings;
    }
    const settings::StoredDefaults stored;
    return link::WireEncodings::fromStored(stored.defaults().text(link::WireEncodings::userDefaultKey));
}

} // namespace orvane::tools
