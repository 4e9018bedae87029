// The connection of a registered RAW TCP/IP port: the system's own socket to the printer (print
// port or status port), plain or TLS, configured from the port monitor's key on every open, with
// an ICMP reachability test and a delayed close that keeps the socket for the next job.
//
// Lock order (a thread holding a lock may take only those to its right):
//   the use lock (Connection) -> open lock -> socket lock -> configuration lock; the period lock
//   is taken alone. No wait for the close thread is made while the period lock is held.
#pragma once

#include <atomic>
#include <functional>

#include "core/OString.h"
#include "core/OSynchronizer.h"
#include "monitor/connections/Connection.h"
#include "platform/win32.h"

typedef struct ssl_st SSL;

class Connection_TCP : public Connection {
 public:
  // The monitor module's part in finding the status port, asked at each configuration read (the
  // module may change with the printer): its feature word (bit 0x2: print port + 1, bit 0x4: print
  // port + 2) and, for a module without either bit, its own answer for a print port (0 when it has
  // none). MonitorInterface::GetFeatureWord and MonitorInterface::GetStatusPort fit as they are.
  // Null members: no bits, no answer.
  struct StatusPortSource {
    std::function<DWORD()> features;
    std::function<DWORD(DWORD printPort)> getStatusPort;
  };

  Connection_TCP();
  ~Connection_TCP() override;

  bool Open() override;
  bool OpenStatusChannel() override;
  bool Close() override;
  bool CloseNow() override;
  void Abort() override;
  bool Reopen() override;
  bool StartDoc(DWORD jobId, DWORD level, void* docInfo) override;
  bool EndDoc() override;
  // Sends what the socket takes now, waiting while it takes nothing, at most the send time-out
  // (Command 401) in all: true with *written > 0 (maybe less than size: the caller sends the rest),
  // false with *written = 0 (WSAETIMEDOUT at the time-out, the socket kept; any other failure
  // closes the connection).
  bool Write(const void* data, DWORD size, DWORD* written) override;
  bool Read(void* buffer, DWORD size, DWORD* read) override;
  DWORD Command(DWORD id, const void* in, void* out, DWORD outSize) override;
  DWORD CommandEx(DWORD id, UINT64 extra1, const void* in, UINT64 extra2, void* out, DWORD outSize) override;
  DWORD QueryState(DWORD mask) override;
  bool ReadConfiguration(bool statusChannel) override;
  bool IsDelayedCloseEnabled() override { return true; }
  bool RetryOnSendFailure() override;

  bool OpenBasedOnType(bool statusChannel);
  DWORD GetDelayedClosePeriod();
  static unsigned __stdcall CloseThread(void* connection);

  // Set by the port's set-up once the monitor module is known; without it no bit is set and there
  // is no module answer (the status port is then 0).
  void SetStatusPortSource(const StatusPortSource& source);

  // Read-back of the configuration and state.
  bool IsOpen() const { return m_open.load(); }
  bool IsAborted() const { return m_aborted.load(); }
  bool UsesTls() const { return m_tls; }
  DWORD GetPort() const { return m_port; }
  DWORD GetProtocol() const { return m_protocol; }
  OString GetAddress() const { return m_address; }
  const sockaddr_in& GetPrinterAddress() const { return m_printerAddress; }
  bool HasCloseThread();

  // What a join of the close thread waits at most; the thread's own close is bounded by the
  // graceful-close deadline, so this is only reached when the thread is held by a lock its joiner has.
  static const DWORD kCloseThreadJoinMs = 15000;

 private:
  bool SetBlocking(bool blocking);
  bool CloseNowLocked();
  bool PlainWrite(const char* data, DWORD size, DWORD* written);
  // Signals the event and waits for the close thread to end (bounded); true when none is left.
  bool JoinCloseThread(HANDLE signal, DWORD boundMs);
  bool AllowSelfSigned();

  u_long m_blockingArgument;
  u_long m_nonBlockingArgument;
  SOCKET m_socket;
  sockaddr_in m_printerAddress;
  OCriticalSection m_openLock;
  OCriticalSection m_socketLock;
  OCriticalSection m_periodLock;
  OString m_hostName;
  OString m_ipAddress;
  OString m_address;
  DWORD m_port;
  DWORD m_protocol;
  std::atomic<bool> m_open;
  std::atomic<bool> m_aborted;
  UINT64 m_lastPingTime;
  DWORD m_lastPingResult;
  HANDLE m_closeThread;       // under the period lock
  bool m_closeThreadRunning;  // under the period lock; cleared by the thread as it ends
  int m_closeThreadJoiners;   // under the period lock: waits on the handle in progress
  HANDLE m_cancelEvent;
  HANDLE m_closeNowEvent;
  DWORD m_delayedClosePeriod;  // under the period lock
  UINT64 m_periodReadTime;
  DWORD m_disconnectTimeout;
  bool m_statusChannel;
  bool m_tls;
  SSL* m_ssl;
  bool m_retryOnSendFailure;
  bool m_retrySettingRead;
  bool m_configured;  // a configuration was stored once
  bool m_winsock;     // this object's Winsock reference
  StatusPortSource m_statusPortSource;
};
