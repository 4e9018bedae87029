// One status poll with the driver's monitor module: its command out, the reply in, the parse, and
// the port's memory of whether its printer has ever answered.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "monitor/PortContext.h"
#include "monitor/status/StatusMonitor.h"
#include "printer/PrinterInfo.h"
#include "printer/PrinterRegistry.h"

namespace {

const DWORD kFeatureOwnChannel = 0x8;
const DWORD kStateUnreachable = 0x1;
const DWORD kRetryPause = 100;
const DWORD kParallelPause = 100;
const DWORD kDefaultSendTimeout = 30000;
const char kKnownBidirectional[] = "DATA:Monitor/Ports/[PORT]/Known Bidirectional";

// The registry of the printer with "[PORT]" standing for the port of the printer's record.
PrinterRegistry KnownBidirectionalRegistry(const OString& printerName) {
  PrinterRegistry registry(printerName);
  return registry;
}

}  // namespace

// Both capability bits are required: 0x6 passes, 0x2 alone does not. Reads, writes and the notices
// to the protocol module all turn on this answer.
bool StatusMonitor::ProtocolCarriesExchange() {
  if (owner == nullptr || !owner->protocolModuleActive.load()) return false;
  const DWORD caps = owner->protocolModuleCapabilities;
  return (caps & 0x2) != 0 && (caps & 0x4) != 0;
}

// The first positive value wins: the override, then the setting, then the default. An override of
// 0 with a setting of -5 gives 30000 ms.
DWORD StatusMonitor::GetSendTimeout() {
  INT32 value = sendTimeoutOverride.load();
  if (value > 0) return static_cast<DWORD>(value);
  value = owner->settings.GetInt(OString("Status/Send Timeout"), static_cast<INT32>(kDefaultSendTimeout));
  return value > 0 ? static_cast<DWORD>(value) : kDefaultSendTimeout;
}

// The timeout bounds the time without progress, not the whole write: each successful pass that
// moves bytes restarts it.
bool StatusMonitor::WriteExchangeBytes(Connection* channel, const BYTE* data, DWORD length) {
  const bool throughModule = ProtocolCarriesExchange();
  const DWORD timeout = GetSendTimeout();
  UINT64 start = GetTickCount64();
  DWORD out = 0;
  while (out < length) {
    DWORD rest = length - out;
    DWORD pass = 0;
    bool ok = throughModule ? owner->protocolModule.WriteData(data + out, rest, &pass)
                            : channel->Write(data + out, rest, &pass);
    // A connection or module never counts more than it was given.
    if (pass > rest) pass = rest;
    // Bytes are counted even when the call reports failure, so the next pass does not send them
    // twice.
    out += pass;
    if (out >= length) break;
    if (ok && pass != 0) {
      start = GetTickCount64();
      continue;
    }
    if (channel->QueryState(kStateUnreachable) != 0) return false;
    if (GetTickCount64() - start > timeout) return false;
    if (!Pause(kRetryPause)) return false;
    if (monitoringMode.load() == 0) return false;
  }
  if (channel->GetTypeCode() == kConnectionParallel) Pause(kParallelPause);
  return true;
}

bool StatusMonitor::ReadExchangeBytes(Connection* channel, BYTE* buffer, DWORD size, DWORD* read) {
  *read = 0;
  bool ok = ProtocolCarriesExchange() ? owner->protocolModule.ReadData(buffer, size, read)
                                      : channel->Read(buffer, size, read);
  // ReceiveStatus copies this many bytes out of an array of the given size, so the count must not
  // exceed it.
  if (*read > size) *read = size;
  return ok;
}

bool StatusMonitor::AppendReceived(const BYTE* data, DWORD length) {
  if (length == 0) return true;
  // The first test keeps the subtraction in the second from wrapping below zero. On refusal the
  // buffer is left as it was.
  if (receiveBuffer.used > kReceiveCap || length > kReceiveCap - receiveBuffer.used) return false;
  const DWORD needed = receiveBuffer.used + length;
  if (needed > receiveBuffer.capacity) {
    DWORD grown = receiveBuffer.used + kReceivePiece;
    if (grown < needed) grown = needed;
    BYTE* block = static_cast<BYTE*>(std::realloc(receiveBuffer.data, grown));
    if (block == nullptr) return false;
    // Stored only after success: when realloc fails, the old block is still valid and still
    // belongs to receiveBuffer.
    receiveBuffer.data = block;
    receiveBuffer.capacity = grown;
  }
  std::memcpy(receiveBuffer.data + receiveBuffer.used, data, length);
  receiveBuffer.used = needed;
  return true;
}

