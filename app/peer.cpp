/*
 * Classifies a connected socket by its address family and addresses, finds the uid behind a local
 * peer, and decides whether a user counts as an administrator. PeerOfSocket reads the kernel's
 * peer credentials for an AF_UNIX socket; for loopback TCP it goes through LoopbackSocketOwner,
 * which asks the kernel's socket diagnostics over netlink. The administrator checks are a separate
 * path, from the user database to the group database, and end in one shared rule. Failed lookups
 * yield an unknown user, an empty name or false. Nothing is kept between calls.
 */
#include "app/peer.h"

#include <cerrno>
#include <cstring>
#include <grp.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "app/file_descriptor.h"

namespace {

// Whether address is 127.0.0.0/8, ::1 or ::ffff:127.x.x.x.
bool IsLoopbackAddress(const sockaddr* address)
{
  if (address->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(address);
    return (ntohl(in->sin_addr.s_addr) >> 24) == 127;
  }
  if (address->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
    if (IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr))
      return true;
    // A mapped address keeps its IPv4 part in bytes 12 to 15, so byte 12 is the first octet.
    return IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr) && in6->sin6_addr.s6_addr[12] == 127;
  }
  return false;
}

// An IPv4-mapped IPv6 address as the IPv4 address it maps; others as they are.
sockaddr_storage Unmapped(const sockaddr* address)
{
  // Zeroed, so a family that is neither IPv4 nor IPv6 leaves here as AF_UNSPEC, which
  // LoopbackSocketOwner turns down.
  sockaddr_storage out{};
  if (address->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
    if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr)) {
      auto* in = reinterpret_cast<sockaddr_in*>(&out);
      in->sin_family = AF_INET;
      in->sin_port = in6->sin6_port;
      std::memcpy(&in->sin_addr, in6->sin6_addr.s6_addr + 12, 4);
      return out;
    }
    std::memcpy(&out, address, sizeof(sockaddr_in6));
    return out;
  }
  if (address->sa_family == AF_INET)
    std::memcpy(&out, address, sizeof(sockaddr_in));
  return out;
}

// Port and address of a socket address into a socket diagnostics id field.
void FillEnd(const sockaddr_storage& address, __be16& port, __be32* words)
{
  // Port and address stay in network order, as the diagnostics request wants them. IPv4 fills only
  // the first of the four words; the others keep the zeros the caller's message started with.
  if (address.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(address);
    port = in.sin_port;
    std::memcpy(words, &in.sin_addr, 4);
  } else {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(address);
    port = in6.sin6_port;
    std::memcpy(words, &in6.sin6_addr, 16);
  }
}

// The groups user name (with primary group gid) belongs to.
std::vector<gid_t> GroupsOf(const char* name, gid_t gid)
{
  std::vector<gid_t> groups(64);
  for (int attempt = 0; attempt < 4; ++attempt) {
    int count = static_cast<int>(groups.size());
    if (getgrouplist(name, gid, groups.data(), &count) >= 0) {
      groups.resize(static_cast<std::size_t>(count));
      return groups;
    }
    // On a short buffer getgrouplist puts the number needed in count, so 100 groups get 100
    // entries on the second attempt. If count has not grown, the size doubles instead, which
    // ensures each attempt has more room.
    groups.resize(static_cast<std::size_t>(count) > groups.size() ? static_cast<std::size_t>(count)
                                                                    : groups.size() * 2);
  }
  // After four failed attempts only the primary group is reported, so a supplementary membership
  // then goes unseen.
  return {gid};
}

// The id of group name, or false when there is no such group.
bool GroupId(const std::string& name, gid_t& gid)
{
  group entry{};
  group* found = nullptr;
  std::vector<char> buffer(16384);
  // A missing group is a return of 0 with found left null, so both have to be tested.
  if (getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
    return false;
  gid = found->gr_gid;
  return true;
}

// Whether the user (name, uid, primary gid) is an administrator.
bool IsAdministrator(const char* name, uid_t uid, gid_t primary, uid_t serverUid,
                     const std::string& adminGroup)
{
  if (uid == 0 || uid == serverUid)
    return true;
  gid_t admin = 0;
  // With no group configured, or one the system lacks, only root and the server's user qualify.
  if (adminGroup.empty() || !GroupId(adminGroup, admin))
    return false;
  for (const gid_t gid : GroupsOf(name, primary))
    if (gid == admin)
      return true;
  return false;
}

}  // namespace

