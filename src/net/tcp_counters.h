#pragma once
// What the kernel knows of a connected TCP socket, for deadlines that must tell a slow
// client from a server that has not read yet.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

/// Bytes the peer has sent on the socket since it was opened, read or not; nullopt when
/// the kernel does not say.
std::optional<uint64_t> tcp_bytes_received(int fd);

/// Bytes that have arrived and still wait to be read.
std::size_t tcp_unread_bytes(int fd);

/// How long ago the peer's last data arrived; nullopt when the kernel does not say.
std::optional<std::chrono::milliseconds> tcp_quiet_for(int fd);

/// Whether the peer has closed its side of the connection (or the connection failed). A client that
/// only shuts down its sending side looks the same: it is taken as gone.
bool peer_closed(int fd);
