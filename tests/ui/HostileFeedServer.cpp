#include "HostileFeedServer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace orvane::ui::testing {

namespace {
constexpr int slice = 50; // ms: how often the thread looks at the stop flag

// Deflate's bits, least significant first; Huffman codes go in most significant bit first.
class BitWriter {
public:
    void bits(std::uint32_t value, int count) {
        for (int i = 0; i < count; ++i) {
            put((value >> i) & 1u);
        }
    }
    void code(std::uint32_t value, int count) {
        for (int i = count - 1; i >= 0; --i) {
            put((value >> i) & 1u);
        }
    }
    // The whole bytes written so far; the bits of an unfinished byte stay.
    std::string take() {
        std::string out;
        out.swap(bytes_);
        return out;
    }

private:
    void put(std::uint32_t bit) {
        current_ |= static_cast<std::uint8_t>(bit << used_);
        if (++used_ == 8) {
            bytes_.push_back(static_cast<char>(current_));
            current_ = 0;
            used_ = 0;
        }
    }
    std::string bytes_;
    std::uint8_t current_ = 0;
    int used_ = 0;
};
} // namespace

HostileFeedServer::HostileFeedServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 8) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("cannot listen on loopback");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { run(); });
}

HostileFeedServer::~HostileFeedServer() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
}

void HostileFeedServer::behave(Kind kind, std::string text) {
    std::lock_guard guard(lock_);
    kind_ = kind;
    text_ = std::move(text);
}

std::string HostileFeedServer::url() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/feed.json";
}

void HostileFeedServer::run() {
    while (!stop_) {
        pollfd waiting{listener_, POLLIN, 0};
        if (::poll(&waiting, 1, slice) <= 0) {
            continue;
        }
        int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
            serve(fd);
            ::close(fd);
        }
    }
}

bool HostileFeedServer::sendAll(int fd, std::string_view data) {
    while (!data.empty()) {
        if (stop_) {
            return false;
        }
        pollfd writable{fd, POLLOUT, 0};
        if (::poll(&writable, 1, slice) <= 0) {
            continue;
        }
        auto n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false; // the client went
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

void HostileFeedServer::serve(int fd) {
    std::string request;
    while (request.find("\r\n\r\n") == std::string::npos) {
        if (stop_) {
            return;
        }
        pollfd readable{fd, POLLIN, 0};
        if (::poll(&readable, 1, slice) <= 0) {
            continue;
        }
        char buffer[4096];
        auto n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            return;
        }
        request.append(buffer, static_cast<std::size_t>(n));
    }
    ++requests_;
    Kind kind;
    std::string text;
    {
        std::lock_guard guard(lock_);
        kind = kind_;
        text = text_;
    }
    const std::string block(16 * 1024, 'x');
    switch (kind) {
    case Kind::answer:
        sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                        std::to_string(text.size()) + "\r\nConnection: close\r\n\r\n" + text);
        break;
    case Kind::endless: {
        const std::string chunk = "4000\r\n" + block + "\r\n";
        if (sendAll(fd, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n")) {
            while (sendAll(fd, chunk)) {
            }
        }
        break;
    }
    case Kind::huge:
    case Kind::unannounced: {
        std::string head = "HTTP/1.1 200 OK\r\nConnection: close\r\n";
        head += kind == Kind::huge ? "Content-Length: 1073741824\r\n\r\n" : "\r\n";
        if (sendAll(fd, head)) {
            for (std::uint64_t sent = 0; sent < (1ULL << 30) && sendAll(fd, block); sent += block.size()) {
            }
        }
        break;
    }
    case Kind::gzipBomb: {
        if (!sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nConnection: close\r\n\r\n")) {
            break;
        }
        BitWriter writer;
        const std::string header("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
        writer.bits(0, 1);    // not the last block: it never ends
        writer.bits(1, 2);    // fixed Huffman codes
        writer.code(0x30, 8); // the literal 0
        std::string head = header + writer.take();
        bool open = sendAll(fd, head);
        while (open) {
            for (int i = 0; i < 8 * 1024; ++i) {
                writer.code(0xC5, 8); // length 258 (code 285)
                writer.code(0, 5);    // distance 1
            }
            open = sendAll(fd, writer.take());
        }
        break;
    }
    case Kind::trickle:
        if (sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nConnection: close\r\n\r\n")) {
            while (sendAll(fd, " ")) {
                for (int i = 0; i < 4 && !stop_; ++i) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(slice));
                }
            }
        }
        break;
    case Kind::silent:
        while (!stop_) {
            pollfd readable{fd, POLLIN, 0};
            char buffer[256];
            if (::poll(&readable, 1, slice) > 0 && ::recv(fd, buffer, sizeof buffer, 0) <= 0) {
                break; // the client went
            }
        }
        break;
    case Kind::redirect:
        if (auto n = text.find("{n}"); n != std::string::npos) {
            text.replace(n, 3, std::to_string(requests_));
        }
        sendAll(fd, "HTTP/1.1 302 Found\r\nLocation: " + text +
                        "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        break;
    }
}

} // namespace orvane::ui::testing