bool LoopbackSocketOwner(const sockaddr* peer, const sockaddr* local, uid_t& uid)
{
  const sockaddr_storage from = Unmapped(peer), to = Unmapped(local);
  if (from.ss_family != to.ss_family ||
      (from.ss_family != AF_INET && from.ss_family != AF_INET6))
    return false;
  FileDescriptor diag(socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (diag.fd < 0)
    return false;
  // The client's socket: its source is our peer, its destination us.
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  // Without the dump flag this asks for the one socket matching the id below, so a single reply is
  // read.
  message.header.nlmsg_flags = NLM_F_REQUEST;
  message.request.sdiag_family = static_cast<__u8>(from.ss_family);
  message.request.sdiag_protocol = IPPROTO_TCP;
  message.request.idiag_states = ~0u;
  // The direction matters: for a client on port 50000 connected to port 631, the source is 50000
  // and the destination 631. Swapped, the query would describe the server's own end and give the
  // server's uid.
  FillEnd(from, message.request.id.idiag_sport, message.request.id.idiag_src);
  FillEnd(to, message.request.id.idiag_dport, message.request.id.idiag_dst);
  // No cookie is known for the socket, so it is matched by addresses and ports alone.
  message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (sendto(diag.fd, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel),
             sizeof kernel) != static_cast<ssize_t>(sizeof message))
    return false;
  alignas(nlmsghdr) char answer[8192];
  ssize_t length = 0;
  do
    length = recv(diag.fd, answer, sizeof answer, 0);
  while (length < 0 && errno == EINTR);
  if (length <= 0)
    return false;
  const auto* reply = reinterpret_cast<const nlmsghdr*>(answer);
  // A failed lookup is answered with an NLMSG_ERROR message, which the type test rejects; the
  // length test ensures the whole inet_diag_msg arrived before it is read.
  if (!NLMSG_OK(reply, static_cast<unsigned>(length)) || reply->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
      reply->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
    return false;
  const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(reply));
  uid = found->idiag_uid;
  return true;
}

Peer PeerOfSocket(int fd)
{
  // Starts as kUnknown with uid 0, which is also root's number: uid means something only when
  // uidKnown is true.
  Peer peer;
  sockaddr_storage local{}, remote{};
  socklen_t localLength = sizeof local, remoteLength = sizeof remote;
  if (fd < 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0)
    return peer;
  if (local.ss_family == AF_UNIX) {
    peer.place = PeerPlace::kLocalSocket;
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 &&
        length == sizeof credentials) {
      peer.uidKnown = true;
      peer.uid = credentials.uid;
    }
    return peer;
  }
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &remoteLength) != 0)
    return peer;
  const sockaddr* from = reinterpret_cast<const sockaddr*>(&remote);
  const sockaddr* to = reinterpret_cast<const sockaddr*>(&local);
  // Both ends must be loopback before the socket table is asked, since only then is the client's
  // socket on this machine.
  if (!IsLoopbackAddress(from) || !IsLoopbackAddress(to)) {
    peer.place = from->sa_family == AF_INET || from->sa_family == AF_INET6 ? PeerPlace::kRemote
                                                                          : PeerPlace::kUnknown;
    return peer;
  }
  peer.place = PeerPlace::kLoopback;
  peer.uidKnown = LoopbackSocketOwner(from, to, peer.uid);
  return peer;
}

std::string UserName(uid_t uid)
{
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
    return "";
  // pw_name points into buffer, so it is copied into the returned string before buffer is freed.
  return found->pw_name;
}

bool IsAdministratorUid(uid_t uid, uid_t serverUid, const std::string& adminGroup)
{
  // Tested before the database lookup, so root and the server's user qualify even without an entry
  // there.
  if (uid == 0 || uid == serverUid)
    return true;
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
    return false;
  return IsAdministrator(found->pw_name, uid, found->pw_gid, serverUid, adminGroup);
}

bool IsAdministratorName(const std::string& name, uid_t serverUid, const std::string& adminGroup)
{
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (name.empty() || getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
      !found)
    return false;
  // Here the uid comes from the database entry, so a name without an entry is refused, "root"
  // included.
  return IsAdministrator(found->pw_name, found->pw_uid, found->pw_gid, serverUid, adminGroup);
}
