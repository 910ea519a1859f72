#include "ToolSettings.h"

#include "ToolOutput.h"
#include "app/SharedSettingsStore.h"
#include "platform/JsonDefaultsFile.h"
#include "platform/MemoryDefaults.h"

namespace orvane::tools {

link::SharedSettings ToolSettings::load() {
    const platform::JsonDefaultsFile::ReadResult file =
        platform::JsonDefaultsFile::read(platform::JsonDefaultsFile::location());
    if (file.problem) {
        ToolOutput::note("ignoring the settings file: " + *file.problem);
    }
    const platform::MemoryDefaults defaults(file.contents.values);
    return app::SharedSettingsStore::load(defaults);
}

} // namespace orvane::tools
