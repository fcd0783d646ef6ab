// The file: device scheme: print data to a file or, for a directory, to a
// new file per job. Debian's PAPPL 1.3.1 ships without one.
#pragma once

// Registers the "file" scheme with PAPPL (once, before printers are created).
void AddFileDeviceScheme();
