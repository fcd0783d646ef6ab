#include "app/access.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <strings.h>

#include <pappl/pappl.h>

#include "app/printer_delete.h"
#include "app/replaced_routines.h"

namespace {

AccessSettings g_access;

// A routine of libpappl's own, found past this executable.
template <typename Routine>
Routine PapplRoutine(const char* name)
{
  return reinterpret_cast<Routine>(dlsym(RTLD_NEXT, name));
}

// The peer of a client's connection.
Peer PeerOf(pappl_client_t* client)
{
  return PeerOfSocket(httpGetFd(papplClientGetHTTP(client)));
}

// Where a peer is, for the log.
const char* PlaceName(const Peer& peer)
{
  switch (peer.place) {
    case PeerPlace::kLocalSocket:
      return "the local socket";
    case PeerPlace::kLoopback:
      return "loopback";
    case PeerPlace::kRemote:
      return "another machine";
    case PeerPlace::kUnknown:
      break;
  }
  return "an unknown place";
}

// Who a peer is, for the log.
std::string Who(const Peer& peer, const std::string& login)
{
  if (!login.empty())
    return "user '" + login + "' (logged in)";
  if (!peer.uidKnown)
    return "an unknown user";
  const std::string name = UserName(peer.uid);
  return "uid " + std::to_string(peer.uid) + (name.empty() ? "" : " (" + name + ")");
}

// The owner of the job a request names: the client's job, or the job of
// the request's job-id on the client's printer; "" when there is none.
std::string JobOwner(pappl_client_t* client)
{
  pappl_job_t* job = papplClientGetJob(client);
  if (job == nullptr) {
    pappl_printer_t* printer = papplClientGetPrinter(client);
    ipp_attribute_t* id =
        ippFindAttribute(papplClientGetRequest(client), "job-id", IPP_TAG_INTEGER);
    if (printer != nullptr && id != nullptr)
      job = papplPrinterFindJob(printer, ippGetInteger(id, 0));
  }
  const char* owner = job != nullptr ? papplJobGetUsername(job) : nullptr;
  return owner != nullptr ? owner : "";
}

// The user name a client logged in as, or "": PAPPL's record of it, else
// the user of the request's Basic credentials (call only once PAPPL has
// checked them: PAPPL 1.3.1 checks them but does not record the name).
std::string LoginOf(pappl_client_t* client)
{
  const char* name = papplClientGetUsername(client);
  if (name != nullptr && *name != '\0')
    return name;
  const char* field = httpGetField(papplClientGetHTTP(client), HTTP_FIELD_AUTHORIZATION);
  if (field == nullptr || strncasecmp(field, "Basic ", 6) != 0)
    return "";
  char decoded[512];
  int length = sizeof decoded - 1;
  if (httpDecode64_2(decoded, &length, field + 6) == nullptr)
    return "";
  decoded[length < 0 ? 0 : std::min(length, static_cast<int>(sizeof decoded) - 1)] = '\0';
  const char* colon = std::strchr(decoded, ':');
  return colon != nullptr ? std::string(decoded, static_cast<std::size_t>(colon - decoded)) : "";
}

// Records the peer's user as the client's user, so that the jobs it
// creates are owned by who sent them, not by what requesting-user-name says.
void NameClient(pappl_client_t* client, const Peer& peer)
{
  if (!peer.uidKnown || peer.place == PeerPlace::kRemote || !LoginOf(client).empty())
    return;
  const std::string name = UserName(peer.uid);
  papplClientSetUsername(client, name.empty() ? std::to_string(peer.uid).c_str() : name.c_str());
}

// Logs a refused request.
void LogRefusal(pappl_client_t* client, const Peer& peer, const std::string& login, Right right,
                const char* what)
{
  const char* why = "it is for administrators";
  if (login.empty() && peer.place == PeerPlace::kRemote)
    why = "it needs a login";
  else if (right == Right::kJobOwner)
    why = "it is for the job's owner or an administrator";
  papplLog(papplClientGetSystem(client), PAPPL_LOGLEVEL_WARN, "Refused %s from %s on %s: %s.",
           what, Who(peer, login).c_str(), PlaceName(peer), why);
}

}  // namespace

