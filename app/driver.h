// The KQ212 drivers of the printer application: what each printer supports,
// declared once, and the raster callbacks that turn each page into one
// command block through the label writer.
#pragma once

#include <pappl/pappl.h>

#include <array>

#include "app/driver_models.h"

// The drivers of kDriverModels as PAPPL lists them.
extern std::array<pappl_pr_driver_t, kDriverCount> kDrivers;

// Fills driver_data for driver_name; false for a name that is not ours.
bool Kq212DriverCallback(pappl_system_t* system, const char* driver_name, const char* device_uri,
                         const char* device_id, pappl_pr_driver_data_t* driver_data,
                         ipp_t** driver_attrs, void* data);

// Tells the driver callback that the printers it is asked for come from the
// saved state (true) or are new (false, the default).
void SetLoadingState(bool loading);

// The driver for a device ID that names a KQ212, or nullptr.
const char* Kq212AutoAdd(const char* device_info, const char* device_uri, const char* device_id,
                         void* data);

// Adds the filters for documents PAPPL spools (PWG rasters, PNG and JPEG
// pictures, PDF documents) and the event callback that explains jobs PAPPL
// aborts by itself.
void AddKq212Filters(pappl_system_t* system);