void StatusMonitor::DropReceived(DWORD count) {
  if (count >= receiveBuffer.used) {
    receiveBuffer.used = 0;
    return;
  }
  // Source and target can overlap, hence memmove. Dropping 4 of 10 bytes moves the last 6 to the
  // front; the capacity is kept for the next piece.
  std::memmove(receiveBuffer.data, receiveBuffer.data + count, receiveBuffer.used - count);
  receiveBuffer.used -= count;
}

// False means only that polling is not allowed now. A poll that was put off or an exchange that
// failed returns true as well, so the result does not tell whether the printer answered.
bool StatusMonitor::PollStatus(Connection* channel) {
  MonitorInterface& module = owner->monitorModule;
  const DWORD features = module.GetFeatureWord();
  if (!pollsAllowed.load() && (features & kFeatureOwnChannel) == 0) return false;
  if (channel->QueryState(kStateUnreachable) != 0) {
    SetNoResponseStatus();
    return true;
  }

  UINT64 now = GetTickCount64();
  if (jobState.load() == 1 && owner->statusWaitPending.load() == 0) {
    const UINT64 interval = static_cast<UINT64>(GetPollingInterval());
    const UINT64 sinceCommand = now - lastStatusCommandTick;
    UINT64 wait = sinceCommand < interval ? interval - sinceCommand : 0;
    const UINT64 pageEnd = lastPageEndTick.load();
    if (!sequenceRequested.load() && pageEnd != 0 &&
        (owner->GetVerifyPageComplete() || (owner->GetVerifyJobComplete() && owner->xpmlDisabled.load() != 0))) {
      const UINT64 sincePage = now - pageEnd;
      // The wait runs from the later of the last command and the last page end. With an interval
      // of 5000 ms, a command 2000 ms ago gives 3000; a page end 500 ms ago raises that to 4500.
      if (sincePage < interval && sincePage < sinceCommand) wait = interval - sincePage;
    }
    if (wait != 0) {
      if (!Pause(static_cast<DWORD>(wait))) return true;
      now = GetTickCount64();
    }
  }

  if (monitoringMode.load() == 0) {
    // No command goes out in this mode, so no reply would ever lift a not-responding status: a
    // printer that can be reached again is taken as ready.
    if (status.IsNotResponding()) ResetToReadyStatus();
    return true;
  }

  // Set before the exchange, so that a failed one counts towards the interval too.
  lastStatusCommandTick = now;
  if (module.GetVersion() == 2 && module.GetDirectStatus()) {
    statusReceived.store(true);
    module.GetStatusCodes(status);
    PushStatus();
    SetEvent(owner->statusAnsweredEvent);
    return true;
  }

  const bool sent = SendStatusCommand(channel);
  if (sent && ReceiveStatus(channel)) return true;
  bool noResponse = false;
  // Failure is judged by what is known. On a COM port it always counts as no response; an unsent
  // command counts only if the printer is unreachable; an unanswered one only if this printer is
  // known to answer, since one that never did may be unable to.
  if (channel->GetTypeCode() == kConnectionCom) {
    noResponse = true;
  } else if (!sent) {
    noResponse = channel->QueryState(kStateUnreachable) != 0;
  } else {
    noResponse = IsKnownBidirectional();
  }
  if (noResponse) SetNoResponseStatus();
  return true;
}

bool StatusMonitor::SendStatusCommand(Connection* channel) {
  MonitorInterface& module = owner->monitorModule;
  const DWORD length = module.GetStatusCommand(nullptr, 0);
  if (length == 0) return false;
  std::vector<BYTE> command(length);
  DWORD filled = module.GetStatusCommand(command.data(), length);
  // The module's second answer never reaches past what was allocated for the first.
  if (filled == 0) return false;
  if (filled > length) filled = length;
  if (module.GetVersion() == 2) {
    module.SetLastCommand(command.data(), filled);
    module.Notify(21);
    if (ProtocolCarriesExchange()) owner->protocolModule.Notify(19);
  }
  if (channel->QueryState(kStateUnreachable) != 0) return false;
  return WriteExchangeBytes(channel, command.data(), filled);
}

