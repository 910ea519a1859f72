#include "ToolSettings.h"

#include "ToolOutput.h"
#include "platform/DefaultsFile.h"
#include "platform/MemoryDefaults.h"
#include "settings/SharedSettingsStore.h"

namespace orvane::tools {

link::SharedSettings ToolSettings::load() {
    const platform::DefaultsFile::ReadResult file =
        platform::DefaultsFile::read(platform::DefaultsFile::location());
    if (file.problem) {
        ToolOutput::note("ignoring the settings file: " + *file.problem);
    }
    const platform::MemoryDefaults defaults(file.contents.values);
    return settings::SharedSettingsStore::load(defaults);
}

} // namespace orvane::tools
