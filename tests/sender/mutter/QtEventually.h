#pragma once

#include "sender/mutter/HeadlessMutter.h"

#include <QCoreApplication>
#include <chrono>
#include <functional>
#include <thread>

namespace orvane::sender::mutter::testing::qt {

// eventually for a test with Qt: between two looks it processes Qt's events, through which
// mutter's changes reach the test.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    return testing::eventually(condition, limit, [] {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    });
}

} // namespace orvane::sender::mutter::testing::qt
