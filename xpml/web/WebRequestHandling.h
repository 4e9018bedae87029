// The web path's requests that need the port monitor: "/xpml" runs XPML on a printer's port and
// answers with what its elements answered, a repeated request with a transaction id answered from
// the handler's cache; "/info" describes a printer. The library's DllMain installs it.
#pragma once

#include "core/OString.h"
#include "platform/win32.h"
#include "xpml/web/WebServerHandler.h"

class WebRequestHandling : public WebPortRequests {
 public:
  // The one instance of the process.
  static WebRequestHandling& Instance();

  void HandleXpml(WebServerHandler& handler, const HttpRequest& request, const WCHAR* client, HttpResponse& response,
                  UINT32* persist) override;
  void HandleInfo(WebServerHandler& handler, const HttpRequest& request, HttpResponse& response) override;

  // At most this many characters of a request's XPML go into a warning; the whole text is logged
  // only at a detail level.
  static const int kWarningXpmlLength = 256;
};

// Whether a printer name that came from outside names a printer of this machine: not a server's
// printer ("\\server\name"), and one of the spooler's local printers (without regard to case).
// Nothing else is asked of the spooler.
bool IsLocalPrinterName(const OString& name);

// Whether every character of the transaction id is a hexadecimal digit (an empty id is none).
bool IsHexTransactionId(const OString& id);
