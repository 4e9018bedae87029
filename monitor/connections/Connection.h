// The transport of one open port. The base class passes every operation through to the port
// monitor that really owns the port (the underlying monitor whose entry points the port context
// copied at open); the derived classes replace what their kind of port does differently.
#pragma once

#include "core/OSynchronizer.h"
#include "platform/win32.h"

class PortContext;

// Connection type codes: the only identity of a connection that other code tests.
enum : WORD {
  kConnectionCom = 1,
  kConnectionParallel = 2,
  kConnectionUsb = 4,
  kConnectionTcp = 8,
  kConnectionCnus = 16,
  kConnectionCidc = 32,
  kConnectionTtn = 64,
  kConnectionGeneric = 0x8000,
};

// TCP, CNUS, CIDC and TTN: the printer is reached over the network.
bool IsNetworkConnectionType(DWORD typeCode);

// Command ids of Command and CommandEx.
enum : DWORD {
  kCommandRunXpml = 301,
  kCommandSendTimeout = 401,
  kCommandResponseTimeout = 402,
  kCommandReadDeviceId = 1001,
  kCommandCloseNow = 1005,
};

// State bits of QueryState; each class answers only the bits the mask asks for.
enum : DWORD {
  kStateOffline = 0x1,
  kStateNoBackChannel = 0x2,
};

class Connection {
 public:
  explicit Connection(WORD typeCode);
  virtual ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  virtual bool IsAvailable();
  virtual bool Open();
  virtual bool OpenStatusChannel();
  virtual bool Close();
  virtual bool CloseNow();
  virtual void Abort();
  virtual bool Reopen();
  // The underlying StartDocPort with the owner's printer name; false without that entry.
  virtual bool StartDoc(DWORD jobId, DWORD level, void* docInfo);
  // The underlying EndDocPort; true when there is none (nothing to end).
  virtual bool EndDoc();
  // The underlying WritePort / ReadPort; false without a handle or the entry.
  virtual bool Write(const void* data, DWORD size, DWORD* written);
  virtual bool Read(void* buffer, DWORD size, DWORD* read);
  // Passes a set on to the underlying SetPortTimeOuts only when it differs from the cached one and
  // is not all zeros (both answer true without a call).
  virtual bool SetTimeouts(const COMMTIMEOUTS* timeouts);
  // 301 runs an XPML request (the full answer length is returned, min(length, outSize) bytes are
  // copied); 401 and 402 answer the send and response time-outs; any other id 0.
  virtual DWORD Command(DWORD id, const void* in, void* out, DWORD outSize);
  virtual DWORD CommandEx(DWORD id, UINT64 extra1, const void* in, UINT64 extra2, void* out, DWORD outSize);
  virtual DWORD QueryState(DWORD mask);
  virtual bool ReadConfiguration(bool statusChannel);
  // The use lock: callers hold it around Write and Read. TryLock (the status thread's) takes it
  // only while nobody holds or awaits it, and never waits.
  virtual void Lock();
  virtual void Unlock();
  virtual bool TryLock();
  virtual void GetDefaultTimeouts(COMMTIMEOUTS* out);
  // The cached set, or the class defaults while none was set.
  virtual void GetTimeouts(COMMTIMEOUTS* out);
  virtual bool IsDelayedCloseEnabled();
  virtual void SetDelayedClose(bool on);
  virtual bool RetryOnSendFailure();

  WORD GetTypeCode() const { return m_typeCode; }
  bool IsNetworkType() const { return IsNetworkConnectionType(m_typeCode); }
  PortContext* GetOwner() const { return m_owner; }
  // Set once by the port's set-up, before any other operation is called.
  void SetOwner(PortContext* owner) { m_owner = owner; }

 protected:
  // The owner's underlying handle, or null when there is none (a handle of -1 is none).
  HANDLE UnderlyingHandle() const;

  const WORD m_typeCode;
  PortContext* m_owner;
  OSemaphore m_useLock;
  // Held by a TCP connection's configuration read for its whole run; apart from the use lock so
  // that a re-read does not wait for a transfer.
  OSemaphore m_configurationLock;
  COMMTIMEOUTS m_timeouts;  // all 0xFFFFFFFF: none set yet
  bool m_delayedClose;
};

// The ports of three other vendors' network monitors: pass-through under a type code of their own.
class Connection_CNUS : public Connection {
 public:
  Connection_CNUS() : Connection(kConnectionCnus) {}
};

class Connection_CIDC : public Connection {
 public:
  Connection_CIDC() : Connection(kConnectionCidc) {}
};

class Connection_TTN : public Connection {
 public:
  Connection_TTN() : Connection(kConnectionTtn) {}
};

// A port whose printer a third party's software drives: documents and time-outs are accepted
// without I/O, and no data moves.
class Connection_Dummy : public Connection {
 public:
  explicit Connection_Dummy(WORD typeCode) : Connection(typeCode) {}

  bool StartDoc(DWORD jobId, DWORD level, void* docInfo) override;
  bool EndDoc() override;
  bool Write(const void* data, DWORD size, DWORD* written) override;
  bool Read(void* buffer, DWORD size, DWORD* read) override;
  bool SetTimeouts(const COMMTIMEOUTS* timeouts) override;
};

// The connection of a type code, with the owner not yet set; an unknown code gets the pass-through
// base under that code.
Connection* CreateConnection(WORD typeCode, bool dummy);
