// The command line of a sub-command, put the way PAPPL's main loop takes it.
#pragma once

#include <string>
#include <vector>

// The largest copies a job may ask for (copies-supported 1-999).
inline constexpr int kMaxCopies = 999;

// For "submit": turns "-n COPIES" into "-o copies=COPIES", which PAPPL
// 1.3.1's main loop sends with the job (it drops -n). args holds the
// arguments after the sub-command. False, with error set, when COPIES is
// missing or is not a whole number from 1 to kMaxCopies.
bool CopiesAsJobOption(std::vector<std::string>& args, std::string& error);
