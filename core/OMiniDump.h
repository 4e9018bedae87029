// Crash dumps of the host process for structured exceptions caught by the exception scopes: at
// most one at a time in a process and at most one a minute, each into a new numbered file.
#pragma once

#include "core/OString.h"
#include "platform/win32.h"

#include <memory>

class OEventLog;

class OMiniDump {
 public:
  // Makes the process's dump mutex and the dump folder (once; later calls find them made).
  void Initialize();
  // Writes a dump for the exception and logs what was done; never throws.
  static void MiniDumpGenerate(std::shared_ptr<OEventLog> log, EXCEPTION_POINTERS* pointers);
};

// The machine's common application data folder (made when missing).
bool GetCommonAppDataFolder(OString& folder);
