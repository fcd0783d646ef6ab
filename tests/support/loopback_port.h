// TCP ports on 127.0.0.1 for servers that tests start.
#pragma once

// A free TCP port on 127.0.0.1, held for this process by a lock file so
// that tests started side by side get different ones; 0 when none is found.
int FreeLoopbackPort();

// Whether something accepts TCP connections on 127.0.0.1:port.
bool PortAccepts(int port);
