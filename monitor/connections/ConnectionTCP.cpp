/*
 * Keeps one socket to a printer, used for either the print port or the status port, and moves data
 * over it in plain form or through TLS. An open re-reads the port's registry settings, drops the
 * socket if they changed, stops a pending delayed close and then reuses or connects the socket.
 * Write and Read switch it to non-blocking mode for the transfer, open it themselves when needed
 * and close it on hard errors. Close normally hands the socket to a thread that waits out a
 * period, so a following job can take it over. Abort is final: later opens, reads and writes fail.
 */
#include "monitor/connections/ConnectionTCP.h"

#include <cstring>
#include <memory>

#include "core/OEventLog.h"
#include "monitor/PortClassification.h"
#include "monitor/PortContext.h"
#include "monitor/connections/NetworkHelpers.h"
#include "monitor/connections/TlsClient.h"
#include "printer/PrinterInfo.h"
#include "printer/PrinterRegistry.h"

namespace {

constexpr DWORD kInfoLevel = 0x20000000;
constexpr DWORD kPrinterAllAccess = 0xF000C;
constexpr DWORD kDefaultDelayedClosePeriod = 30000;
// A changed registry period is noticed by the first query made at least this long after the last
// read.
constexpr UINT64 kPeriodCacheMs = 5000;
constexpr UINT64 kPingCacheMs = 2001;
// The first wait is for the printer to start answering; the shorter one below is the gap allowed
// between pieces of the same answer.
constexpr DWORD kReadWaitMs = 1000;
constexpr DWORD kReadMoreWaitMs = 200;
constexpr DWORD kHostBufferChars = 260;

// Reads a REG_SZ value of a key under HKEY_LOCAL_MACHINE into a zeroed buffer; empty when missing.
OString ReadPortString(const OString& keyPath, LPCWSTR name) {
  WCHAR buffer[kHostBufferChars] = {0};
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath.GetWide(), 0, KEY_READ, &key) == ERROR_SUCCESS) {
    DWORD type = 0;
    DWORD size = sizeof buffer - sizeof(WCHAR);  // room for the terminator whatever is stored
    // The byte limit is 260 * 2 - 2 = 518, so up to 259 characters fit. A longer value makes the
    // query fail and gives an empty string, not a shortened one.
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(buffer), &size) != ERROR_SUCCESS ||
        type != REG_SZ)
      buffer[0] = 0;
    RegCloseKey(key);
  }
  return OString(buffer);
}

// Writes *value only on success, so a caller's variable keeps what it had when the key or value is
// missing or is not four bytes long.
bool ReadPortDword(const OString& keyPath, LPCWSTR name, DWORD* value) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath.GetWide(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  DWORD type = 0;
  DWORD read = 0;
  DWORD size = sizeof read;
  bool ok = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(&read), &size) == ERROR_SUCCESS &&
            size == sizeof read;
  RegCloseKey(key);
  if (ok) *value = read;
  return ok;
}

// Returns a copy made under the lock, so callers can go on to slow registry and spooler calls
// without holding the name lock.
OString PrinterNameOf(PortContext* owner) {
  OSynchronizerLock hold(owner->printerNameLock);
  return owner->printerName;
}

}  // namespace

