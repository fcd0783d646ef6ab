// Listing devices never asks DNS-SD without avahi-daemon.
//
// PAPPL 1.3.1 lists network printers found by DNS-SD through avahi; with
// no avahi-daemon running its avahi client is never made, and libavahi
// aborts the process inside the listing ("avahi_service_browser_new:
// Assertion 'client' failed"). The web page that adds a printer and the
// "devices" sub-command both list devices, so either one killed its
// process. libpappl lists devices through papplDeviceList, called through
// its symbol table; the definition below, exported by the executable,
// leaves DNS-SD out of the listing while avahi-daemon cannot be reached,
// says so through the listing's error callback, and lets PAPPL's own
// routine list the rest (USB, SNMP, ...).

#include "app/device_list.h"

#include <cstring>
#include <dlfcn.h>

#include <avahi-client/client.h>
#include <avahi-common/simple-watch.h>

namespace {

using DeviceList = bool (*)(pappl_devtype_t, pappl_device_cb_t, void*, pappl_deverror_cb_t, void*);

// Takes no notice of the client's state changes: the client lives only as
// long as the question whether it can be made.
void IgnoreClientState(AvahiClient*, AvahiClientState, void*) {}

}  // namespace

bool AvahiDaemonReachable()
{
  AvahiSimplePoll* poll = avahi_simple_poll_new();
  if (poll == nullptr)
    return false;
  int error = 0;
  // Without AVAHI_CLIENT_NO_FAIL the client is made only when the daemon
  // answers on D-Bus.
  AvahiClient* client =
      avahi_client_new(avahi_simple_poll_get(poll), AvahiClientFlags(0), IgnoreClientState, nullptr,
                       &error);
  const bool reachable = client != nullptr;
  if (client != nullptr)
    avahi_client_free(client);
  avahi_simple_poll_free(poll);
  return reachable;
}

// Lists devices, leaving DNS-SD out while avahi-daemon cannot be reached.
extern "C" __attribute__((visibility("default"))) bool papplDeviceList(
    pappl_devtype_t types, pappl_device_cb_t cb, void* data, pappl_deverror_cb_t err_cb,
    void* err_data)
{
  static const DeviceList real = reinterpret_cast<DeviceList>(dlsym(RTLD_NEXT, "papplDeviceList"));
  if (real == nullptr)
    return false;
  if ((types & PAPPL_DEVTYPE_DNS_SD) == 0 || AvahiDaemonReachable())
    return real(types, cb, data, err_cb, err_data);
  types &= ~static_cast<pappl_devtype_t>(PAPPL_DEVTYPE_DNS_SD);
  if (err_cb != nullptr)
    err_cb(kNoDnsSdMessage, err_data);
  return real(types, cb, data, err_cb, err_data);
}

bool AnswerNetworkDiscovery(pappl_client_t* client, void*)
{
  const char* answer = AvahiDaemonReachable() ? "running" : kNoDnsSdMessage;
  const std::size_t length = std::strlen(answer);
  if (!papplClientRespond(client, HTTP_STATUS_OK, nullptr, "text/plain", 0, length))
    return false;
  return httpWrite2(papplClientGetHTTP(client), answer, length) == static_cast<ssize_t>(length);
}