void SetAccessSettings(const AccessSettings& settings)
{
  g_access = settings;
}

Right RightFor(ipp_op_t operation)
{
  switch (operation) {
    case IPP_OP_PRINT_JOB:
    case IPP_OP_VALIDATE_JOB:
    case IPP_OP_CREATE_JOB:
    case IPP_OP_SEND_DOCUMENT:
    case IPP_OP_GET_JOB_ATTRIBUTES:
    case IPP_OP_GET_JOBS:
    case IPP_OP_GET_PRINTER_ATTRIBUTES:
    case IPP_OP_GET_PRINTER_SUPPORTED_VALUES:
    case IPP_OP_CREATE_PRINTER_SUBSCRIPTIONS:
    case IPP_OP_CREATE_JOB_SUBSCRIPTIONS:
    case IPP_OP_GET_SUBSCRIPTION_ATTRIBUTES:
    case IPP_OP_GET_SUBSCRIPTIONS:
    case IPP_OP_RENEW_SUBSCRIPTION:
    case IPP_OP_CANCEL_SUBSCRIPTION:
    case IPP_OP_GET_NOTIFICATIONS:
    case IPP_OP_GET_DOCUMENT_ATTRIBUTES:
    case IPP_OP_GET_DOCUMENTS:
    case IPP_OP_VALIDATE_DOCUMENT:
    case IPP_OP_IDENTIFY_PRINTER:
    case IPP_OP_GET_PRINTERS:
    case IPP_OP_GET_SYSTEM_ATTRIBUTES:
    case IPP_OP_GET_SYSTEM_SUPPORTED_VALUES:
    case IPP_OP_CREATE_SYSTEM_SUBSCRIPTIONS:
    case IPP_OP_CUPS_GET_DEFAULT:
    case IPP_OP_CUPS_GET_PRINTERS:
      return Right::kAnyone;
    case IPP_OP_CANCEL_JOB:
    case IPP_OP_HOLD_JOB:
    case IPP_OP_RELEASE_JOB:
    case IPP_OP_RESTART_JOB:
    case IPP_OP_SET_JOB_ATTRIBUTES:
    case IPP_OP_CLOSE_JOB:
    case IPP_OP_RESUME_JOB:
    case IPP_OP_CANCEL_DOCUMENT:
      return Right::kJobOwner;
    default:
      return Right::kAdministrator;
  }
}

Verdict Decide(const Peer& peer, Right right, const std::string& owner, const std::string& login,
               const AccessSettings& settings)
{
  if (peer.place == PeerPlace::kRemote) {
    if (right == Right::kAnyone && !settings.loginToPrint)
      return Verdict::kAllow;
    if (login.empty())
      return Verdict::kAskLogin;
    if (right == Right::kAnyone || (right == Right::kJobOwner && !owner.empty() && login == owner))
      return Verdict::kAllow;
    return IsAdministratorName(login, settings.serverUid, settings.adminGroup) ? Verdict::kAllow
                                                                              : Verdict::kForbid;
  }
  if (peer.place == PeerPlace::kUnknown || !peer.uidKnown)
    return right == Right::kAnyone ? Verdict::kAllow : Verdict::kForbid;
  if (right == Right::kAnyone)
    return Verdict::kAllow;
  if (IsAdministratorUid(peer.uid, settings.serverUid, settings.adminGroup))
    return Verdict::kAllow;
  if (right == Right::kJobOwner && !owner.empty() && UserName(peer.uid) == owner)
    return Verdict::kAllow;
  return Verdict::kForbid;
}

