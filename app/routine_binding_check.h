// Whether the libpappl this process runs with still reaches the routines
// the executable replaces (replaced_routines.h, and libcups'
// cupsSetServerCredentials) through its symbol tables: a libpappl built to
// bind its own calls (-Bsymbolic-functions, LTO) or a later release would
// leave each workaround silently out.
#pragma once

#include <string>

// Checks every replaced routine against the loaded libpappl: it has a
// dynamic relocation for the name, the name resolves to this executable's
// definition, and the library's own routine can still be found after it;
// the routines the workarounds call are there too. Returns true when all
// hold; otherwise false, with the one line to print (without a newline) in
// message, naming the routine, the libpappl and the workaround that fails.
bool CheckRoutineBindings(std::string& message);
