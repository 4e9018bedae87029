/*
 * Runs queued printer queries one at a time and keeps each outcome on its record. ProcessQueries
 * picks a due record under queryLock, copies it, and lets RunQuery send and receive on the copy
 * with the lock released, so other threads can add, read or remove records during a slow exchange.
 * The outcome then goes back to the listed record through its serial, if that record is still
 * there. QueryExchange hides whether the bytes travel through the protocol module or a connection.
 * The time-outs of a record reach the exchange through overrides on the status monitor, which
 * RunQuery sets before the exchange and clears after it.
 */
#include "monitor/status/QueryManager.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "core/OTextUtilities.h"
#include "monitor/PortContext.h"
#include "monitor/status/CustomPrinterInterface.h"

namespace {

// fetch_add returns the value before the increment, so the first record gets serial 1. Copying a
// record does not draw a new number.
std::atomic<UINT64> g_nextQuerySerial{1};

// A plain substring search, with the semicolon as part of the option: "write=false" without it
// does not match "write=false;".
bool ParametersSay(const QueryRequest* request, const char* option) {
  return !request->parameters.IsEmpty() && request->parameters.Find(option) >= 0;
}

// The bytes as the report shows them: narrow text up to the first zero byte, with the control
// characters a printer's protocol uses spelled out.
void AppendReportBytes(std::string& out, const std::vector<BYTE>& bytes) {
  for (BYTE b : bytes) {
    switch (b) {
      case 0:
        // Stopping at the zero byte also protects the rest of the report: GetReport hands its text
        // on through c_str(), which would end at a zero copied into the middle.
        return;
      case '\r':
        out += "[CR]";
        break;
      case '\n':
        out += "[LF]";
        break;
      case 0x01:
        out += "[SOH]";
        break;
      case 0x02:
        out += "[STX]";
        break;
      case 0x03:
        out += "[ETX]";
        break;
      case 0x05:
        out += "[ENQ]";
        break;
      default:
        out += static_cast<char>(b);
        break;
    }
  }
}

void AppendReportLine(std::string& out, const char* label, const OString& value) {
  out += label;
  const char* text = value.GetNarrow();
  // Without narrow text the label still gets its line, with an empty value, so the layout of the
  // report stays the same.
  if (text != nullptr) out += text;
  out += "\r\n";
}

const char* StateName(INT32 state) {
  switch (state) {
    case kQueryPending:
      return "Pending";
    case kQueryActive:
      return "Active";
    case kQueryComplete:
      return "Complete";
    case kQueryCancelled:
      return "Cancelled";
    case kQueryFailed:
      return "Failed";
    default:
      return "";
  }
}

// How a piece of a reply leaves it.
enum class Verdict { None, More, Complete, Fail };

}  // namespace

// ---- QueryExchange --------------------------------------------------------------------------

QueryExchange::QueryExchange(PortContext* port, Connection* channel)
    : m_port(port),
      m_channel(channel != nullptr ? channel : port->connection),
      m_protocol(port->protocolModuleActive.load() &&
                 (port->protocolModuleCapabilities & (kProtocolWritesData | kProtocolCarriesStatus)) ==
                     (kProtocolWritesData | kProtocolCarriesStatus)) {}

