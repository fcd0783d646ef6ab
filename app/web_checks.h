// Scripts for two of PAPPL's web pages, added to the pages' footer.
#pragma once

#include <string>

// The path of the resource that says whether network discovery works:
// "running", or why it does not.
inline constexpr const char* kNetworkDiscoveryPath = "/network-discovery";

// Two scripts:
// - the Add Printer page asks kNetworkDiscoveryPath and, when DNS-SD
//   discovery does not work, says so under the device menu (the menu
//   still lists USB printers and the network printer's address field);
// - the Media page checks a custom size against the printer's limits
//   before the form is sent, and when it is outside them says what is
//   wrong and keeps the form as it is (PAPPL 1.3.1 answers "Changes
//   saved." and saves nothing).
std::string WebChecksHtml();
