/*
 * Keeps the bridge and the permission apart: each setter stores its half and refresh() derives
 * text and visibility from both, so the setters may come in either order.
 */
#include "ui/BridgeDetailRows.h"

#include <QStringList>

namespace orvane::ui {

BridgeDetailRows::BridgeDetailRows(QWidget* parent)
    : InfoRow("Addresses", QString(), parent) {
    valueLabel()->setTextInteractionFlags(Qt::TextSelectableByMouse);
    refresh();
}

void BridgeDetailRows::setBridge(const std::optional<discovery::BridgeState>& bridge) {
    bridge_ = bridge;
    refresh();
}

void BridgeDetailRows::setAllowed(bool allowed) {
    allowed_ = allowed;
    refresh();
}

bool BridgeDetailRows::isPresent() const {
    return allowed_ && bridge_ && !bridge_->addresses.empty();
}

void BridgeDetailRows::refresh() {
    QStringList lines;
    if (bridge_) {
        for (const auto& address : bridge_->addresses) {
            lines << QString::fromStdString(address);
        }
    }
    // The text is updated even while the row is hidden, so it is current when the row reappears.
    setValue(lines.join('\n'));
    setVisible(isPresent());
}

} // namespace orvane::ui
