/*
 * Resolves the host, then tries each address until one both connects and answers the hello
 * properly; a refused hello moves on just like a failed connection.
 */
#include "LinkConnector.h"

#include "link/RecordIO.h"
#include "link/SocketAddress.h"
#include "link/TransportError.h"
#include "link/WireFormat.h"

#include <exception>

namespace orvane::tools {

std::shared_ptr<link::TCPStream> LinkConnector::connect(const HostPort& target,
                                                        const link::HelloMessage& hello) {
    const std::vector<link::SocketAddress> addresses = link::SocketAddress::resolve(target.host, target.port);
    // Stands in as the error when the address list is empty; otherwise each failure replaces it.
    std::exception_ptr last = std::make_exception_ptr(link::TransportError::unresolvable(target.host));
    for (const link::SocketAddress& address : addresses) {
        std::shared_ptr<link::TCPStream> stream;
        try {
            stream = link::TCPStream::connect(address, 0, connectTimeout);
            stream->setReadTimeout(helloTimeout);
            link::RecordIO::write(*stream, link::WireFormat::encodeHello(hello));
            link::WireFormat::checkHelloReply(link::RecordIO::read(*stream));
            // The limit was for the hello only; later reads may wait longer.
            stream->setReadTimeout(std::nullopt);
            return stream;
        } catch (const platform::Error&) {
            // The stream is still null when connecting itself failed.
            if (stream) {
                stream->close();
            }
            last = std::current_exception();
        }
    }
    std::rethrow_exception(last);
}

} // namespace orvane::tools
