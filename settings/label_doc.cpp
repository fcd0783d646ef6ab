/*
 * Runs the stages from weakest to strongest, since each overwrites fields the earlier ones set.
 */
#include "settings/label_doc.h"

#include "settings/job_options.h"

void set_pstops_options(LabelDoc& doc, int num_options, const cups_option_t* options,
                        const LogSink& log)
{
  SetBuiltInDefaults(doc);
  set_pstops_with_ppd(doc, log);
  if (options != nullptr)
    ApplyJobOptions(doc, num_options, options, log);
}
