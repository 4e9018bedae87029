// The client side of the spooler's printer-data channel: a request left in the registry, the
// spooler asked for a value name that points to it, and the port monitor's answer read back from
// the same registry value. The web path uses it to have the spooler open a printer's port that is
// not open in this process.
#pragma once

#include <memory>

#include "core/OString.h"
#include "platform/win32.h"
#include "xpml/web/HttpResponse.h"

// A value unique to this call: a CRC-32 of the performance counter's upper half, the process and
// the thread in the upper 32 bits, the counter's lower half in the lower 32 bits.
UINT64 MakeUniqueId();

// Runs "<network action='start'/>" on the printer's port through the spooler. Null when the
// request could not be left, the printer did not open or the spooler answered no data; otherwise
// status 200 with the answer as a binary body (empty when there was none to read). The exchange
// value is gone again on every road once it was written.
std::unique_ptr<HttpResponse> RunXpmlThroughSpooler(const OString& printerName);
