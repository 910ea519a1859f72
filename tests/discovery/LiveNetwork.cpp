/*
 * Connects the discovery tests to the harness's network and to Qt's event loop. Names of
 * namespaces, links and addresses are read from environment variables, and a run without them
 * yields a reason that the tests can skip with. The fixture holds a QCoreApplication for the
 * length of one test, and the spin functions rely on it being there.
 */
#include "discovery/LiveNetwork.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <cstdlib>

namespace orvane::discovery::testing {

namespace {

std::string environment(const char* name) {
    // An unset variable and an empty one look the same to callers; constructing a std::string from
    // a null pointer would be undefined.
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

} // namespace

std::optional<LiveNetwork> LiveNetwork::current(std::string& why) {
    // The values are matched to the fields by position, and all are strings, so a swapped pair
    // would still compile.
    LiveNetwork network{
        environment("ORVANE_TEST_NETNS"),           environment("ORVANE_TEST_PEER_NETNS"),
        environment("ORVANE_TEST_PEER_BUS"),        environment("ORVANE_TEST_LINK"),
        environment("ORVANE_TEST_PEER_LINK"),       environment("ORVANE_TEST_OTHER_LINK"),
        environment("ORVANE_TEST_OTHER_PEER_LINK"), environment("ORVANE_TEST_PEER_IPV4"),
        environment("ORVANE_TEST_OTHER_PEER_IPV4"),
    };
    // These three decide alone; the other six fields may be empty in a network that is returned.
    if (network.netns.empty() || network.peerNetns.empty() || network.link.empty()) {
        why = environment("ORVANE_DISCOVERY_UNAVAILABLE");
        if (why.empty()) {
            why = "needs the network namespaces and avahi-daemons of tests/discovery/run-with-avahi.sh "
                  "(ctest runs the test through it)";
        }
        return std::nullopt;
    }
    return network;
}

QProcessEnvironment toolEnvironment(const QString& configHome) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("ORVANE_CONFIG_HOME", configHome);
    return environment;
}

bool shell(const std::string& command) {
    return std::system(command.c_str()) == 0;
}

void QtLoopTest::SetUp() {
    app_ = std::make_unique<QCoreApplication>(argc_, argv_);
}

void QtLoopTest::TearDown() {
    // Deliver what is queued for objects that are already gone, then end the application.
    QCoreApplication::processEvents();
    app_.reset();
}

void QtLoopTest::spinFor(std::chrono::milliseconds duration) {
    QEventLoop loop;
    QTimer::singleShot(duration, &loop, &QEventLoop::quit);
    loop.exec();
}

bool QtLoopTest::spinUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    QElapsedTimer elapsed;
    elapsed.start();
    while (!condition()) {
        // The condition is tested before the clock, so a zero limit still tests it once. With 25
        // ms, tests fall at about 0, 10, 20 and 30 ms, and the last one gives up.
        if (elapsed.elapsed() >= limit.count()) {
            return false;
        }
        QEventLoop loop;
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

} // namespace orvane::discovery::testing