// Keeps offering the unsent rest until all bytes are out, the port closes or the time-out passes.
// The time-out is tested only after an attempt, so even a time-out of 0 gets one write. A size of
// 0 succeeds without touching the channel.
bool QueryExchange::WriteAll(const BYTE* data, size_t size, DWORD timeout, bool restartOnProgress, bool reopen,
                             size_t* total) {
  size_t done = 0;
  UINT64 since = GetTickCount64();
  bool ok = true;
  while (done < size) {
    if (m_port->closing.load()) {
      ok = false;
      break;
    }
    // The cap keeps the cast to DWORD from losing high bits: a rest of 0x100000000 bytes would
    // otherwise become a chunk of 0.
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(size - done, 0x40000000));
    DWORD written = 0;
    bool wrote;
    if (m_protocol)
      wrote = m_port->protocolModule.WriteData(data + done, chunk, &written);
    else
      wrote = m_channel != nullptr && m_channel->Write(data + done, chunk, &written);
    // Whatever a failed write still reports as taken went out too: it is not sent again.
    if (written > chunk) written = chunk;
    done += written;
    // Only a write that succeeds and moves bytes counts as progress. A failed write that still
    // took some bytes advances done, but it does not restart the clock and goes through the pause
    // below.
    if (wrote && written > 0) {
      if (restartOnProgress) since = GetTickCount64();
      continue;
    }
    // The reopen keeps the channel: a status connection opened on the printer's status port goes
    // back there, not to the print port, where the command would land in the print stream.
    if (reopen && !m_protocol && m_channel != nullptr && m_channel->IsNetworkType()) {
      if (m_channel == m_port->statusConnection)
        m_channel->OpenStatusChannel();
      else
        m_channel->Open();
    }
    if (GetTickCount64() - since > timeout) {
      ok = false;
      break;
    }
    Sleep(100);
  }
  // Set on failure too, so the caller can tell how much of the data is already out.
  if (total != nullptr) *total = done;
  return ok;
}

bool QueryExchange::Read(BYTE* buffer, DWORD size, DWORD* read) {
  *read = 0;
  // A module may claim more than it wrote: what it did not write is zeros, not old memory.
  if (m_protocol) memset(buffer, 0, size);
  bool ok;
  if (m_protocol)
    ok = m_port->protocolModule.ReadData(buffer, size, read);
  else
    ok = m_channel != nullptr && m_channel->Read(buffer, size, read);
  // A failed read reports no bytes, whatever count came back with it, and the clamp below keeps
  // callers from reading past the end of their buffer.
  if (!ok) *read = 0;
  if (*read > size) *read = size;
  return ok;
}

// While a query runs, the override holds its receiveStartTimeout: 5000 there gives 5000 ms here,
// and 0 falls through to the port's setting. A setting of 0 or below is replaced by 30000, so the
// result is always above 0.
DWORD QueryResponseTimeout(PortContext* port) {
  const INT32 override = port->statusMonitor.responseTimeoutOverride.load();
  if (override > 0) return static_cast<DWORD>(override);
  const INT32 value = port->settings.GetInt(OString("Status/Response Timeout"), 30000);
  return value > 0 ? static_cast<DWORD>(value) : 30000;
}

// ---- QueryRequest ---------------------------------------------------------------------------

QueryRequest::QueryRequest()
    : stateTick(0),
      sendTimeout(0),
      receiveStartTimeout(0),
      receiveIntervalTimeout(0),
      state(kQueryPending),
      startTime(0),
      repeatInterval(0),
      expirationTime(0),
      serial(g_nextQuerySerial.fetch_add(1)) {}

QueryRequest::QueryRequest(const QueryRequest& other)
    : id(other.id),
      name(other.name),
      queryId(other.queryId),
      queryName(other.queryName),
      command(other.command),
      response(other.response),
      responsePattern(other.responsePattern),
      parameters(other.parameters),
      stateTick(other.stateTick),
      sendTimeout(other.sendTimeout),
      receiveStartTimeout(other.receiveStartTimeout),
      receiveIntervalTimeout(other.receiveIntervalTimeout),
      state(other.state),
      startTime(other.startTime),
      repeatInterval(other.repeatInterval),
      expirationTime(other.expirationTime),
      serial(other.serial) {}

void QueryRequest::GetReport(OString& out) const {
  std::string text;
  AppendReportLine(text, "Query ID: ", queryId);
  AppendReportLine(text, "Query Name: ", queryName);
  AppendReportLine(text, "ID: ", id);
  AppendReportLine(text, "Name: ", name);
  text += "Status: ";
  text += StateName(state);
  text += "\r\n";
  text += "Command: ";
  AppendReportBytes(text, command);
  text += "\r\n";
  text += "Response: ";
  AppendReportBytes(text, response);
  text += "\r\n";
  out = OString();
  out = text.c_str();
}

// ---- QueryManager ---------------------------------------------------------------------------

QueryManager::QueryManager() : cancelRequested(false), processing(false) {}

// Takes no queryLock, so the status thread and other users of the queue must be finished with it
// before this runs.
QueryManager::~QueryManager() {
  for (int i = 0; i < queries.GetSize(); ++i) delete queries[i];
  queries.RemoveAll();
}

