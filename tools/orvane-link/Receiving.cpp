/*
 * Listens on one address and hands each accepted stream to a connection handler on the main
 * thread. The listener's callback runs on the accept thread and only posts; the context object
 * ties those posts to this object's lifetime. Teardown runs the other way, listener before
 * connections.
 */
#include "Receiving.h"

#include "EncodingsOption.h"
#include "ToolOutput.h"
#include "UsageError.h"
#include "link/LocalInterfaces.h"
#include "platform/qt/MainThread.h"

namespace orvane::tools {

namespace {

receiver::ConnectionHandler::Events notes() {
    receiver::ConnectionHandler::Events events;
    events.onHello = [](const std::string& peer, const link::HelloMessage& hello) {
        ToolOutput::note("sender " + peer + " connected, " + std::to_string(hello.width) + "x" +
                         std::to_string(hello.height));
    };
    events.onClosed = [](const std::string& peer, const std::string& error) {
        ToolOutput::note("sender " + peer + " disconnected: " + error);
    };
    events.onReplaced = [](const std::string& previous, const std::string& peer) {
        ToolOutput::note("sender " + previous + " replaced by " + peer);
    };
    events.onRefused = [](const std::string& peer, const std::string& error) {
        ToolOutput::note("cannot receive from " + peer + ": " + error);
    };
    return events;
}

} // namespace

// A loopback host needs no interface and gives nullopt; another local address gives its interface.
// Any other host throws while the arguments for the listener are still being evaluated, so no
// listener has been created by then.
std::optional<std::uint32_t> Receiving::interfaceFor(const HostPort& listen) {
    if (link::LocalInterfaces::isLoopbackHost(listen.host)) {
        return std::nullopt;
    }
    if (const auto interface = link::LocalInterfaces::interfaceOf(listen.host)) {
        return interface;
    }
    throw UsageError("Option --listen needs a loopback address or an address of this machine, not \"" +
                     listen.host + "\"");
}

Receiving::Receiving(const HostPort& listen, const SinkKind& sink, const Options& options,
                     std::shared_ptr<measurement::ReceiverStats> stats)
    : listen_(listen)
    , connections_(
          stats,
          [&sink, &options, stats] {
              // The sink and options are captured by reference and must outlive this object; stats
              // is shared by copy.
              return sink.create(SinkContext{options, stats});
          },
          [this](std::function<void()> action) { platform::MainThread::post(&context_, std::move(action)); },
          notes()) {
    connections_.setEncodings(chosenEncodings(options));
    // Created last, once the handler has its encodings, because streams may arrive as soon as the
    // listener exists.
    listener_ = link::TCPListener::create(
        listen_.port, interfaceFor(listen_), [this](std::shared_ptr<link::TCPStream> stream) {
            // Accept thread: the connection is set up on the main thread.
            platform::MainThread::post(&context_, [this, stream] { connections_.accept(stream); });
        });
}

Receiving::~Receiving() {
    // The accept thread first, so that no new connection arrives; then the connection's thread.
    listener_.reset();
    connections_.close();
}

HostPort Receiving::listening() const {
    // The listener knows the port actually bound; the requested one is used only when there is no
    // listener.
    return {listen_.host, listener_ ? listener_->port() : listen_.port};
}

} // namespace orvane::tools
