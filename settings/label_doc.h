// The job's label settings and how they are resolved: built-in defaults
// (label_doc.cpp), then the queue PPD's defaults (ppd_defaults.cpp), then the
// job's options (job_options.cpp). Sizes are in page_sizes.h, the reading of
// numbers in option_values.h.
#pragma once

#include <cstdint>

#include <cups/cups.h>

#include "settings/log_sink.h"

// Settings that shape every label of a job. Signed 16-bit throughout, as the
// printer's commands receive them; a new record is all zeros.
struct LabelDoc {
  int16_t speed;          // SPEED command
  int16_t darkness;       // DENSITY command
  int16_t mediaTracking;  // 0 continuous, 1 or 2 gap, anything else: no GAP command
  int16_t width;          // label width in millimetres
  int16_t height;         // label height in millimetres
  int16_t referenceX;     // REFERENCE command; never set, stays 0
  int16_t referenceY;
  int16_t horizontal;     // bitmap x position in dots
  int16_t vertical;       // bitmap y position in dots
};

// Sets the built-in defaults: a 60 x 40 mm label on continuous media, SPEED 4,
// DENSITY 7. The other fields are left as they are.
inline void SetBuiltInDefaults(LabelDoc& doc)
{
  doc.width = 60;
  doc.height = 40;
  doc.speed = 4;
  doc.darkness = 7;
  doc.mediaTracking = 0;
}

// Fills doc: built-in defaults, then the PPD named by $PPD, then the job's
// options (read, not kept), logging each step to log. num_options <= 0 means
// no options.
void set_pstops_options(LabelDoc& doc, int num_options, const cups_option_t* options,
                        const LogSink& log);

// Applies the queue PPD's Default* attributes to doc; does nothing but log when
// $PPD is unset or cannot be opened as a PPD.
void set_pstops_with_ppd(LabelDoc& doc, const LogSink& log);
