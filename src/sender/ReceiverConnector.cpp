/*
 * Turns a list of addresses into one stream on which the hello exchange is done. Each address goes
 * through connect, hello and reply, and the first to get through all three ends the search. A
 * failure closes that stream, is remembered and moves the loop on, while a cancellation leaves at
 * once.
 */
#include "sender/ReceiverConnector.h"

#include "link/RecordIO.h"
#include "link/TransportError.h"
#include "link/WireEncodings.h"
#include "link/WireFormat.h"
#include "platform/CancellationError.h"
#include "platform/TaskCancellation.h"

#include <exception>

namespace orvane::sender {

link::HelloMessage ReceiverConnector::hello(std::uint32_t width, std::uint32_t height,
                                            std::uint32_t encodings) {
    link::HelloMessage message;
    message.width = width;
    message.height = height;
    // Only what this build can write is offered.
    message.encodings = encodings & link::Encodings::supported;
    return message;
}

ReceiverConnector::Connection ReceiverConnector::connect(const std::vector<link::SocketAddress>& addresses,
                                                         std::uint32_t interfaceIndex,
                                                         const link::HelloMessage& hello,
                                                         const platform::TaskCancellation& cancellation) {
    // Set before the loop, so an empty list still has an error to rethrow below.
    std::exception_ptr last = std::make_exception_ptr(link::TransportError::unresolvable("receiver"));
    for (const link::SocketAddress& address : addresses) {
        if (cancellation.cancelled()) {
            throw platform::CancellationError();
        }
        std::shared_ptr<link::TCPStream> stream;
        std::uint32_t accepted = 0;
        try {
            stream = link::TCPStream::connect(address, interfaceIndex, connectTimeout);
            // One deadline for the whole reply: a reply that trickles in cannot hold the sender.
            stream->setReadDeadline(helloTimeout);
            link::RecordIO::write(*stream, link::WireFormat::encodeHello(hello));
            // A reply naming more than was offered gets no more than was offered.
            accepted = link::WireFormat::checkHelloReply(link::RecordIO::read(*stream)) & hello.encodings;
            // The deadline was for the reply alone; left in place, it would cut off later reads on
            // the returned stream.
            stream->setReadDeadline(std::nullopt);
        } catch (const platform::Error&) {
            // stream is still null when the connect itself failed, so there is nothing to close
            // then.
            if (stream) {
                stream->close();
            }
            last = std::current_exception();
            continue;
        }
        // Catches a cancellation that came during the exchange. It is thrown outside the try, so
        // it cannot be taken for a failed address.
        if (cancellation.cancelled()) {
            stream->close();
            throw platform::CancellationError();
        }
        link::WireEncodings::logNegotiated(accepted);
        return Connection(std::move(stream), accepted);
    }
    std::rethrow_exception(last);
}

} // namespace orvane::sender
