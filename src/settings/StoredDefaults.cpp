/*
 * Reads the defaults file once, at construction, and answers from that copy, so later changes to
 * the file do not show.
 */
#include "settings/StoredDefaults.h"

#include "platform/DefaultsFile.h"
#include "settings/SharedSettingsStore.h"

namespace orvane::settings {

// Carries one read result through the delegating constructors, so problem_ and defaults_ come from
// the same read.
struct StoredDefaults::File {
    platform::DefaultsFile::ReadResult read;
};

StoredDefaults::StoredDefaults()
    : StoredDefaults(platform::DefaultsFile::location()) {}

StoredDefaults::StoredDefaults(const std::filesystem::path& path)
    : StoredDefaults(File{platform::DefaultsFile::read(path)}) {}

StoredDefaults::StoredDefaults(File file)
    : problem_(std::move(file.read.problem))
    , defaults_(std::move(file.read.contents.values)) {}

link::SharedSettings StoredDefaults::sharedSettings() const {
    return SharedSettingsStore::load(defaults_);
}

} // namespace orvane::settings
