// A printer's default and ready media kept as they should read: names
// saved by earlier versions of the printer application read as the names
// the size table gives those sizes now, and the media type says the tracking.
#pragma once

#include <pappl/pappl.h>

// The size table's name for a media name: name itself, or the current name
// of a size that printer application 1.0.0 saved under another.
const char* CurrentMediaName(const char* name);

// Renames, in every printer's default and ready media, the names of sizes
// that an earlier version saved under another name, and makes their media
// type say their tracking (after loading a state).
void RenameFormerMedia(pappl_system_t* system);

// The media-type that says tracking: "continuous" for continuous media,
// "labels" for labels with gaps or marks.
const char* MediaTypeForTracking(pappl_media_tracking_t tracking);

// A timer callback: makes each printer's default and ready media-type say
// its tracking, once a second, after a change by the web page or IPP
// (media-type-default follows the tracking default). Returns true: it stays.
bool KeepMediaTypeWithTracking(pappl_system_t* system, void* data);
