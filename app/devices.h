// The printer application's own file: and socket: devices, in place of
// PAPPL's: a file device writes only inside the folders the administrator
// allows, never through a symbolic link and never into a file the server
// did not make; a socket device gives up on a printer that takes no data
// for the device timeout, and on a job that is cancelled, within a second.
#pragma once

#include <string>
#include <vector>

#include <pappl/pappl.h>

// Where file devices may write and how long a printer may stall.
struct DeviceSettings {
  std::vector<std::string> fileFolders;  // absolute folders a file: device may write in
  std::string stateDirectory;            // never written, but for its output/ folder
  std::string outputDirectory;           // the state directory's output/, always allowed
  int timeoutSeconds = 60;               // a printer that takes nothing this long fails the job
};

// Sets the device settings (once, before the server runs) and registers
// the file and socket schemes with PAPPL.
void AddKq212DeviceSchemes(const DeviceSettings& settings);

// pappl_timer_cb_t, run once in the server's run loop (after PAPPL has set
// its signal handlers): SIGTERM and SIGINT also tell the devices to give a
// stalled printer at most 10 s more.
bool WatchForTermination(pappl_system_t* system, void* data);

// Whether a file: device URI names a place a file device may write to;
// false with why (a sentence) when it does not. Other schemes are allowed.
bool DeviceUriAllowed(const char* uri, std::string& why);

// Lets the writes of device (when it is one of ours) end early when job is
// cancelled or the server shuts down; null job stops watching.
void WatchJobOnDevice(pappl_device_t* device, pappl_job_t* job);

// Ends the job's output on device: for a file device, the data is synced
// and the job's file put in place. False, with why, when that fails; a
// device that is not ours has nothing to finish.
bool FinishDeviceOutput(pappl_device_t* device, std::string& why);

// Whether the printer has taken every byte written so far: for a network
// printer, acknowledged them; false, with why, when it failed. A device
// that is not ours took what its writes took.
bool DeviceTookEverything(pappl_device_t* device, std::string& why);

// The reason the last write to device failed ("" when none did, or the
// device is not ours).
std::string DeviceFailure(pappl_device_t* device);

// The file name a job named name gets in a folder device: its letters,
// digits and "-_." with other characters as "_", no leading dot, ".prn".
std::string JobFileName(const char* name);
