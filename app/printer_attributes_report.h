// Get-Printer-Attributes and Get-Printers answers put right where PAPPL
// 1.3.1 answers wrong (app/printer_attributes_report.cpp).
#pragma once

#include <cstddef>

#include <pappl/pappl.h>

// Corrects the client's answer, about to be sent, when it answers
// Get-Printer-Attributes or Get-Printers: each printer's real printer-id,
// and print-speed-default as the printer holds it, when asked for; returns
// the answer's length, length when unchanged.
size_t CorrectPrinterReport(pappl_client_t* client, size_t length);
