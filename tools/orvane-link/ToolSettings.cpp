/*
 * Reads the user-defaults file into an in-memory store and derives the shared settings from it.
 */
#include "ToolSettings.h"

#include "ToolOutput.h"
#include "platform/DefaultsFile.h"
#include "platform/MemoryDefaults.h"
#include "settings/SharedSettingsStore.h"

namespace orvane::tools {

link::SharedSettings ToolSettings::load() {
    return settings::SharedSettingsStore::load(*defaults());
}

std::unique_ptr<platform::Defaults> ToolSettings::defaults() {
    const platform::DefaultsFile::ReadResult file =
        platform::DefaultsFile::read(platform::DefaultsFile::location());
    // A problem with the file is reported but does not stop the tool; whatever values the read
    // result holds are used.
    if (file.problem) {
        ToolOutput::note("ignoring the settings file: " + *file.problem);
    }
    return std::make_unique<platform::MemoryDefaults>(file.contents.values);
}

} // namespace orvane::tools