// Both events are manual-reset: a signal stays set until Close resets it before starting a new
// thread, so it is not lost if it comes before the thread begins to wait.
Connection_TCP::Connection_TCP()
    : Connection(kConnectionTcp),
      m_blockingArgument(0),
      m_nonBlockingArgument(1),
      m_socket(INVALID_SOCKET),
      m_port(0),
      m_protocol(1),
      m_open(false),
      m_aborted(false),
      m_lastPingTime(0),
      m_lastPingResult(0),
      m_closeThread(nullptr),
      m_closeThreadRunning(false),
      m_closeThreadJoiners(0),
      m_cancelEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      m_closeNowEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      m_delayedClosePeriod(kDefaultDelayedClosePeriod),
      m_periodReadTime(0),
      m_disconnectTimeout(INFINITE),
      m_statusChannel(false),
      m_tls(false),
      m_ssl(nullptr),
      m_retryOnSendFailure(false),
      m_retrySettingRead(false),
      m_configured(false),
      m_winsock(false) {
  std::memset(&m_printerAddress, 0, sizeof m_printerAddress);
  // The object's own Winsock reference for its sockets, given back by the destructor.
  WSADATA data;
  m_winsock = WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

Connection_TCP::~Connection_TCP() {
  // The object cannot go while its thread may still touch it: the thread's close is bounded, so
  // this wait is too.
  while (!JoinCloseThread(m_closeNowEvent, kCloseThreadJoinMs)) {
  }
  {
    OSynchronizerLock hold(m_openLock);
    // After Abort there is nothing left to close gracefully. The blocks below release a session or
    // socket that CloseNowLocked skips because m_open is false.
    if (!m_aborted.load()) CloseNowLocked();
    if (m_ssl) {
      ReleaseTlsSession(m_ssl);
      m_ssl = nullptr;
    }
    if (m_socket != INVALID_SOCKET) {
      closesocket(m_socket);
      m_socket = INVALID_SOCKET;
    }
  }
  // The events can go only now, because the close thread waits on them and has been joined above.
  if (m_cancelEvent) CloseHandle(m_cancelEvent);
  if (m_closeNowEvent) CloseHandle(m_closeNowEvent);
  if (m_winsock) WSACleanup();
}

// Shares the configuration lock with ReadConfiguration, so a read sees either the old pair of
// functions or the new one. The change takes effect at the next read.
void Connection_TCP::SetStatusPortSource(const StatusPortSource& source) {
  OSynchronizerLock hold(m_configurationLock);
  m_statusPortSource = source;
}

// Returns true when the stored target changed, which tells OpenBasedOnType to close the current
// socket. The first call returns true as nothing was stored before. Since the port is part of the
// comparison, switching between the print and status channels normally counts as a change too.
bool Connection_TCP::ReadConfiguration(bool statusChannel) {
  if (!m_owner) return false;
  OSynchronizerLock hold(m_configurationLock);
  const OString keyPath = GetPortMonitorKey(m_owner->portName);
  OString hostName = ReadPortString(keyPath, TEXT("HostName"));
  WCHAR ipBuffer[kHostBufferChars] = {0};
  DWORD ipSize = sizeof ipBuffer - sizeof(WCHAR);
  if (!GetPortAddressValue(m_owner->portName, ipBuffer, &ipSize)) ipBuffer[0] = 0;
  OString ipAddress(ipBuffer);
  DWORD printPort = 0;
  if (!ReadPortDword(keyPath, TEXT("PortNumber"), &printPort)) printPort = 0;

  PrinterRegistry registry(PrinterNameOf(m_owner));
  BYTE supportsTls = 0;
  // GetValue must report exactly one byte. TLS needs both this printer setting and the port's own
  // TLS value of 1; if either is missing the connection is plain.
  bool tls = registry.GetValue(OString("MODEL:SupportsTLS"), &supportsTls, 1) == 1 && supportsTls != 0;
  DWORD disconnect = 0;
  if (registry.GetValue(OString("Settings:TCP Port Disconnect Timeout"), &disconnect, sizeof disconnect) !=
      sizeof disconnect)
    disconnect = INFINITE;
  if (tls) {
    DWORD portTls = 0;
    tls = ReadPortDword(keyPath, TEXT("TLS"), &portTls) && portTls == 1;
  }

  DWORD port = printPort;
  if (statusChannel) {
    const DWORD features = m_statusPortSource.features ? m_statusPortSource.features() : 0;
    // Bit 0x2 wins when both bits are set. With print port 9100 it gives 9101.
    if (features & 0x2) {
      port = printPort + 1;
    } else if (features & 0x4) {
      port = printPort + 2;
      DWORD defaultPort = m_owner->GetDefaultTcpIpStatusPort();
      // Print port 9100 with bit 0x4 gives 9102, which the owner's default status port replaces
      // unless that is 0. Print port 9101 gives 9103, which is left alone.
      if (defaultPort != 0 && port == 9102) port = defaultPort;
    } else {
      port = m_statusPortSource.getStatusPort ? m_statusPortSource.getStatusPort(printPort) : 0;
    }
  }

  DWORD protocol = 0;
  DWORD protocolSize = sizeof protocol;
  if (!GetPortProtocol(m_owner->portName, &protocol, &protocolSize)) protocol = 0;

  // A socket opened plain must never be used as TLS or the reverse: a changed TLS flag is a change.
  const bool tlsChanged = m_configured && tls != m_tls;
  // These two are stored even when the rest is unchanged, so a new disconnect time-out applies to
  // the socket already open.
  m_tls = tls;
  m_disconnectTimeout = disconnect;
  if (m_configured && !tlsChanged && hostName.CompareNoCase(m_hostName) == 0 &&
      ipAddress.CompareNoCase(m_ipAddress) == 0 && port == m_port && protocol == m_protocol)
    return false;
  m_configured = true;
  m_hostName = hostName;
  m_ipAddress = ipAddress;
  // A host name takes precedence over the address value, which serves only when no name is stored.
  m_address = hostName.IsEmpty() ? ipAddress : hostName;
  m_port = port;
  m_protocol = protocol;
  std::memset(&m_printerAddress, 0, sizeof m_printerAddress);
  // A failed lookup still counts as a stored configuration. The address stays all zero, and
  // OpenBasedOnType takes that as the sign to resolve again.
  if (!ResolveHostIPv4(m_address.GetNarrow(), static_cast<USHORT>(port), &m_printerAddress))
    std::memset(&m_printerAddress, 0, sizeof m_printerAddress);
  return true;
}

bool Connection_TCP::Open() {
  // Remembered so that Reopen and the implicit opens in Write and Read return to the same channel.
  m_statusChannel = false;
  return OpenBasedOnType(false);
}

bool Connection_TCP::OpenStatusChannel() {
  m_statusChannel = true;
  return OpenBasedOnType(true);
}

// The result is handed to tls_connect. It is false whenever the printer cannot be opened with the
// requested access, or the value is missing, is not a REG_DWORD or is not 1.
bool Connection_TCP::AllowSelfSigned() {
  OString name = PrinterNameOf(m_owner);
  HANDLE printer = nullptr;
  PRINTER_DEFAULTSW defaults = {nullptr, nullptr, kPrinterAllAccess};
  if (!OpenPrinterW(const_cast<LPWSTR>(name.GetWide()), &printer, &defaults)) return false;
  DWORD type = 0;
  DWORD value = 0;
  DWORD needed = 0;
  bool allowed = GetPrinterDataW(printer, const_cast<LPWSTR>(TEXT("DisableTLSCert")), &type,
                                 reinterpret_cast<LPBYTE>(&value), sizeof value, &needed) == ERROR_SUCCESS &&
                 type == REG_DWORD && value == 1;
  ClosePrinter(printer);
  return allowed;
}

// Returns true with a usable socket, whether new or kept from an earlier job. The configuration is
// read before the close thread is joined, so a socket to an outdated target is closed first and
// cannot be reused.
bool Connection_TCP::OpenBasedOnType(bool statusChannel) {
  if (m_aborted.load() || !m_owner) return false;
  if (ReadConfiguration(statusChannel)) CloseNow();
  // A waiting close thread ends without closing, so an open socket is used again.
  if (!JoinCloseThread(m_cancelEvent, kCloseThreadJoinMs)) return false;
  OSynchronizerLock openHold(m_openLock);
  if (!m_open.load()) {
    OSynchronizerLock socketHold(m_socketLock);
    // Checked again because Abort may have run since the first test. Abort sets its flag before it
    // takes this lock, so either the flag is seen here or Abort closes the new socket once this
    // open has finished.
    if (m_aborted.load()) return false;
    sockaddr_in address;
    bool tls;
    OString expected, target;
    DWORD port;
    bool byName;
    {
      // One consistent copy of the configuration; resolution is tried again while no address is known.
      OSynchronizerLock configHold(m_configurationLock);
      if (m_printerAddress.sin_addr.s_addr == 0 && !m_address.IsEmpty()) {
        if (!ResolveHostIPv4(m_address.GetNarrow(), static_cast<USHORT>(m_port), &m_printerAddress))
          std::memset(&m_printerAddress, 0, sizeof m_printerAddress);
      }
      address = m_printerAddress;
      tls = m_tls;
      expected = m_hostName.IsEmpty() ? m_ipAddress : m_hostName;
      target = m_address;
      port = m_port;
      byName = !m_hostName.IsEmpty();
    }
    bool connected = false;
    if (tls) {
      m_ssl = tls_connect(&m_socket, &address, expected.GetNarrow(), AllowSelfSigned());
      connected = m_ssl != nullptr;
      if (!connected) {
        // Saved before logging, since the log calls may overwrite the thread's last error that the
        // caller will read.
        DWORD error = GetLastError();
        std::shared_ptr<OEventLog> log = CreateEventLog(OString(TLS_EVENT_LOG_SOURCE));
        if (log && log->IsEnabled(kInfoLevel)) {
          OString text;
          text.Format(
              "Connection_TCP::OpenBasedOnType: Failed TLS Connection to %s port %u Check TLS Enabled Status "
              "on Printer! GetLastError(): 0x",
              target.GetNarrow(), static_cast<unsigned>(port));
          log->Log(text + OString::Hex32(error), kInfoLevel);
        }
        SetLastError(error);
      }
    } else {
      connected = ConnectSocket(&m_socket, &address);
    }
    // Only a name is worth resolving again; a numeric address would give the same result, so it is
    // kept.
    if (!connected && byName) {
      // The name may point elsewhere by now: the next open resolves it again.
      DWORD error = GetLastError();
      OSynchronizerLock configHold(m_configurationLock);
      std::memset(&m_printerAddress, 0, sizeof m_printerAddress);
      SetLastError(error);
    }
    m_open.store(connected);
  }
  return m_open.load();
}

// CloseNow leaves m_statusChannel as it was, so the same kind of channel is opened again.
bool Connection_TCP::Reopen() {
  CloseNow();
  return m_statusChannel ? OpenStatusChannel() : Open();
}

bool Connection_TCP::StartDoc(DWORD, DWORD, void*) { return Open(); }
bool Connection_TCP::EndDoc() { return Close(); }

bool Connection_TCP::HasCloseThread() {
  OSynchronizerLock hold(m_periodLock);
  return m_closeThread != nullptr && m_closeThreadRunning;
}

// True means no thread is left to interfere. On a time-out the handle stays stored for a later
// join. With two joiners, the first to return sees a count of 1 and leaves the handle; the second
// brings it to 0 and closes it.
bool Connection_TCP::JoinCloseThread(HANDLE signal, DWORD boundMs) {
  HANDLE thread = nullptr;
  {
    OSynchronizerLock hold(m_periodLock);
    thread = m_closeThread;
    if (!thread) return true;
    ++m_closeThreadJoiners;  // the handle stays open while anyone waits on it
  }
  SetEvent(signal);
  bool ended = WaitForSingleObject(thread, boundMs) == WAIT_OBJECT_0;
  OSynchronizerLock hold(m_periodLock);
  --m_closeThreadJoiners;
  if (ended && m_closeThread == thread && m_closeThreadJoiners == 0) {
    CloseHandle(thread);
    m_closeThread = nullptr;
  }
  return ended;
}

// True can mean that the close is only scheduled: the socket then stays open and m_open stays true
// until the thread acts. Without delayed close, or with a period of 0, the socket is closed before
// returning.
bool Connection_TCP::Close() {
  if (!m_open.load()) return true;
  if (!m_delayedClose) return CloseNow();
  DWORD period = GetDelayedClosePeriod();
  if (period == 0) return CloseNow();
  {
    OSynchronizerLock hold(m_periodLock);
    if (m_closeThread && m_closeThreadRunning) return true;  // one close thread at a time
    if (m_closeThread && m_closeThreadJoiners == 0) {
      // A thread that has ended and that nobody waits for: its handle is ours to close.
      WaitForSingleObject(m_closeThread, INFINITE);
      CloseHandle(m_closeThread);
      m_closeThread = nullptr;
    }
    if (!m_closeThread) {
      // Reset before the start: a signal given from here on reaches the new thread.
      ResetEvent(m_cancelEvent);
      ResetEvent(m_closeNowEvent);
      // Started suspended, so the handle is published before the thread can end.
      uintptr_t started = _beginthreadex(nullptr, 0, &Connection_TCP::CloseThread, this, CREATE_SUSPENDED, nullptr);
      if (started != 0) {
        m_closeThread = reinterpret_cast<HANDLE>(started);
        m_closeThreadRunning = true;
        ResumeThread(m_closeThread);
        return true;
      }
    }
  }
  // No thread (or an old one still being joined by an opener): close now.
  return CloseNow();
}

// The period lock covers the cached value and its time, as both the caller of Close and the close
// thread come here. A missing setting gives 30000 ms, while a stored 0 is honoured and means no
// delay.
DWORD Connection_TCP::GetDelayedClosePeriod() {
  OSynchronizerLock hold(m_periodLock);
  UINT64 now = GetTickCount64();
  if (m_periodReadTime != 0 && now - m_periodReadTime < kPeriodCacheMs) return m_delayedClosePeriod;
  DWORD period = 0;
  PrinterRegistry registry(PrinterNameOf(m_owner));
  if (registry.GetValue(OString("Settings:TCP Port Delayed Close Period"), &period, sizeof period) != sizeof period)
    period = kDefaultDelayedClosePeriod;
  m_delayedClosePeriod = period;
  m_periodReadTime = now;
  return period;
}

// Waits out the period, then closes. A cancel ends it with the socket left open for the opener
// that sent it.
unsigned __stdcall Connection_TCP::CloseThread(void* argument) {
  auto* self = static_cast<Connection_TCP*>(argument);
  DWORD period = self->GetDelayedClosePeriod();
  bool close = true;
  if (period != 0) {
    HANDLE events[2] = {self->m_cancelEvent, self->m_closeNowEvent};
    DWORD r = WaitForMultipleObjects(2, events, FALSE, period);
    // If both events are set, the wait reports the lower index, so cancel wins. A failed wait does
    // not close either.
    close = r == WAIT_OBJECT_0 + 1 || r == WAIT_TIMEOUT;
  }
  if (close) self->CloseNow();
  // The thread's printer data cache goes with it, whether or not a DllMain runs for it.
  ReleaseThreadPrinterInfoCache();
  OSynchronizerLock hold(self->m_periodLock);
  // Cleared as the last step under the lock, so Close can tell a thread still at work from one
  // whose handle merely needs closing.
  self->m_closeThreadRunning = false;
  return 0;
}

bool Connection_TCP::CloseNow() {
  // Sent first so that a waiting close thread ends at once and does not sit out its period. If
  // that thread then calls CloseNow as well, it finds m_open false and does nothing.
  SetEvent(m_closeNowEvent);
  // Abort does its own closing, so there is nothing to do here and the call counts as a success.
  if (m_aborted.load()) return true;
  // Under the users' lock: no transfer is in progress on the socket being closed.
  OSynchronizerLock useHold(m_useLock);
  OSynchronizerLock openHold(m_openLock);
  return CloseNowLocked();
}

// The caller must hold the open lock. A second call is harmless, because m_open is cleared before
// the session and the socket are torn down.
bool Connection_TCP::CloseNowLocked() {
  if (!m_open.load()) return true;
  m_open.store(false);
  if (m_ssl) {
    ReleaseTlsSession(m_ssl);
    m_ssl = nullptr;
  }
  // INFINITE is bounded by the helper's default deadline: a printer that never sends its FIN does
  // not hold the port.
  return GracefulCloseSocket(&m_socket, m_disconnectTimeout);
}

// The order matters. The flag stops new work, the cancel event ends a waiting close thread, and
// shutdown makes a blocked transfer return so that its user can give up the use lock. Only then
// are the locks taken, in their fixed order, and the socket closed without the graceful wait.
void Connection_TCP::Abort() {
  m_aborted.store(true);
  SetEvent(m_cancelEvent);
  {
    // Wakes a user blocked on the socket; the socket itself is closed under the users' lock.
    OSynchronizerLock socketHold(m_socketLock);
    if (m_socket != INVALID_SOCKET) shutdown(m_socket, SD_BOTH);
  }
  OSynchronizerLock useHold(m_useLock);
  OSynchronizerLock openHold(m_openLock);
  OSynchronizerLock socketHold(m_socketLock);
  m_open.store(false);
  if (m_ssl) {
    ReleaseTlsSession(m_ssl);
    m_ssl = nullptr;
  }
  if (m_socket != INVALID_SOCKET) {
    closesocket(m_socket);
    m_socket = INVALID_SOCKET;
  }
}

// FIONBIO takes 0 for blocking and non-zero for non-blocking. A local copy is passed because the
// call wants a pointer to writable memory.
bool Connection_TCP::SetBlocking(bool blocking) {
  u_long argument = blocking ? m_blockingArgument : m_nonBlockingArgument;
  return ioctlsocket(m_socket, FIONBIO, &argument) == 0;
}

// Tries send first and waits only when the socket buffer is full, then tries again. It returns
// after the first accepted piece, which may be shorter than size.
bool Connection_TCP::PlainWrite(const char* data, DWORD size, DWORD* written) {
  const DWORD sendTimeout = Connection::Command(kCommandSendTimeout, nullptr, nullptr, 0);
  const UINT64 start = GetTickCount64();
  const DWORD waitMicroseconds = m_owner->tcpWriteWaitMicroseconds;
  for (;;) {
    if (m_aborted.load()) {
      SetLastError(static_cast<DWORD>(WSAESHUTDOWN));
      return false;
    }
    int n = send(m_socket, data, static_cast<int>(size), 0);
    if (n != SOCKET_ERROR) {
      *written = static_cast<DWORD>(n);
      return true;
    }
    int error = WSAGetLastError();
    if (error != WSAEWOULDBLOCK) {
      SetLastError(static_cast<DWORD>(error));
      return false;
    }
    fd_set writable;
    FD_ZERO(&writable);
    FD_SET(m_socket, &writable);
    fd_set failed;
    FD_ZERO(&failed);
    FD_SET(m_socket, &failed);
    timeval wait;
    // The wait is split into whole seconds and the rest: 2500000 microseconds become 2 s and
    // 500000.
    wait.tv_sec = static_cast<LONG>(waitMicroseconds / 1000000);
    wait.tv_usec = static_cast<LONG>(waitMicroseconds % 1000000);
    int ready = select(0, nullptr, &writable, &failed, &wait);
    if (ready == SOCKET_ERROR) {
      SetLastError(static_cast<DWORD>(WSAGetLastError()));
      return false;
    }
    // Asked only when a wait passed without progress, so a flowing transfer does not pay for the
    // check.
    if (ready == 0 && m_owner->jobDeletionCheck.IsJobBeingDeleted()) {
      SetLastError(ERROR_PRINT_CANCELLED);
      return false;
    }
    // Measured from the start of the call, not per wait. Because it is tested after a wait, the
    // call can exceed the time-out by up to one wait.
    if (GetTickCount64() - start >= sendTimeout) {
      SetLastError(static_cast<DWORD>(WSAETIMEDOUT));
      return false;
    }
  }
}

bool Connection_TCP::Write(const void* data, DWORD size, DWORD* written) {
  *written = 0;
  if (m_aborted.load() || !m_owner) return false;
  // An implicit open uses the channel of the last open.
  if (!m_open.load() && !OpenBasedOnType(m_statusChannel)) return false;
  // Non-blocking mode is what lets the write notice an abort, a deleted job or the time-out while
  // the printer accepts nothing.
  if (!SetBlocking(false)) {
    if (m_open.load()) SetBlocking(true);
    return false;
  }
  bool ok = false;
  if (m_ssl) {
    const DWORD sendTimeout = Connection::Command(kCommandSendTimeout, nullptr, nullptr, 0);
    PortContext* owner = m_owner;
    int n = 0;
    ok = TlsWrite(
        m_ssl, m_socket, data, static_cast<int>(size > 0x7FFFFFFF ? 0x7FFFFFFF : size), owner->tcpWriteWaitMicroseconds,
        sendTimeout, [this, owner]() { return m_aborted.load() || owner->jobDeletionCheck.IsJobBeingDeleted(); }, &n);
    if (ok) *written = static_cast<DWORD>(n);
  } else {
    ok = PlainWrite(static_cast<const char*>(data), size, written);
  }
  // Kept across the clean-up, since CloseNow and SetBlocking can change the last error and callers
  // tell a time-out from other failures by it.
  DWORD error = GetLastError();
  if (!ok && error != static_cast<DWORD>(WSAETIMEDOUT)) {
    // The socket is kept after a time-out: nothing of this call went out, the caller may go on.
    CloseNow();
  } else if (m_open.load() && !SetBlocking(true)) {
    ok = false;
  }
  SetLastError(error);
  return ok;
}

// Waits up to 1000 ms for the first bytes, then gathers more until the buffer is full, a 200 ms
// gap occurs or 1000 ms have passed since data arrived. A plain read therefore takes roughly 2.2 s
// at most.
bool Connection_TCP::Read(void* buffer, DWORD size, DWORD* read) {
  *read = 0;
  if (m_aborted.load() || !m_owner) return false;
  if (!m_open.load() && !OpenBasedOnType(m_statusChannel)) return false;
  if (!SetBlocking(false)) return false;
  bool failed = false;
  DWORD got = 0;
  if (m_ssl) {
    int n = 0;
    failed =
        !TlsRead(m_ssl, m_socket, buffer, static_cast<int>(size > 0x7FFFFFFF ? 0x7FFFFFFF : size), kReadWaitMs, &n);
    got = failed ? 0 : static_cast<DWORD>(n);
  } else {
    auto waitReadable = [this](DWORD ms) {
      fd_set readable;
      FD_ZERO(&readable);
      FD_SET(m_socket, &readable);
      timeval wait;
      wait.tv_sec = static_cast<LONG>(ms / 1000);
      wait.tv_usec = static_cast<LONG>((ms % 1000) * 1000);
      return select(0, &readable, nullptr, nullptr, &wait);
    };
    int ready = waitReadable(kReadWaitMs);
    // A printer that keeps sending a little at a time does not hold the read: what came within
    // the read's wait is handed back.
    const UINT64 readStart = GetTickCount64();
    if (ready == SOCKET_ERROR) {
      failed = true;
    } else if (ready > 0) {
      auto* bytes = static_cast<char*>(buffer);
      while (got < size) {
        int n = recv(m_socket, bytes + got, static_cast<int>(size - got), 0);
        if (n == SOCKET_ERROR) {
          // An error after some bytes were received is not reported now: those bytes are returned,
          // and a lasting error shows up at the next read.
          failed = got == 0 && WSAGetLastError() != WSAEWOULDBLOCK;
          break;
        }
        if (n == 0) {
          // The printer closed its side: nothing more will come on this socket.
          failed = got == 0;
          // recv sets no error when it returns 0, so one is supplied for the caller. If bytes came
          // before the end of the stream, they are delivered as a normal read.
          if (failed) WSASetLastError(WSAEDISCON);
          break;
        }
        got += static_cast<DWORD>(n);
        if (got >= size || GetTickCount64() - readStart >= kReadWaitMs) break;
        int more = waitReadable(kReadMoreWaitMs);
        if (more == SOCKET_ERROR) {
          failed = true;
          break;
        }
        if (more == 0) break;
      }
    }
  }
  *read = got;
  if (failed) {
    DWORD error = m_ssl ? GetLastError() : static_cast<DWORD>(WSAGetLastError());
    CloseNow();
    SetLastError(error);
    return false;
  }
  if (!SetBlocking(true)) CloseNow();
  // A quiet printer gives false with *read at 0 while the socket stays open, unlike a failure,
  // which closes it.
  return *read > 0;
}

DWORD Connection_TCP::Command(DWORD id, const void* in, void* out, DWORD outSize) {
  // Lets a caller skip the delayed close through the command interface.
  if (id == kCommandCloseNow) return CloseNow() ? 1 : 0;
  return Connection::Command(id, in, out, outSize);
}

DWORD Connection_TCP::CommandEx(DWORD id, UINT64, const void* in, UINT64, void* out, DWORD outSize) {
  return Command(id, in, out, outSize);
}

// Only the offline bit is answered. An open socket counts as online without a test; otherwise a
// ping decides, and its result is reused for about two seconds.
DWORD Connection_TCP::QueryState(DWORD mask) {
  if (!(mask & kStateOffline)) return 0;
  // Aborted is final: the printer is not to be reached through this connection any more.
  if (m_aborted.load()) return kStateOffline;
  if (m_open.load()) return 0;
  UINT64 now = GetTickCount64();
  if (m_lastPingTime != 0 && now - m_lastPingTime < kPingCacheMs)
    return m_lastPingResult ? 0u : static_cast<DWORD>(kStateOffline);

  bool answered = false;
  HMODULE icmp = LoadLibraryW(TEXT("ICMP.DLL"));
  typedef HANDLE(WINAPI * CreateFn)();
  typedef BOOL(WINAPI * CloseFn)(HANDLE);
  typedef DWORD(WINAPI * SendFn)(HANDLE, IPAddr, LPVOID, WORD, PIP_OPTION_INFORMATION, LPVOID, DWORD, DWORD);
  CreateFn create =
      icmp ? reinterpret_cast<CreateFn>(reinterpret_cast<void*>(GetProcAddress(icmp, "IcmpCreateFile"))) : nullptr;
  CloseFn closeHandle =
      icmp ? reinterpret_cast<CloseFn>(reinterpret_cast<void*>(GetProcAddress(icmp, "IcmpCloseHandle"))) : nullptr;
  SendFn sendEcho =
      icmp ? reinterpret_cast<SendFn>(reinterpret_cast<void*>(GetProcAddress(icmp, "IcmpSendEcho"))) : nullptr;
  if (create && closeHandle && sendEcho) {
    HANDLE handle = create();
    if (handle != INVALID_HANDLE_VALUE && handle != nullptr) {
      IPAddr destination;
      {
        OSynchronizerLock hold(m_configurationLock);
        destination = m_printerAddress.sin_addr.s_addr;
      }
      // Room for one reply, the ICMP error's own 8 bytes and the (empty) request echoed back.
      alignas(8) BYTE reply[sizeof(ICMP_ECHO_REPLY) + 8 + 8];
      // Up to three tries of 2000 ms each, so an unreachable printer can hold the caller for about
      // 6 seconds.
      for (int attempt = 0; attempt < 3 && !answered; ++attempt) {
        IP_OPTION_INFORMATION options;
        std::memset(&options, 0, sizeof options);
        options.Ttl = 255;
        std::memset(reply, 0, sizeof reply);
        DWORD count = sendEcho(handle, destination, nullptr, 0, &options, reply, sizeof reply, 2000);
        // A reply can also carry an ICMP error such as an unreachable host, so a count above zero
        // is not enough; status 0 is success.
        answered = count != 0 && reinterpret_cast<ICMP_ECHO_REPLY*>(reply)->Status == 0;
      }
      closeHandle(handle);
    }
  }
  if (icmp) FreeLibrary(icmp);
  // Taken after the ping, as a failed one can last longer than the cache period and would
  // otherwise be outdated at once.
  m_lastPingTime = GetTickCount64();
  m_lastPingResult = answered ? 1 : 0;
  return answered ? 0u : static_cast<DWORD>(kStateOffline);
}

// Reads the setting once per object, so a later registry change is not seen. Without an owner the
// answer is false and is not remembered, so a later call can still read it.
bool Connection_TCP::RetryOnSendFailure() {
  if (!m_retrySettingRead && m_owner) {
    PrinterRegistry registry(PrinterNameOf(m_owner));
    BYTE value = 0;
    m_retryOnSendFailure = registry.GetValue(OString("Global:RetryOnSendFailure_TCPIP"), &value, 1) == 1 && value != 0;
    m_retrySettingRead = true;
  }
  return m_retryOnSendFailure;
}
