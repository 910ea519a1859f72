#pragma once

#include "discovery/BridgeState.h"
#include "ui/InfoRow.h"

#include <optional>

namespace orvane::ui {

// The "Addresses" row: the bridge's addresses one per line, selectable for copying. Present only
// while the screen allows it (statistics shown) and a bridge with at least one address exists.
class BridgeDetailRows : public InfoRow {
    Q_OBJECT
public:
    explicit BridgeDetailRows(QWidget* parent = nullptr);

    void setBridge(const std::optional<discovery::BridgeState>& bridge);
    void setAllowed(bool allowed);
    bool isPresent() const;

private:
    void refresh();

    std::optional<discovery::BridgeState> bridge_;
    bool allowed_ = true;
};

} // namespace orvane::ui
