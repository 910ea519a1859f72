#include "ToolSettings.h"

#include "ToolOutput.h"
#include "platform/JsonDefaultsFile.h"
#include "platform/MemoryDefaults.h"
#include "settings/SharedSettingsStore.h"

namespace orvane::tools {

link::SharedSettings ToolSettings::load() {
    const platform::JsonDefaultsFile::ReadResult file =
        platform::JsonDefaultsFile::read(platform::JsonDefaultsFile::location());
    if (file.problem) {
        ToolOutput::note("ignoring the settings file: " + *file.problem);
    }
    const platform::MemoryDefaults defaults(file.contents.values);
    return settings::SharedSettingsStore::load(defaults);
}

} // namespace orvane::tools
