// Job history kept to each printer's cap of finished jobs, the oldest
// dropped first (app/job_history_cap.cpp).
#pragma once

#include <pappl/pappl.h>

// Drops the printer's oldest finished jobs beyond its cap; called, holding
// no lock of PAPPL's, as one of its jobs ends.
void CapJobHistory(pappl_printer_t* printer);
