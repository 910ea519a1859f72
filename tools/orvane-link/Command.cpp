#include "Command.h"

#include <algorithm>
#include <deque>

namespace orvane::tools {

namespace {

// Built on first use, so that registrars in other files may run in any order.
std::deque<Command>& commands() {
    static std::deque<Command> list;
    return list;
}

} // namespace

void CommandRegistry::add(Command command) {
    commands().push_back(std::move(command));
}

std::vector<const Command*> CommandRegistry::all() {
    std::vector<const Command*> result;
    for (const Command& command : commands()) {
        result.push_back(&command);
    }
    std::stable_sort(result.begin(), result.end(), [](const Command* a, const Command* b) {
        return a->order != b->order ? a->order < b->order : a->name < b->name;
    });
    return result;
}

const Command* CommandRegistry::find(std::string_view name) {
    for (const Command& command : commands()) {
        if (command.name == name) {
            return &command;
        }
    }
    return nullptr;
}

} // namespace orvane::tools
