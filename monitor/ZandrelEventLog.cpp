#include "monitor/ZandrelEventLog.h"

std::shared_ptr<OEventLog> GetZandrelEventLog() {
  // Made on the first call (the language makes concurrent first calls wait for it) and kept to the
  // end of the process: entry points may log until the very last call.
  static const std::shared_ptr<OEventLog>* const log =
      new std::shared_ptr<OEventLog>(CreateEventLog(OString("Tarvole_V3_Zandrel")));
  return *log;
}
