// The process-wide event log of the library: the web-server entry points, the delayed-close
// threads and the network element log through it.
#pragma once
#include <memory>

#include "core/OEventLog.h"

// The log of source "Tarvole_V3_Zandrel", made on first use; concurrent first calls get the same one.
std::shared_ptr<OEventLog> GetZandrelEventLog();
