// The job's options (PageSize, Darkness, PrintSpeed, MediaTracking,
// Horizontal, Vertical) applied to the label settings.
#pragma once

#include <cups/cups.h>

#include "settings/label_doc.h"
#include "settings/log_sink.h"

// Applies the job's options in array order; each keyword acts on its first
// option only, and names are matched exactly. Other options are passed over.
// What is read is logged to log.
void ApplyJobOptions(LabelDoc& doc, int num_options, const cups_option_t* options,
                     const LogSink& log);
