#pragma once

#include "app/Role.h"

#include <QWidget>
#include <functional>

namespace orvane::ui {

class RoleButton;

// The first screen: the question, a line on the cable, and one tile per role.
class RoleChooser : public QWidget {
    Q_OBJECT
public:
    explicit RoleChooser(std::function<void(app::Role)> choose, QWidget* parent = nullptr);

    RoleButton* senderTile() const { return sender_; }
    RoleButton* receiverTile() const { return receiver_; }

private:
    RoleButton* sender_;
    RoleButton* receiver_;
};

} // namespace orvane::ui