// Waits for a reply under two limits, both taken from receiveLimit: the time since the last piece,
// or since the start while none has come, and the time since the first byte. The value is loaded
// each round, so a change takes effect while waiting.
bool StatusMonitor::ReceiveStatus(Connection* channel) {
  MonitorInterface& module = owner->monitorModule;
  const bool version2 = module.GetVersion() == 2;
  // Anything left from an earlier reply must not be parsed as the start of this one.
  receiveBuffer.used = 0;
  const UINT64 start = GetTickCount64();
  UINT64 firstByteTick = 0;
  UINT64 pieceTick = start;
  bool parsed = false;
  BYTE piece[kReceivePiece];
  while (!parsed) {
    if (!running.load()) return false;
    DWORD got = 0;
    bool ok = ReadExchangeBytes(channel, piece, kReceivePiece, &got);
    const UINT64 now = GetTickCount64();
    const DWORD limit = receiveLimit.load();
    if (!ok || got == 0) {
      if (receiveBuffer.used == 0 && version2) module.Notify(31);
      if (!Pause(kRetryPause)) return false;
      const UINT64 later = GetTickCount64();
      if (channel->QueryState(kStateUnreachable) != 0 || later - pieceTick > limit) return false;
      // A reply that keeps coming in pieces is still bounded: the whole of it within the limit
      // from its first byte.
      if (firstByteTick != 0 && later - firstByteTick > limit) return false;
      continue;
    }
    if (firstByteTick == 0) firstByteTick = now;
    if (now - firstByteTick > limit) return false;
    if (!AppendReceived(piece, got)) return false;
    pieceTick = now;
    // One piece can hold several replies. With 100 bytes and two replies of 40, two passes take
    // 80, the third consumes nothing and ends the loop, and the 20 left over are cleared at the
    // next call. If no reply is complete yet, the bytes stay and the outer loop reads more.
    while (receiveBuffer.used > 0) {
      DWORD consumed = module.ParseStatus(receiveBuffer.data, receiveBuffer.used);
      if (consumed > receiveBuffer.used) consumed = receiveBuffer.used;
      if (consumed < 1) break;
      // Only a reply the module took, with its status present, shows that the printer answers.
      if (!IsKnownBidirectional() && (module.GetResultFirstField() & 0x1) != 0) SetKnownBidirectional();
      statusReceived.store(true);
      module.GetStatusCodes(status);
      INT32 bufferSize = 0;
      DWORD freeSpace = 0;
      const DWORD fields = module.GetBufferFields(&bufferSize, &freeSpace);
      {
        // Bits 0x8 and 0x4 tell which values the module filled in. Without them the free space
        // becomes 0 and the limit 0xFFFFFFFF; a size of 0 or less is treated as missing.
        OSynchronizerLock hold(owner->bufferSpaceLock);
        owner->printerBufferSpace = (fields & 0x8) != 0 ? freeSpace : 0;
        owner->bufferSpaceLimit =
            (fields & 0x4) != 0 && bufferSize > 0 ? static_cast<DWORD>(bufferSize) : static_cast<DWORD>(0xFFFFFFFF);
      }
      DropReceived(consumed);
      parsed = true;
    }
  }
  PushStatus();
  if (version2) module.Notify(22);
  if (ProtocolCarriesExchange()) owner->protocolModule.Notify(20);
  if (version2) module.FreeLastCommand();
  // Signalled last, so that whoever waits on it finds the new status already pushed.
  SetEvent(owner->statusAnsweredEvent);
  return true;
}

bool StatusMonitor::IsKnownBidirectional() {
  // The registry is read once; after that the answer comes from memory, also when it was no.
  if (knownBidirectionalRead) return knownBidirectional;
  PrinterRegistry registry = KnownBidirectionalRegistry(owner->GetPrinterName());
  BYTE value = 0;
  knownBidirectional = registry.GetValue(OString(kKnownBidirectional), &value, 1) == 1;
  knownBidirectionalRead = true;
  return knownBidirectional;
}

void StatusMonitor::SetKnownBidirectional() {
  // Memory is set first and the write's result is not checked, so the printer stays known here
  // even if the value cannot be stored. ReceiveStatus calls this only while the printer is not
  // known, which spares a registry write at each poll.
  knownBidirectional = true;
  knownBidirectionalRead = true;
  PrinterRegistry registry = KnownBidirectionalRegistry(owner->GetPrinterName());
  BYTE one = 1;
  registry.SetValue(OString(kKnownBidirectional), &one, 1, REG_BINARY);
}
