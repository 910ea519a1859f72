/*
 * Runs a helper program as a child process and turns its standard output into whole lines that
 * callers take one at a time. Both constructors go through start(), which waits for the child's
 * "ready" line. Output comes in through readLines(), which fills the store that waitForLine()
 * searches and removes from, so a line that is taken is gone for later callers.
 */
#include "discovery/PeerProcess.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcessEnvironment>
#include <QTimer>
#include <algorithm>

namespace orvane::discovery::testing {

PeerProcess::PeerProcess(const std::string& netns, const std::string& bus) {
    // ip and env replace themselves with the next program: the child's PID is the peer's.
    start("ip",
          {"netns", "exec", QString::fromStdString(netns), "env",
           QString::fromStdString("DBUS_SYSTEM_BUS_ADDRESS=" + bus), ORVANE_DISCOVERY_PEER},
          bus);
}

PeerProcess::PeerProcess(const std::string& bus) {
    start(ORVANE_DISCOVERY_PEER, {}, bus);
}

// A child that does not start within five seconds, or does not print "ready" within ten more,
// leaves ready_ false; callers learn of it through isReady(). The "ready" line is taken here and
// never shows up in lines().
void PeerProcess::start(const QString& program, const QStringList& arguments, const std::string& bus) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DBUS_SYSTEM_BUS_ADDRESS", QString::fromStdString(bus));
    process_.setProcessEnvironment(environment);
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QObject::connect(&process_, &QProcess::readyReadStandardOutput, [this] { readLines(); });
    process_.start(program, arguments);
    if (!process_.waitForStarted(5000)) {
        return;
    }
    ready_ = waitForLine([](const std::string& line) { return line == "ready"; }, std::chrono::seconds(10))
                 .has_value();
}

PeerProcess::~PeerProcess() {
    if (process_.state() != QProcess::NotRunning) {
        process_.closeWriteChannel(); // the peer ends at the end of its input
        if (!process_.waitForFinished(3000)) {
            process_.kill();
            process_.waitForFinished(3000);
        }
    }
}

void PeerProcess::send(const std::string& command) {
    process_.write(QByteArray::fromStdString(command + "\n"));
    process_.waitForBytesWritten(1000);
}

// Text after the last newline waits in pending_ for the rest of its line: "a\nb" stores "a" and
// keeps "b".
void PeerProcess::readLines() {
    pending_ += process_.readAllStandardOutput().toStdString();
    for (auto end = pending_.find('\n'); end != std::string::npos; end = pending_.find('\n')) {
        lines_.push_back(pending_.substr(0, end));
        pending_.erase(0, end + 1);
    }
}

std::optional<std::string> PeerProcess::waitForLine(const std::function<bool(const std::string&)>& condition,
                                                    std::chrono::milliseconds limit) {
    QElapsedTimer elapsed;
    elapsed.start();
    for (;;) {
        auto found = std::find_if(lines_.begin(), lines_.end(), condition);
        if (found != lines_.end()) {
            std::string line = *found;
            lines_.erase(found);
            return line;
        }
        // Output may have arrived since the search above, so there is one more read and search
        // before giving up. A child that has ended cuts the wait short.
        if (elapsed.elapsed() >= limit.count() || process_.state() == QProcess::NotRunning) {
            readLines();
            found = std::find_if(lines_.begin(), lines_.end(), condition);
            if (found != lines_.end()) {
                std::string line = *found;
                lines_.erase(found);
                return line;
            }
            return std::nullopt;
        }
        // Ten milliseconds of event loop let the readyRead signal fill lines_ before the next
        // search.
        QEventLoop loop;
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
    }
}

} // namespace orvane::discovery::testing