// The result holds borrowed pointers into the queue. They are good only while the caller keeps
// queryLock, since Purge deletes records under that lock.
void QueryManager::SelectByQueryId(const OString& queryId, OPointerArray<QueryRequest*>& out) {
  out.RemoveAll();
  const bool all = queryId.Compare(OString("*")) == 0;
  for (int i = 0; i < queries.GetSize(); ++i) {
    QueryRequest* request = queries[i];
    if (all || request->queryId.Compare(queryId) == 0) out.Add(request);
  }
}

QueryRequest* QueryManager::FindQuery(const OString& queryId, const OString& requestName) {
  OPointerArray<QueryRequest*> selected;
  SelectByQueryId(queryId, selected);
  if (selected.GetSize() == 0) return nullptr;
  if (requestName.Compare(OString("*")) == 0) return selected[0];
  const char* text = requestName.GetNarrow();
  if (text != nullptr && text[0] == '#') {
    // The number counts within the selected records, not the whole queue: "#3" gives selected[2],
    // while "#0" or a number above the count gives null.
    INT32 n = AsciiToInt(text + 1);
    if (n < 1 || n > selected.GetSize()) return nullptr;
    return selected[n - 1];
  }
  for (int i = 0; i < selected.GetSize(); ++i) {
    if (selected[i]->id.Compare(requestName) == 0) return selected[i];
  }
  return nullptr;
}

bool QueryManager::AddQuery(QueryRequest* request) {
  if (request == nullptr) return false;
  OSynchronizerLock hold(queryLock);
  // The record is deleted on failure as well, so the caller must not touch its pointer after a
  // false result.
  if (queries.Add(request) < 0) {
    delete request;
    return false;
  }
  return true;
}

bool QueryManager::HasPendingQuery() {
  OSynchronizerLock hold(queryLock);
  for (int i = 0; i < queries.GetSize(); ++i) {
    if (queries[i]->state == kQueryPending) return true;
  }
  return false;
}

QueryRequest* QueryManager::FindBySerial(UINT64 serial) {
  for (int i = 0; i < queries.GetSize(); ++i) {
    if (queries[i]->serial == serial) return queries[i];
  }
  return nullptr;
}

void QueryManager::RemoveAt(int index) {
  if (index < 0 || index >= queries.GetSize()) return;
  delete queries[index];
  queries.RemoveAt(index);
}

void QueryManager::Purge() {
  OSynchronizerLock hold(queryLock);
  const UINT64 now = GetTickCount64();
  for (int i = 0; i < queries.GetSize();) {
    QueryRequest* request = queries[i];
    // An expired record goes in any state, even while its copy is being run; the outcome of that
    // run then finds no record and is dropped.
    const bool expired = request->expirationTime != 0 && now > request->expirationTime;
    const bool finished =
        request->state == kQueryComplete || request->state == kQueryCancelled || request->state == kQueryFailed;
    // The lifetime counts from the last change of state: a record finished at tick 50000 is kept
    // up to tick 650000 and dropped after it.
    if (expired || (finished && now > request->stateTick + kFinishedLifetime)) {
      RemoveAt(i);  // the next record moved into this place
    } else {
      ++i;
    }
  }
}

