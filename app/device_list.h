// Whether network printers can be found by DNS-SD: avahi-daemon answers.
#pragma once

#include <pappl/pappl.h>

// What a listing without DNS-SD says, to a person.
inline constexpr const char* kNoDnsSdMessage =
    "Network printers are not discovered: DNS-SD discovery needs avahi-daemon, which is not "
    "running. USB printers are still listed, and a network printer is added by its address.";

// Whether avahi-daemon answers, so that an avahi client can be made.
bool AvahiDaemonReachable();

// Answers the web page's question whether network discovery works: "running",
// or kNoDnsSdMessage (a resource callback of the server).
bool AnswerNetworkDiscovery(pappl_client_t* client, void* data);
