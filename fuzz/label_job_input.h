// The application's job as the fuzz targets of its page steps set it up
// from an input's first byte.
#pragma once

#include <cstdint>

#include "app/label_job.h"
#include "fuzz/sink.h"

// A job on the fuzz targets' label: copies 1 + (control >> 4), dithered
// when bit 0 of control is set.
inline LabelJob FuzzLabelJob(uint8_t control)
{
  LabelJob job;
  job.doc = FuzzLabelDoc();
  job.copies = 1 + (control >> 4);
  job.policy = AppPagePolicy((control & 1) != 0 ? Rendering::kDither : Rendering::kThreshold);
  return job;
}