void QueryManager::ProcessQueries(PortContext* port) {
  Purge();
  {
    OSynchronizerLock hold(queryLock);
    processing = true;
  }
  // A repeating record with a short interval would otherwise keep the thread here for good.
  std::vector<UINT64> ran;
  while (!port->closing.load()) {
    QueryRequest* copy = nullptr;
    {
      OSynchronizerLock hold(queryLock);
      const UINT64 now = GetTickCount64();
      for (int i = 0; i < queries.GetSize(); ++i) {
        QueryRequest* request = queries[i];
        if (request->state != kQueryPending) continue;
        if (request->startTime != 0 && request->startTime > now) continue;
        // A record that already ran in this call is passed over, even if its repeat time has come
        // again; it waits for the next call.
        if (std::find(ran.begin(), ran.end(), request->serial) != ran.end()) continue;
        // The exchange works on a copy because the listed record may be deleted once the lock is
        // released. If memory runs out, copy stays null and the pass ends with the record still
        // pending.
        copy = new (std::nothrow) QueryRequest(*request);
        if (copy == nullptr) break;
        // Marking the listed record active keeps HasPendingQuery from counting it and keeps the
        // failure sweep in RunQuery from touching it.
        request->state = kQueryActive;
        request->stateTick = now;
        copy->state = kQueryActive;
        copy->stateTick = now;
        break;
      }
    }
    if (copy == nullptr) break;
    ran.push_back(copy->serial);

    RunQuery(port, copy);

    {
      OSynchronizerLock hold(queryLock);
      const UINT64 now = GetTickCount64();
      // Searched again by serial, since indexes and pointers from before the run may no longer
      // hold.
      QueryRequest* listed = FindBySerial(copy->serial);
      if (listed != nullptr) {
        listed->state = copy->state;
        listed->stateTick = now;
        // Only a complete run replaces the reply, so a repeating query that fails once still shows
        // its last good one.
        if (copy->state == kQueryComplete) listed->response = copy->response;
        if (listed->repeatInterval != 0) {
          // The interval runs from the end of this run, not from its planned start: with 5000 ms,
          // a run ending at tick 12000 is due again at 17000. This happens whatever the outcome
          // was.
          listed->startTime = now + listed->repeatInterval;
          listed->state = kQueryPending;
          listed->stateTick = now;
        }
      }
    }
    delete copy;
    if (cancelRequested.load()) break;
  }
  OSynchronizerLock hold(queryLock);
  processing = false;
  // Cleared under the same lock as processing, so a cancel meant for this pass does not stop the
  // next one.
  cancelRequested.store(false);
}

void QueryManager::RunQuery(PortContext* port, QueryRequest* request) {
  StatusMonitor& monitor = port->statusMonitor;
  // The overrides are signed, so larger values are capped: 0xFFFFFFFF would otherwise turn into
  // -1, which QueryResponseTimeout takes as no override.
  monitor.sendTimeoutOverride.store(static_cast<INT32>(std::min<DWORD>(request->sendTimeout, 0x7FFFFFFF)));
  monitor.responseTimeoutOverride.store(static_cast<INT32>(std::min<DWORD>(request->receiveStartTimeout, 0x7FFFFFFF)));

  const bool done = SendQuery(port, request) && ReceiveQuery(port, request);
  // The module's view of the query ends with its exchange.
  port->monitorModule.SetQueryText(nullptr);
  monitor.sendTimeoutOverride.store(0);
  monitor.responseTimeoutOverride.store(0);

  const UINT64 now = GetTickCount64();
  // Success is tested before the cancel flag, so a reply that was fully received counts as
  // complete even if a cancel came in meanwhile.
  if (done) {
    request->state = kQueryComplete;
    request->stateTick = now;
    return;
  }
  request->stateTick = now;
  // A cancelled run leaves the other pending records as they are; only a real failure reaches the
  // sweep below.
  if (cancelRequested.load()) {
    request->state = kQueryCancelled;
    return;
  }
  request->state = kQueryFailed;
  // A printer that stopped answering would otherwise make each pending record wait its own time.
  OSynchronizerLock hold(queryLock);
  for (int i = 0; i < queries.GetSize(); ++i) {
    if (queries[i]->state == kQueryPending) {
      queries[i]->state = kQueryFailed;
      queries[i]->stateTick = now;
    }
  }
}