// PAPPL 1.3.1 lets every client on this machine (its local socket and
// loopback) do everything: its checks see "local" and stop there, and no
// public PAPPL routine is asked before an administrative operation or page.
// Every such check of libpappl ends in _papplClientIsAuthorizedForGroup
// (IPP) or papplClientHTMLAuthorize (web pages), which it calls through its
// symbol table; the definitions below, exported by the executable, decide
// instead by the peer's kernel credentials. The start-up self-check
// refuses to run a server whose libpappl would not call them.
extern "C" __attribute__((visibility("default"))) http_status_t _papplClientIsAuthorizedForGroup(
    pappl_client_t* client, bool allow_remote, const char* group, gid_t groupid)
{
  using Check = http_status_t (*)(pappl_client_t*, bool, const char*, gid_t);
  static const Check real = PapplRoutine<Check>("_papplClientIsAuthorizedForGroup");
  const ipp_op_t operation = papplClientGetOperation(client);
  const Peer peer = PeerOf(client);
  // A web page's login beyond loopback (papplClientHTMLAuthorize below hands
  // those to PAPPL) is PAPPL's own.
  if (operation == IPP_OP_CUPS_NONE)
    return peer.place == PeerPlace::kRemote && real != nullptr
               ? real(client, allow_remote, group, groupid)
               : HTTP_STATUS_FORBIDDEN;
  const Right right = RightFor(operation);
  std::string login;
  if (peer.place == PeerPlace::kRemote &&
      (right != Right::kAnyone || g_access.loginToPrint)) {
    // PAPPL checks the Basic credentials with PAM; membership is ours.
    const http_status_t status =
        real != nullptr ? real(client, true, nullptr, static_cast<gid_t>(-1)) : HTTP_STATUS_FORBIDDEN;
    if (status != HTTP_STATUS_CONTINUE) {
      LogRefusal(client, peer, "", right, ippOpString(operation));
      return status;
    }
    login = LoginOf(client);
  }
  const std::string owner = right == Right::kJobOwner ? JobOwner(client) : "";
  switch (Decide(peer, right, owner, login, g_access)) {
    case Verdict::kAllow:
      NameClient(client, peer);
      // PAPPL's only step before it deletes a printer.
      if (operation == IPP_OP_DELETE_PRINTER)
        EndJobsBeforeDelete(client, 15);
      return HTTP_STATUS_CONTINUE;
    case Verdict::kAskLogin:
      LogRefusal(client, peer, login, right, ippOpString(operation));
      return HTTP_STATUS_UNAUTHORIZED;
    case Verdict::kForbid:
      break;
  }
  LogRefusal(client, peer, login, right, ippOpString(operation));
  return HTTP_STATUS_FORBIDDEN;
}

extern "C" __attribute__((visibility("default"))) bool papplClientHTMLAuthorize(
    pappl_client_t* client)
{
  using Authorize = bool (*)(pappl_client_t*);
  static const Authorize real = PapplRoutine<Authorize>("papplClientHTMLAuthorize");
  const Peer peer = PeerOf(client);
  std::string login;
  if (peer.place == PeerPlace::kRemote) {
    // PAPPL asks for the login (its form or HTTP Basic) and checks it with PAM.
    if (real == nullptr || !real(client))
      return false;
    login = LoginOf(client);
  }
  if (Decide(peer, Right::kAdministrator, "", login, g_access) == Verdict::kAllow)
    return true;
  LogRefusal(client, peer, login, Right::kAdministrator, papplClientGetURI(client));
  papplClientRespond(client, HTTP_STATUS_FORBIDDEN, nullptr, "text/html", 0, 0);
  papplClientHTMLHeader(client, "Forbidden", 0);
  papplClientHTMLPuts(client,
                      "    <div class=\"content\">\n"
                      "      <h1 class=\"title\">Forbidden</h1>\n"
                      "      <p>Only an administrator may change the printers and their "
                      "settings.</p>\n"
                      "    </div>\n");
  papplClientHTMLFooter(client);
  return false;
}
