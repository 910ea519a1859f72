/*
 * Carries SIGINT and SIGTERM into the Qt event loop through a socket pair: the handler writes to
 * one end, a notifier watches the other and calls the quit function. The pair is a file-level
 * array because a signal handler receives no object to work on.
 */
#include "program/QuitSignals.h"

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace orvane::program {

namespace {

int sockets[2] = {-1, -1};

void onSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(sockets[0], &byte, 1);
}

} // namespace

QuitSignals::QuitSignals(std::function<void()> quit, QObject* parent)
    : QObject(parent)
    , quit_(std::move(quit)) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, sockets) != 0) {
        return;
    }
    notifier_ = std::make_unique<QSocketNotifier>(sockets[1], QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, [this] {
        char byte = 0;
        // Reads until the socket is empty, so several signals waiting together lead to one call of
        // quit_.
        while (::read(sockets[1], &byte, 1) > 0) {
        }
        if (quit_) {
            quit_();
        }
    });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

QuitSignals::~QuitSignals() {
    if (sockets[0] < 0) {
        return;
    }
    // The default actions return first, so that no later signal runs the handler on closed
    // sockets.
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    notifier_.reset();
    ::close(sockets[0]);
    ::close(sockets[1]);
    sockets[0] = sockets[1] = -1;
}

} // namespace orvane::program
