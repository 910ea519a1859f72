#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace orvane::ui::testing {

// A web server on loopback, on a thread of its own, that answers release-feed requests the way
// a broken or hostile server would. One connection at a time; every answer ends the connection.
class HostileFeedServer {
public:
    enum class Kind {
        answer,      // 200 with `text` as the body
        endless,     // a chunked body that never ends
        huge,        // announces 1 GiB and sends it
        unannounced, // no length: sends until the client goes
        gzipBomb,    // gzip of endless zeros, 13 bits for every 258 bytes, until the client goes
        trickle,     // one byte of the body every 200 ms
        silent,      // reads the request and never answers
        redirect,    // 302 to `text`, with "{n}" in it replaced by the number of requests
    };

    HostileFeedServer();
    ~HostileFeedServer();
    HostileFeedServer(const HostileFeedServer&) = delete;
    HostileFeedServer& operator=(const HostileFeedServer&) = delete;

    void behave(Kind kind, std::string text = {});
    std::string url() const;
    int requests() const { return requests_; }

private:
    void run();
    void serve(int fd);
    bool sendAll(int fd, std::string_view data);

    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0};
    mutable std::mutex lock_;
    Kind kind_ = Kind::answer;
    std::string text_;
    std::thread thread_;
};

} // namespace orvane::ui::testing
