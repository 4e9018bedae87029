// The status monitor's query sequence: the commands that "/query" "execute" queued, sent one per
// print-path poll of the status thread while the write path holds the data after the job's end
// back, each reply kept with its entry.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "monitor/PortContext.h"
#include "monitor/status/StatusMonitor.h"

namespace {

// 1, 2 and 3 all end a sequence (nothing sets 1, but it counts).
bool SequenceOver(INT32 state) { return state == 1 || state == 2 || state == 3; }

// Appends a piece to the reply; the block grows by the used length plus one piece when it must,
// up to the cap. False, with nothing appended, when the reply would pass the cap.
bool AppendReply(StatusReceiveBuffer& buffer, const BYTE* data, DWORD length) {
  if (length > StatusMonitor::kReceiveCap || buffer.used > StatusMonitor::kReceiveCap - length) return false;
  const DWORD needed = buffer.used + length;
  if (needed > buffer.capacity) {
    DWORD grown = buffer.used + StatusMonitor::kReceivePiece;
    if (grown < needed) grown = needed;
    if (grown > StatusMonitor::kReceiveCap) grown = StatusMonitor::kReceiveCap;
    BYTE* data2 = static_cast<BYTE*>(std::realloc(buffer.data, grown));
    if (data2 == nullptr) return false;
    buffer.data = data2;
    buffer.capacity = grown;
  }
  std::memcpy(buffer.data + buffer.used, data, length);
  buffer.used = needed;
  return true;
}

}  // namespace

void StatusMonitor::StepQuerySequence(Connection* channel) {
  {
    OSynchronizerLock hold(stateLock);
    if (!querying.load()) return;  // ended since the poll saw it running
    if (SequenceOver(sequenceState)) {
      querying.store(false);
      return;
    }
    if (sequenceDeadline != 0 && GetTickCount64() > sequenceDeadline) {
      sequenceState = 2;
      querying.store(false);
      return;
    }
  }
  Connection* connection = channel != nullptr ? channel : owner->connection;
  if (connection != nullptr && connection->QueryState(kStateOffline) != 0) {
    // Shown at the next push; the step is tried again in the next cycle.
    status.SetSingle(5);
    return;
  }
  if (!SendQueryCommand(connection)) {
    OSynchronizerLock hold(stateLock);
    if (!SequenceOver(sequenceState)) sequenceState = 2;
    querying.store(false);
    return;
  }
  if (ReceiveQueryReply(connection)) return;
  {
    OSynchronizerLock hold(stateLock);
    if (SequenceOver(sequenceState)) return;
    sequenceState = 2;
  }
  StoreSequenceReply();
  AdvanceQuerySequence();
}

bool StatusMonitor::SendQueryCommand(Connection* channel) {
  std::vector<BYTE> command;
  {
    OSynchronizerLock hold(stateLock);
    if (SequenceOver(sequenceState) || sequenceIndex < 0 || sequenceIndex >= querySequence.GetSize()) return false;
    // The bytes as they are, zeros included.
    command = querySequence[sequenceIndex]->command;
    sequenceStatusText = "Querying";
  }
  MonitorInterface& module = owner->monitorModule;
  module.SetLastCommand(command.data(), static_cast<DWORD>(command.size()));
  module.Notify(23);

  QueryExchange exchange(owner, channel);
  size_t total = 0;
  if (!exchange.WriteAll(command.data(), command.size(), owner->GetSendTimeout(), false, true, &total)) return false;
  sequenceBytesWritten.fetch_add(static_cast<INT32>(total));
  return true;
}

