// Who is at the other end of a client connection, as the kernel tells it:
// the credentials of a local socket's peer, the owner of a loopback TCP
// client's socket, or nobody known for a client on another machine. A
// client's own claims (requesting-user-name) play no part.
#pragma once

#include <string>
#include <sys/types.h>

// Where a client connects from.
enum class PeerPlace {
  kLocalSocket,  // this machine's local (AF_UNIX) socket
  kLoopback,     // TCP over 127.0.0.0/8 or ::1
  kRemote,       // TCP from any other address
  kUnknown,      // the connection could not be looked at
};

// The peer of one connection.
struct Peer {
  PeerPlace place = PeerPlace::kUnknown;
  bool uidKnown = false;  // the kernel named the user of the peer's socket
  uid_t uid = 0;
};

// The peer of the connected socket fd.
Peer PeerOfSocket(int fd);

// The user who owns the loopback TCP socket that connects from peer to
// local (both IPv4 or IPv6 socket addresses); false when the kernel's
// socket table has no such socket.
bool LoopbackSocketOwner(const struct sockaddr* peer, const struct sockaddr* local, uid_t& uid);

// The name of a user, or "" when the user database has none.
std::string UserName(uid_t uid);

// Whether the user named name (or with uid) is root, the given server
// user, or a member of group adminGroup (primary or supplementary).
bool IsAdministratorUid(uid_t uid, uid_t serverUid, const std::string& adminGroup);
bool IsAdministratorName(const std::string& name, uid_t serverUid, const std::string& adminGroup);
