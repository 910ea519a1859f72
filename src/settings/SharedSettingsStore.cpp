/*
 * Maps the shared settings to and from four keys of the defaults store: loading fills in for
 * absent or unusable values, storing writes all four fields unchecked.
 */
#include "settings/SharedSettingsStore.h"

#include <algorithm>

namespace orvane::settings {

link::SharedSettings SharedSettingsStore::load(const platform::Defaults& defaults) {
    link::SharedSettings settings;
    settings.showsStatistics = defaults.flag(showsStatisticsKey);
    settings.smoothMotion = defaults.boolean(smoothMotionKey).value_or(true);
    settings.fixedRefreshRate = defaults.boolean(fixedRefreshRateKey).value_or(true);
    // The test is on presence, not on the number, so a stored 0 is kept. An absent key or a stored
    // 15, which is not among the choices, becomes 20 and is never rounded to a neighbour.
    auto floor = defaults.integer(smoothMotionFloorMillisKey);
    bool allowed = floor && std::find(smoothMotionFloorChoices.begin(), smoothMotionFloorChoices.end(),
                                      *floor) != smoothMotionFloorChoices.end();
    settings.smoothMotionFloorMillis = allowed ? *floor : 20;
    return settings;
}

void SharedSettingsStore::store(const link::SharedSettings& settings, platform::Defaults& defaults) {
    defaults.setBoolean(showsStatisticsKey, settings.showsStatistics);
    defaults.setBoolean(smoothMotionKey, settings.smoothMotion);
    defaults.setBoolean(fixedRefreshRateKey, settings.fixedRefreshRate);
    defaults.setInteger(smoothMotionFloorMillisKey, settings.smoothMotionFloorMillis);
}

} // namespace orvane::settings