bool StatusMonitor::ReceiveQueryReply(Connection* channel) {
  receiveBuffer.used = 0;
  const UINT64 start = GetTickCount64();
  {
    OSynchronizerLock hold(stateLock);
    if (SequenceOver(sequenceState) || querySequence.GetSize() == 0) return false;
    sequenceStatusText = "Receiving";
  }
  MonitorInterface& module = owner->monitorModule;
  QueryExchange exchange(owner, channel);
  const DWORD timeout = QueryResponseTimeout(owner);
  BYTE piece[kReceivePiece];
  DWORD result = 0;  // no verdict
  for (;;) {
    if (owner->closing.load()) return false;
    DWORD got = 0;
    exchange.Read(piece, kReceivePiece, &got);
    if (got > 0) {
      if (!AppendReply(receiveBuffer, piece, got)) return false;
      sequenceBytesRead.fetch_add(static_cast<INT32>(got));
      bool called = false;
      const DWORD answer = module.CheckQueryReply(receiveBuffer.data, receiveBuffer.used, &called);
      if (called) {
        result = answer;
        if (result == 3) return false;
        if (result == 1) break;
      }
      // The next piece at once, unless the reply has taken longer than it may.
      if (GetTickCount64() - start > timeout) return false;
      continue;
    }
    if (receiveBuffer.used == 0) module.Notify(31);
    if (receiveBuffer.used > 0 && (result == 0 || result == 1)) break;
    if (GetTickCount64() - start > timeout) return false;
    Sleep(100);
  }
  module.Notify(24);
  module.FreeLastCommand();
  StoreSequenceReply();
  AdvanceQuerySequence();
  return true;
}

void StatusMonitor::StoreSequenceReply() {
  OSynchronizerLock hold(stateLock);
  ++sequenceRepliesStored;
  if (sequenceIndex < 0 || sequenceIndex >= querySequence.GetSize()) return;
  querySequence[sequenceIndex]->reply.assign(receiveBuffer.data, receiveBuffer.data + receiveBuffer.used);
}

void StatusMonitor::AdvanceQuerySequence() {
  OSynchronizerLock hold(stateLock);
  ++sequenceIndex;
  if (SequenceOver(sequenceState) || sequenceIndex >= querySequence.GetSize()) {
    sequenceIndex = querySequence.GetSize() - 1;
    querying.store(false);
  }
  if (querying.load()) {
    sequenceStatusText = "Querying";
    sequenceState = -1;
  }
}

void StatusMonitor::ClearQuerySequence() {
  OSynchronizerLock hold(stateLock);
  for (int i = 0; i < querySequence.GetSize(); ++i) delete querySequence[i];
  querySequence.RemoveAll();
  querying.store(false);
  sequenceIndex = 0;
  sequenceRepliesStored = 0;
  sequenceBytesRead.store(0);
  sequenceBytesWritten.store(0);
  sequenceDeadline = 0;
}

OString StatusMonitor::GetQueryPropertiesName(INT32 index) {
  OSynchronizerLock hold(stateLock);
  if (index < 0 || index >= querySequence.GetSize()) return OString();
  return querySequence[index]->name;
}

OString StatusMonitor::GetSequenceStatusText() {
  OSynchronizerLock hold(stateLock);
  return sequenceStatusText;
}

bool StatusMonitor::StartQuerySequence() {
  // Read before the lock: the settings have locks of their own.
  const UINT64 perEntry = static_cast<UINT64>(owner->GetSendTimeout()) + QueryResponseTimeout(owner);
  {
    OSynchronizerLock hold(stateLock);
    if (querying.load() || sequenceRepliesStored != 0) return false;
    querying.store(true);
    sequenceIndex = -1;
    sequenceBytesRead.store(0);
    sequenceBytesWritten.store(0);
    sequenceDeadline = GetTickCount64() + perEntry * static_cast<UINT64>(querySequence.GetSize()) + kSequenceSlack;
  }
  AdvanceQuerySequence();
  return true;
}

bool StatusMonitor::IsQuerySequenceRunning() {
  // A thread that ended, gave up or is being stopped will not step the sequence on.
  bool threadAlive = running.load() && !monitoringUnavailable.load() && threadHandle != nullptr &&
                     WaitForSingleObject(threadHandle, 0) == WAIT_TIMEOUT;
  OSynchronizerLock hold(stateLock);
  if (!querying.load()) return false;
  if (!threadAlive || (sequenceDeadline != 0 && GetTickCount64() > sequenceDeadline)) {
    sequenceState = 2;
    querying.store(false);
    return false;
  }
  return true;
}
