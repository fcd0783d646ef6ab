// The server's state on disk: PAPPL's state file and the defaults file
// beside it, written whole or not at all (app/atomic_file.h).
//
// A change only marks the state dirty; a thread of its own writes it at
// most about once a second, so that the loop that accepts connections never
// waits on a disk. A change of settings is written before it is answered
// (app/change_answer.cpp), and whatever is left is written when the server
// stops.
#pragma once

#include <string>

#include <pappl/pappl.h>

// Names the state file that the saver writes; called before the system runs.
void SetStateFile(const std::string& stateFile);

// PAPPL's save callback: notes that the state changed and returns at once
// (writes it there and then when the saver's thread is not running).
bool NoteStateChanged(pappl_system_t* system, void* data);

// Writes the state now, on the caller's thread; 0, or the errno of what
// failed (the old files are then left whole, and the failure is logged).
int SaveStateNow(pappl_system_t* system);
