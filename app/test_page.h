// The printer's test label as a job: our test label drawn at the printer's
// resolution for its default label, darkness and speed, written as a PWG
// raster file that PAPPL queues as an ordinary job.
#pragma once

#include <cstddef>
#include <string>

#include <pappl/pappl.h>

// Sets the folder the test label files are written in (the spool folder).
void SetTestPageDirectory(const std::string& directory);

// PAPPL's test page callback: writes the test label for printer into a new
// file and returns its name in buffer, or nullptr (with a log line) when it
// cannot.
const char* Kq212TestPage(pappl_printer_t* printer, char* buffer, std::size_t bufsize);

// Writes the test label for name at the label size (hundredths of mm),
// resolution, DENSITY and SPEED given into path as a one-page sgray_8 PWG
// raster; false, with why in error, when it cannot.
bool WriteTestLabelRaster(const std::string& path, const std::string& name, int widthHmm,
                          int lengthHmm, const char* sizeName, int dpi, int density, int speed,
                          std::string& error);
