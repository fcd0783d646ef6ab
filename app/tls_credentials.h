// Where the server keeps its TLS key and certificate.
#pragma once

#include <string>

// Makes the server's TLS credentials live in directory (created, mode 0700,
// when the server first needs them) rather than in CUPS's or the user's
// shared folder: PAPPL 1.3.1 asks libcups for the default one, /etc/cups/ssl
// as root, so that each server with a state directory of its own keeps its
// credentials there. Call before the system is created.
void SetTlsCredentialsDirectory(const std::string& directory);
