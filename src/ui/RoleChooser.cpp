/*
 * Builds the first screen and reports the chosen role through one callback shared by both tiles.
 * The choice isn't stored here: a click calls straight through to the caller.
 */
#include "ui/RoleChooser.h"

#include "ui/RoleButton.h"
#include "ui/Style.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace orvane::ui {

RoleChooser::RoleChooser(std::function<void(app::Role)> choose, QWidget* parent)
    : QWidget(parent) {
    // Makes a click action for one role. The inner lambda copies both the callback and the role,
    // since it outlives this constructor. An empty callback makes the tiles do nothing.
    auto pick = [choose](app::Role role) {
        return [choose, role] {
            if (choose) {
                choose(role);
            }
        };
    };
    sender_ =
        new RoleButton("display.2", "Extend this computer",
                       "This is the computer I work on. Add a display that appears on the other computer.",
                       pick(app::Role::sender));
    receiver_ = new RoleButton("display", "Be the display",
                               "Use this computer's screen as the other computer's extended display.",
                               pick(app::Role::receiver));

    auto* title = Style::label("How will you use this computer?", Style::title());
    auto* note = Style::label("Connect your two laptops with a Thunderbolt cable, then pick a role on each.",
                              Style::body(), true);
    note->setAlignment(Qt::AlignHCenter);
    // Wrapping must be on before heightForWidth is asked below, or the answer is the height of a
    // single line. A text 600 pixels wide, for example, gets a width of 600 * 3 / 5 = 360 and so
    // needs two lines.
    note->setWordWrap(true);
    // Two even lines read better than a full one with a word left over below it.
    note->setFixedWidth(note->fontMetrics().horizontalAdvance(note->text()) * 3 / 5);
    // Centred in the stack, the label gets its one-line hint's height unless it is told both.
    note->setFixedHeight(note->heightForWidth(note->width()));
    auto* tiles = new QHBoxLayout;
    tiles->setSpacing(16);
    // Equal stretches on both sides keep the two tiles centred.
    tiles->addStretch(1);
    tiles->addWidget(sender_);
    tiles->addWidget(receiver_);
    tiles->addStretch(1);

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 24, 0, 24);
    stack->setSpacing(20);
    stack->addWidget(title, 0, Qt::AlignHCenter);
    stack->addWidget(note, 0, Qt::AlignHCenter);
    stack->addLayout(tiles);
}

} // namespace orvane::ui
