/*
 * Carries a port's document, data and time-out calls to the underlying monitor through function
 * pointers held by the owner. CreateConnection picks the class, and SetOwner must follow before
 * other calls, because handle, entry points and settings are all reached through the owner. With
 * no owner or no entry, the pass-through methods answer with a fixed result instead of calling.
 * The state kept between calls is the cached time-outs, the delayed-close flag and the use lock,
 * which Write and Read do not take themselves.
 */
#include "monitor/connections/Connection.h"

#include <cstdlib>
#include <cstring>

#include "monitor/PortContext.h"
#include "monitor/connections/ConnectionCOM.h"
#include "monitor/connections/ConnectionGeneric.h"
#include "monitor/connections/ConnectionParallel.h"
#include "monitor/connections/ConnectionTCP.h"
#include "monitor/connections/ConnectionUSB.h"

namespace {

const DWORD kDefaultTimeout = 30000;

bool SameTimeouts(const COMMTIMEOUTS& a, const COMMTIMEOUTS& b) {
  return a.ReadIntervalTimeout == b.ReadIntervalTimeout &&
         a.ReadTotalTimeoutMultiplier == b.ReadTotalTimeoutMultiplier &&
         a.ReadTotalTimeoutConstant == b.ReadTotalTimeoutConstant &&
         a.WriteTotalTimeoutMultiplier == b.WriteTotalTimeoutMultiplier &&
         a.WriteTotalTimeoutConstant == b.WriteTotalTimeoutConstant;
}

}  // namespace

// Compares whole codes, not bits: 8 and 16 each match, but a combined 24 does not.
bool IsNetworkConnectionType(DWORD typeCode) {
  return typeCode == kConnectionTcp || typeCode == kConnectionCnus || typeCode == kConnectionCidc ||
         typeCode == kConnectionTtn;
}

// The all-0xFFFFFFFF time-outs are a marker that GetTimeouts recognises, so they must not be
// replaced by zeros here.
Connection::Connection(WORD typeCode)
    : m_typeCode(typeCode),
      m_owner(nullptr),
      m_timeouts{0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF},
      m_delayedClose(false) {}

Connection::~Connection() {}

HANDLE Connection::UnderlyingHandle() const { return m_owner == nullptr ? nullptr : m_owner->GetUnderlyingHandle(); }

// These defaults do no I/O and report success, so a derived class overrides only the steps its
// transport needs.
bool Connection::IsAvailable() { return true; }
bool Connection::Open() { return true; }
bool Connection::OpenStatusChannel() { return true; }
bool Connection::Close() { return true; }
bool Connection::CloseNow() { return true; }
void Connection::Abort() {}
bool Connection::Reopen() { return true; }

bool Connection::StartDoc(DWORD jobId, DWORD level, void* docInfo) {
  if (m_owner == nullptr || m_owner->underlyingStartDocPort == nullptr) return false;
  // A shared copy: the lock is not held during the call.
  OString printerName = m_owner->GetPrinterName();
  // The cast only fits the entry's non-const parameter; the local string keeps the buffer alive
  // until the call returns.
  return m_owner->underlyingStartDocPort(UnderlyingHandle(), const_cast<LPWSTR>(printerName.GetWide()), jobId, level,
                                         static_cast<LPBYTE>(docInfo)) != FALSE;
}

bool Connection::EndDoc() {
  // Nothing to end without the entry, or without a handle: no document was started then.
  HANDLE handle = UnderlyingHandle();
  if (m_owner == nullptr || m_owner->underlyingEndDocPort == nullptr || handle == nullptr) return true;
  return m_owner->underlyingEndDocPort(handle) != FALSE;
}

bool Connection::Write(const void* data, DWORD size, DWORD* written) {
  HANDLE handle = UnderlyingHandle();
  // A null owner also gives a null handle, so this test must come first to protect the m_owner
  // dereference after it.
  if (handle == nullptr || m_owner->underlyingWritePort == nullptr) return false;
  return m_owner->underlyingWritePort(handle, static_cast<LPBYTE>(const_cast<void*>(data)), size, written) != FALSE;
}

bool Connection::Read(void* buffer, DWORD size, DWORD* read) {
  HANDLE handle = UnderlyingHandle();
  if (handle == nullptr || m_owner->underlyingReadPort == nullptr) return false;
  return m_owner->underlyingReadPort(handle, static_cast<LPBYTE>(buffer), size, read) != FALSE;
}

bool Connection::SetTimeouts(const COMMTIMEOUTS* timeouts) {
  HANDLE handle = UnderlyingHandle();
  if (handle == nullptr || m_owner->underlyingSetPortTimeOuts == nullptr || timeouts == nullptr) return false;
  if (SameTimeouts(*timeouts, m_timeouts)) return true;
  const COMMTIMEOUTS zero = {0, 0, 0, 0, 0};
  // An all-zero set is accepted but not cached, so GetTimeouts keeps answering the earlier set or
  // the defaults.
  if (SameTimeouts(*timeouts, zero)) return true;
  // Cached even when the call fails: the monitor is not asked again for the same set.
  m_timeouts = *timeouts;
  return m_owner->underlyingSetPortTimeOuts(handle, &m_timeouts, 0) != FALSE;
}

