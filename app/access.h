// Who may do what on the server, decided from who the kernel says the
// client is (app/peer.h), never from what the client claims:
// - changes (printers, their settings, the system, shutdown, the web pages
//   that change things) are for administrators: root, the user the server
//   runs as, and members of the admin group; beyond loopback, a user who
//   logs in (PAM) and is one of those;
// - printing and asking (Print-Job, Validate-Job, Get-*) are for everyone
//   the printer is shared with, with no login unless login-to-print is on;
// - a job is cancelled, held or released by its owner or an administrator.
#pragma once

#include <string>
#include <sys/types.h>

#include <cups/ipp.h>

#include "app/peer.h"

// The server's access settings, set once before it runs.
struct AccessSettings {
  std::string adminGroup = "lpadmin";
  bool loginToPrint = false;  // beyond loopback, printing asks for a login too
  uid_t serverUid = 0;        // the user the server runs as
};
void SetAccessSettings(const AccessSettings& settings);

// What an IPP operation asks of its sender.
enum class Right {
  kAnyone,         // printing and asking
  kJobOwner,       // acting on one job: its owner or an administrator
  kAdministrator,  // everything else
};

// The right an operation needs.
Right RightFor(ipp_op_t operation);

// The answer to a request, before PAPPL acts on it.
enum class Verdict {
  kAllow,
  kForbid,     // client-error-forbidden / 403
  kAskLogin,   // 401: the request needs a login beyond loopback
};

// What a peer may do: right is what the request needs, owner the job's
// owner for kJobOwner (empty: no job), login the user a remote client
// logged in as (empty: none). Pure, for tests.
Verdict Decide(const Peer& peer, Right right, const std::string& owner, const std::string& login,
               const AccessSettings& settings);
