// Whether network printers can be found by DNS-SD: avahi-daemon answers.
#pragma once

#include <pappl/pappl.h>

// What a listing without DNS-SD says, to a person.
inline constexpr const char* kNoDnsSdMessage =
    "Network printers are not discovered: DNS-SD discovery needs avahi-daemon, which is not "
    "running. USB printers are listed, and any printer can be added by its URI "
    "(socket://ADDRESS:9100, ipp://ADDRESS/ipp/print).";

// The entry a web page's device list shows in place of network printers.
inline constexpr const char* kNoDnsSdEntry =
    "No network discovery: avahi-daemon is not running (enter a network printer's address)";

// The URI of that entry: no scheme PAPPL knows, so choosing it adds nothing.
inline constexpr const char* kNoDnsSdUri = "no-network-discovery:";

// Makes the listings of this process add kNoDnsSdEntry for the web page
// (the server) when DNS-SD is left out.
void ListDevicesForWebPage(bool webPage);

// Whether avahi-daemon answers, so that an avahi client can be made.
bool AvahiDaemonReachable();
