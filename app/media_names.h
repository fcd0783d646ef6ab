// Media names saved by earlier versions of the printer application, read as
// the names the size table gives those sizes now.
#pragma once

#include <pappl/pappl.h>

// The size table's name for a media name: name itself, or the current name
// of a size that printer application 1.0.0 saved under another.
const char* CurrentMediaName(const char* name);

// Renames, in every printer's default and ready media, the names of sizes
// that an earlier version saved under another name (after loading a state).
void RenameFormerMedia(pappl_system_t* system);