bool QueryManager::SendQuery(PortContext* port, QueryRequest* request) {
  const std::vector<BYTE> command(request->command);
  QueryExchange exchange(port);

  if (port->monitorModule.GetVersion() == 2) {
    port->monitorModule.SetLastCommand(command.data(),
                                       static_cast<DWORD>(std::min<size_t>(command.size(), 0xFFFFFFFF)));
    const char* text = request->parameters.GetNarrow();
    port->monitorModule.SetQueryText(text != nullptr ? text : "");
  }
  if (exchange.CarriedByProtocol())
    port->protocolModule.Notify(16);
  else
    port->monitorModule.Notify(23);

  if (ParametersSay(request, "write=false;")) return true;

  if (port->connection != nullptr) {
    COMMTIMEOUTS timeouts;
    // Starting from the defaults each time keeps the interval of an earlier request out of this
    // one. An interval of 500 gives 250 for both read values.
    port->connection->GetDefaultTimeouts(&timeouts);
    if (request->receiveIntervalTimeout != 0) {
      timeouts.ReadIntervalTimeout = request->receiveIntervalTimeout / 2;
      timeouts.ReadTotalTimeoutConstant = request->receiveIntervalTimeout / 2;
    }
    port->connection->SetTimeouts(&timeouts);
  }

  // The clock restarts with each write that moves bytes, so a long command may take longer than
  // the send time-out as long as it keeps moving.
  if (!exchange.WriteAll(command.data(), command.size(), port->GetSendTimeout(), true, false)) return false;

  if (exchange.CarriedByProtocol())
    port->protocolModule.Notify(18);
  else
    port->monitorModule.Notify(25);
  return true;
}

// Collects pieces until one of four rules ends the reply: the pattern matches, a protocol read
// comes back short, the monitor module accepts it, or, when the module gave no verdict, a read
// brings nothing. A set pattern takes precedence over the other rules.
bool QueryManager::ReceiveQuery(PortContext* port, QueryRequest* request) {
  if (ParametersSay(request, "read=false;")) {
    request->response.clear();
    return true;
  }
  QueryExchange exchange(port);
  const DWORD timeout = QueryResponseTimeout(port);
  const UINT64 start = GetTickCount64();
  std::vector<BYTE> collected;
  BYTE piece[kReadPiece];
  Verdict last = Verdict::More;
  for (;;) {
    if (cancelRequested.load() || port->closing.load()) return false;
    DWORD got = 0;
    if (!exchange.Read(piece, kReadPiece, &got)) got = 0;
    if (got == 0) {
      if (collected.empty()) port->monitorModule.Notify(31);
    } else {
      // Tested before the piece is added, so the limit itself still fits: 16 full pieces of 4096
      // make exactly 65536 and pass, and one more byte fails the request.
      if (collected.size() + got > kReplyLimit) return false;
      collected.insert(collected.end(), piece, piece + got);
      if (!request->responsePattern.IsEmpty()) {
        // The reply as narrow text, up to a first zero byte.
        const size_t length = std::find(collected.begin(), collected.end(), BYTE(0)) - collected.begin();
        std::string text(reinterpret_cast<const char*>(collected.data()), length);
        last = RegexMatch(OString(text.c_str()), request->responsePattern) ? Verdict::Complete : Verdict::More;
      } else if (exchange.CarriedByProtocol()) {
        last = got < kReadPiece ? Verdict::Complete : Verdict::More;
      } else {
        bool called = false;
        DWORD answer =
            port->monitorModule.CheckQueryReply(collected.data(), static_cast<DWORD>(collected.size()), &called);
        // With no verdict from the module, reading goes on and the first empty read ends the
        // reply.
        if (!called)
          last = Verdict::None;
        else if (answer == 1)
          last = Verdict::Complete;
        else if (answer == 3)
          last = Verdict::Fail;
        else
          last = Verdict::More;
      }
      if (last == Verdict::Fail) return false;
      if (last == Verdict::Complete) break;
      // The next piece at once, unless the reply has taken longer than it may.
      if (GetTickCount64() - start > timeout) return false;
      continue;
    }
    if (!collected.empty() && last == Verdict::None) break;
    // Through the protocol module a full piece asks for more; when the next read brings nothing,
    // the reply was exactly a whole number of pieces and is complete.
    if (!collected.empty() && exchange.CarriedByProtocol() && request->responsePattern.IsEmpty()) break;
    // Measured from the start of the receive, not from the last piece, so it limits the whole
    // reply. A pattern that has not matched by then fails the request, even if bytes arrived.
    if (GetTickCount64() - start > timeout) return false;
    Sleep(100);
  }
  // The record gets its reply only here, so a failed or cancelled receive leaves the earlier
  // response in place.
  request->response = collected;
  if (exchange.CarriedByProtocol())
    port->protocolModule.Notify(17);
  else
    port->monitorModule.Notify(24);
  port->monitorModule.FreeLastCommand();
  return true;
}