DWORD Connection::Command(DWORD id, const void* in, void* out, DWORD outSize) {
  if (m_owner == nullptr) return 0;
  switch (id) {
    case kCommandRunXpml: {
      ByteBlock answer;
      m_owner->RunXpmlRequest(static_cast<const char*>(in), &answer);
      DWORD length = static_cast<DWORD>(answer.size);
      // Returning the full length lets the caller detect truncation: a 500-byte answer with
      // outSize 200 copies 200 bytes and returns 500. No terminator is added.
      if (out != nullptr && length != 0) std::memcpy(out, answer.data, length < outSize ? length : outSize);
      std::free(answer.data);
      return length;
    }
    case kCommandSendTimeout: {
      INT32 overrideMs = m_owner->statusMonitor.sendTimeoutOverride.load();
      // Only a positive override wins; 0 or a negative value falls back to the port's setting,
      // then to 30000 if that is absent.
      if (overrideMs > 0) return static_cast<DWORD>(overrideMs);
      return static_cast<DWORD>(m_owner->settings.GetInt(OString("Status/Send Timeout"), kDefaultTimeout));
    }
    case kCommandResponseTimeout: {
      INT32 overrideMs = m_owner->statusMonitor.responseTimeoutOverride.load();
      if (overrideMs > 0) return static_cast<DWORD>(overrideMs);
      return static_cast<DWORD>(m_owner->settings.GetInt(OString("Status/Response Timeout"), kDefaultTimeout));
    }
    default:
      return 0;
  }
}

DWORD Connection::CommandEx(DWORD id, UINT64 extra1, const void* in, UINT64 extra2, void* out, DWORD outSize) {
  (void)extra1;
  (void)extra2;
  // Command is virtual, so a derived class that overrides only Command is reached through
  // CommandEx too.
  return Command(id, in, out, outSize);
}

DWORD Connection::QueryState(DWORD mask) {
  (void)mask;
  return 0;
}

bool Connection::ReadConfiguration(bool statusChannel) {
  (void)statusChannel;
  return false;
}

void Connection::Lock() { m_useLock.Lock(); }
void Connection::Unlock() { m_useLock.Unlock(); }
bool Connection::TryLock() { return m_useLock.TryLock(); }

void Connection::GetDefaultTimeouts(COMMTIMEOUTS* out) {
  if (out != nullptr) *out = COMMTIMEOUTS{0, 0, 0, 0, 0};
}

void Connection::GetTimeouts(COMMTIMEOUTS* out) {
  if (out == nullptr) return;
  // One field is enough to recognise the marker. The defaults come from a virtual call, so an
  // unset COM port answers 200, 0, 1000, 0, 0 rather than zeros.
  if (m_timeouts.WriteTotalTimeoutMultiplier == 0xFFFFFFFF) {
    GetDefaultTimeouts(out);
  } else {
    *out = m_timeouts;
  }
}

bool Connection::IsDelayedCloseEnabled() { return false; }
// Only records the flag; the base EndDoc does not consult it, while the COM class's EndDoc does.
void Connection::SetDelayedClose(bool on) { m_delayedClose = on; }
bool Connection::RetryOnSendFailure() { return true; }

bool Connection_Dummy::StartDoc(DWORD, DWORD, void*) { return true; }
bool Connection_Dummy::EndDoc() { return true; }
// Fails without touching the count, so callers must not read it after a false result.
bool Connection_Dummy::Write(const void*, DWORD, DWORD*) { return false; }
bool Connection_Dummy::Read(void*, DWORD, DWORD*) { return false; }
bool Connection_Dummy::SetTimeouts(const COMMTIMEOUTS*) { return true; }

Connection* CreateConnection(WORD typeCode, bool dummy) {
  // Tested before the type code, which the dummy still carries: a dummy made with code 8 still
  // counts as a network type. The caller receives a new object and must delete it.
  if (dummy) return new Connection_Dummy(typeCode);
  switch (typeCode) {
    case kConnectionCnus:
      return new Connection_CNUS();
    case kConnectionCidc:
      return new Connection_CIDC();
    case kConnectionTtn:
      return new Connection_TTN();
    case kConnectionCom:
      return new Connection_COM();
    case kConnectionParallel:
      return new Connection_Parallel();
    case kConnectionUsb:
      return new Connection_USB();
    case kConnectionGeneric:
      return new Connection_Generic();
    case kConnectionTcp:
      return new Connection_TCP();
    default:
      // Any other type code: pass-through under that code.
      return new Connection(typeCode);
  }
}
