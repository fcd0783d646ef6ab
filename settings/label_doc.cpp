#include "settings/label_doc.h"

#include "settings/job_options.h"

void set_pstops_options(LabelDoc& doc, int num_options, const cups_option_t* options)
{
  // Built-in defaults: a 60 x 40 mm label on continuous media.
  doc.width = 60;
  doc.height = 40;
  doc.speed = 4;
  doc.darkness = 7;
  doc.mediaTracking = 0;

  set_pstops_with_ppd(doc);

  if (options != nullptr)
    ApplyJobOptions(doc, num_options, options);
}
