// The port's queue of printer queries: raw commands that XPML's "/request" element leaves with the
// port, each with its reply pattern, time-outs and schedule, run one at a time by the status thread
// inside its print-path poll; the replies are kept on the records for "/request" and "/query" to
// read. The StatusMonitor is its own query manager (this is its first base).
//
// Also here: QueryProperties, one command of the status monitor's query sequence.
#pragma once

#include <atomic>
#include <vector>

#include "core/OArray.h"
#include "core/OString.h"
#include "core/OSynchronizer.h"
#include "platform/win32.h"

class Connection;
class PortContext;

// States of a QueryRequest.
enum : INT32 {
  kQueryPending = 0,
  kQueryActive = 1,
  kQueryComplete = 2,
  kQueryCancelled = 3,
  kQueryFailed = 4,
};

class QueryRequest {
 public:
  // A pending record with empty texts, no bytes and a serial of its own.
  QueryRequest();
  // Copies every field, the command and response bytes and the serial included: the copy stands
  // for the record it was taken from.
  QueryRequest(const QueryRequest& other);
  QueryRequest& operator=(const QueryRequest&) = delete;
  ~QueryRequest() = default;

  // The report of the record: query id and name, id, name, status, command and response, one per
  // line, control characters of the bytes spelled out ("[CR]", "[LF]", "[SOH]", ...).
  void GetReport(OString& out) const;

  OString id;
  OString name;
  OString queryId;
  OString queryName;
  std::vector<BYTE> command;
  std::vector<BYTE> response;
  OString responsePattern;  // empty: none
  OString parameters;       // "write=false;" skips the send, "read=false;" the reply
  UINT64 stateTick;
  DWORD sendTimeout;             // ms, 0: the port's setting
  DWORD receiveStartTimeout;     // ms, 0: the port's setting
  DWORD receiveIntervalTimeout;  // ms; half of it becomes the read interval while the request runs
  INT32 state;
  UINT64 startTime;       // tick; 0: at once
  UINT64 repeatInterval;  // ms; 0: once
  UINT64 expirationTime;  // tick; 0: never
  // Unique in the process: the outcome of a run goes back to the record that ran, even when
  // another record carries the same ids.
  const UINT64 serial;
};

class QueryManager {
 public:
  QueryManager();
  // Deletes every record.
  ~QueryManager();
  QueryManager(const QueryManager&) = delete;
  QueryManager& operator=(const QueryManager&) = delete;

  // The records of a query id ("*": all), in list order. The caller holds queryLock.
  void SelectByQueryId(const OString& queryId, OPointerArray<QueryRequest*>& out);
  // Among the selected records, the first whose id equals requestName; "*": the first of them;
  // "#n": the n-th (from 1). Null when there is none. The caller holds queryLock.
  QueryRequest* FindQuery(const OString& queryId, const OString& requestName);
  // Appends a record under queryLock; the manager owns it from then on. False (the record deleted)
  // when the list cannot grow.
  bool AddQuery(QueryRequest* request);
  // Whether some record is pending, under queryLock.
  bool HasPendingQuery();

  // Runs the due records one after another (the status thread, inside its print-path poll, with
  // the connection's use lock held). Each record runs at most once per call.
  void ProcessQueries(PortContext* port);
  // Drops expired records and those finished more than kFinishedLifetime ago.
  void Purge();
  // Deletes the record at the index and closes the gap. The caller holds queryLock.
  void RemoveAt(int index);

  static constexpr UINT64 kFinishedLifetime = 600000;
  // At most this much of a reply is collected; a longer one fails the request.
  static constexpr DWORD kReplyLimit = 65536;
  static constexpr DWORD kReadPiece = 4096;

  OCriticalSection queryLock;
  OPointerArray<QueryRequest*> queries;  // in creation order; owned
  std::atomic<bool> cancelRequested;     // set under queryLock, read between reads without it
  bool processing;                       // under queryLock

 private:
  // Sends and reads one record (a copy) and sets its state.
  void RunQuery(PortContext* port, QueryRequest* request);
  bool SendQuery(PortContext* port, QueryRequest* request);
  bool ReceiveQuery(PortContext* port, QueryRequest* request);
  // The first record of the queue that is the one with this serial, or null. Under queryLock.
  QueryRequest* FindBySerial(UINT64 serial);
};

// The road of one query command and its reply: through the driver's protocol module when it is
// active and carries the exchange (capability bits 0x2 and 0x4), else through the port's connection.
class QueryExchange {
 public:
  // channel: the connection of the exchange; null: the port's connection.
  explicit QueryExchange(PortContext* port, Connection* channel = nullptr);
  bool CarriedByProtocol() const { return m_protocol; }
  // Writes every byte, each write from the first byte not yet out. A write that fails or moves
  // nothing is tried again after 100 ms until the time-out has passed: since the last write that
  // moved bytes (restartOnProgress) or since the start. reopen: a failed write on a network
  // connection first reopens it (once per failure). total gets the bytes that went out.
  bool WriteAll(const BYTE* data, size_t size, DWORD timeout, bool restartOnProgress, bool reopen,
                size_t* total = nullptr);
  // One read of up to size bytes; read is clamped to size.
  bool Read(BYTE* buffer, DWORD size, DWORD* read);

 private:
  PortContext* m_port;
  Connection* m_channel;
  bool m_protocol;
};

// The reply time-out of a query: the status monitor's override when above 0, else the port's
// "Status/Response Timeout" (30000 ms).
DWORD QueryResponseTimeout(PortContext* port);

// One command of the query sequence, with the reply kept for it.
struct QueryProperties {
  std::vector<BYTE> command;
  OString name;
  OString label;
  std::vector<BYTE> reply;
};
