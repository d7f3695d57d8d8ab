#pragma once
// TCP connections with name resolution, optionally wrapped in verified TLS. The only code that
// touches sockets. Every read, write and close treats a disconnection of the peer
// (ECONNRESET, EPIPE, ENETRESET) as the end of the stream rather than a failure; only the TLS
// handshake reports it.

#include <cstdint>
#include <memory>
#include <string_view>

#include "page_retrieval/byte_source.hpp"

namespace page_retrieval {

class TlsContext;

class Connection final : public ByteSource {
 public:
  ~Connection() override;  // closes the connection when still open; never raises
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Writes every byte; a peer that has gone ends the write silently.
  void write_all(std::string_view data);
  // TLS shutdown where allowed (one close notify, no wait), frees the TLS object, closes the
  // socket. Raises a shutdown failure only after everything is released.
  void close();
  bool is_open() const noexcept;

  // Representation and the rest of the interface: see connection.cpp / connection_internal.hpp.
};

// Resolves `host` and connects to the first address that accepts. Raises "OSError" (resolution
// or connect failure, e.g. "Connection refused") or "IOError" "Couldn't resolve address: " host.
std::unique_ptr<Connection> open_connection(std::string_view host, std::uint16_t port);

// Makes `connection` a TLS client of `context`: server name (unless `host` is an address
// literal), handshake, then the certificate's host or address check.
void wrap_client(TlsContext& context, Connection& connection, std::string_view host);

}  // namespace page_retrieval
