// Printer defaults that PAPPL 1.3.1's state file does not keep (the
// print-speed default), kept in a file of our own beside it: written each
// time the state is saved (app/state_saver.cpp), read back after the state
// is loaded.
#pragma once

#include <string>
#include <vector>

#include <pappl/pappl.h>

// One printer's defaults as the file keeps them.
struct SavedDefaults {
  int printerId = 0;
  int speedDefault = 0;  // print-speed-default, 2540ths of an inch per second; 0: auto
};

// The file's text for those records: one "printer ID print-speed-default N" line each.
std::string FormatSavedDefaults(const std::vector<SavedDefaults>& records);

// The records in text; lines it does not understand are passed over.
std::vector<SavedDefaults> ParseSavedDefaults(const std::string& text);

// The defaults file that goes with a state file.
std::string DefaultsFileFor(const std::string& stateFile);

// Every printer's defaults as they stand.
std::vector<SavedDefaults> CollectSavedDefaults(pappl_system_t* system);

// Applies the defaults in path to the printers loaded from the state file;
// a missing file is no error. Returns how many printers it changed.
int LoadStateDefaults(pappl_system_t* system, const std::string& path);
