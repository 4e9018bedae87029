#include "monitor/connections/TlsClient.h"

#include "core/OEventLog.h"
#include "core/OString.h"
#include "monitor/connections/NetworkHelpers.h"

#ifdef TARVOLE_HAVE_OPENSSL
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#endif

namespace {

constexpr DWORD kInfo = 0x20000000;
constexpr DWORD kWarning = 0x40000000;
constexpr DWORD kError = 0x80000000;

void Log(const std::shared_ptr<OEventLog>& log, DWORD level, const OString& text) {
  if (log && log->IsEnabled(level)) log->Log(OString("tls_connect: ") + text, level);
}

}  // namespace

#ifdef TARVOLE_HAVE_OPENSSL

namespace {

OString NameLine(X509_NAME* name) {
  char buffer[512];
  const char* text = X509_NAME_oneline(name, buffer, sizeof buffer);
  return OString(text ? text : "");
}

OString Sha256Fingerprint(X509* certificate) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!X509_digest(certificate, EVP_sha256(), digest, &length)) return OString("(unavailable)");
  OString text;
  static const char kHex[] = "0123456789ABCDEF";
  for (unsigned int i = 0; i < length; ++i) {
    if (i) text += ':';
    text += kHex[digest[i] >> 4];
    text += kHex[digest[i] & 0xF];
  }
  return text;
}

// The Win32 error a refused certificate leaves as the last error.
DWORD CertificateError(long verifyResult) {
  if (verifyResult == X509_V_ERR_HOSTNAME_MISMATCH || verifyResult == X509_V_ERR_IP_ADDRESS_MISMATCH)
    return static_cast<DWORD>(CERT_E_CN_NO_MATCH);
  if (verifyResult == X509_V_ERR_CERT_HAS_EXPIRED) return static_cast<DWORD>(CERT_E_EXPIRED);
  return static_cast<DWORD>(CERT_E_UNTRUSTEDROOT);
}

bool IsSelfSigned(X509* certificate) { return certificate && (X509_get_extension_flags(certificate) & EXFLAG_SS); }

// Everything the calling thread's OpenSSL error queue holds, one message each, oldest first.
void LogErrorQueue(const std::shared_ptr<OEventLog>& log) {
  for (auto code = ERR_get_error(); code != 0; code = ERR_get_error()) {
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    OString line("TLS Connection Error in OpenSSL errorQueue: ");
    line += text;
    line += ". ERR_get_error(): 0x";
    line += OString::Hex32(static_cast<DWORD>(code));
    Log(log, kInfo, line);
  }
}

// The printer's certificate must name the host the port names: a DNS name (also the server name
// the printer is told), or an IP address when the port gives one.
bool SetExpectedHost(SSL* ssl, const char* host) {
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  if (X509_VERIFY_PARAM_set1_ip_asc(param, host) == 1) return true;
  ERR_clear_error();  // not an address: a name
  return X509_VERIFY_PARAM_set1_host(param, host, 0) == 1 && SSL_set_tlsext_host_name(ssl, host) == 1;
}

void LoadRootStore(X509_STORE* store) {
  HCERTSTORE root = CertOpenSystemStoreW(0, TEXT("ROOT"));
  if (!root) return;
  PCCERT_CONTEXT context = nullptr;
  while ((context = CertEnumCertificatesInStore(root, context)) != nullptr) {
    const unsigned char* bytes = context->pbCertEncoded;
    X509* certificate = d2i_X509(nullptr, &bytes, static_cast<long>(context->cbCertEncoded));
    if (!certificate) continue;
    X509_STORE_add_cert(store, certificate);  // a duplicate is refused and changes nothing
    X509_free(certificate);
  }
  CertCloseStore(root, 0);
  ERR_clear_error();  // duplicates and undecodable entries leave entries behind
}

// Gives the socket back closed after a failed handshake, keeping the error that ended it.
SSL* Fail(SSL* ssl, SSL_CTX* ctx, SOCKET* socket, DWORD error) {
  if (ssl) SSL_free(ssl);
  if (ctx) SSL_CTX_free(ctx);
  GracefulCloseSocket(socket, INFINITE);
  SetLastError(error);
  return nullptr;
}

}  // namespace

int AcceptSelfSignedLeaf(int preverifyOk, X509_STORE_CTX* context) {
  if (preverifyOk) return preverifyOk;
  int error = X509_STORE_CTX_get_error(context);
  if (error == X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT) return 1;
  // The opt-in names the printer, not the certificate: its self-signed leaf may carry any name.
  if ((error == X509_V_ERR_HOSTNAME_MISMATCH || error == X509_V_ERR_IP_ADDRESS_MISMATCH) &&
      X509_STORE_CTX_get_error_depth(context) == 0 && IsSelfSigned(X509_STORE_CTX_get_current_cert(context)))
    return 1;
  return 0;
}

SSL* tls_connect(SOCKET* socket, const sockaddr_in* printer, const char* expectedHost, bool allowSelfSigned) {
#ifdef _WIN32
  // The folders compiled into this OpenSSL are Unix paths, on Windows a folder any user may fill:
  // no configuration file is read, from there or from OPENSSL_CONF.
  OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr);
#endif
  OPENSSL_init_ssl(0, nullptr);
  const SSL_METHOD* method = TLS_client_method();
  OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr);
  OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
  ERR_clear_error();

  std::shared_ptr<OEventLog> log = CreateEventLog(OString(TLS_EVENT_LOG_SOURCE));
  SSL_CTX* ctx = SSL_CTX_new(method);
  if (!ctx) {
    LogErrorQueue(log);
    return Fail(nullptr, nullptr, socket, ERROR_NOT_ENOUGH_MEMORY);
  }
  // Trust comes from the system's "ROOT" store alone (the Linux stand-in's holds the machine's
  // CA bundle), never from paths fixed when OpenSSL was built.
  LoadRootStore(SSL_CTX_get_cert_store(ctx));

  if (!ConnectSocket(socket, printer)) {
    DWORD error = GetLastError();
    SSL_CTX_free(ctx);
    SetLastError(error);
    return nullptr;
  }

  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, allowSelfSigned ? AcceptSelfSignedLeaf : nullptr);
  // A write answers once whole records are out, so that a time-out can say what was written.
  SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  SSL* ssl = SSL_new(ctx);
  if (!ssl) {
    LogErrorQueue(log);
    return Fail(nullptr, ctx, socket, ERROR_NOT_ENOUGH_MEMORY);
  }
  OString host(expectedHost ? expectedHost : "");
  if (host.IsEmpty()) {
    const BYTE* a = reinterpret_cast<const BYTE*>(&printer->sin_addr);
    host.Format("%u.%u.%u.%u", a[0], a[1], a[2], a[3]);
  }
  if (!SSL_set_fd(ssl, static_cast<int>(*socket)) || !SetExpectedHost(ssl, host.GetNarrow())) {
    LogErrorQueue(log);
    return Fail(ssl, ctx, socket, ERROR_INVALID_PARAMETER);
  }

  // The socket blocks with a receive time-out of its own: a handshake that wants more waits at
  // most that long per attempt.
  bool connected = false;
  for (int attempt = 0; attempt < 3 && !connected; ++attempt) {
    if (attempt > 0) Sleep(100);
    int r = SSL_connect(ssl);
    if (r >= 1) {
      connected = true;
      break;
    }
    int e = SSL_get_error(ssl, r);
    if (e == SSL_ERROR_SSL || e == SSL_ERROR_SYSCALL) {
      // Fatal: another attempt on this session cannot succeed.
      long verify = SSL_get_verify_result(ssl);
      if (verify != X509_V_OK) {
        OString line("TLS Handshake failed. Certificate Verification Failed. OpenSSL Error:\n");
        OString number;
        number.Format("%ld (", verify);
        line += number;
        line += X509_verify_cert_error_string(verify);
        line += ")";
        Log(log, kInfo, line);
      }
      LogErrorQueue(log);
      return Fail(ssl, ctx, socket,
                  verify != X509_V_OK ? CertificateError(verify) : static_cast<DWORD>(WSAECONNABORTED));
    }
    if (e == SSL_ERROR_NONE || e > 11) break;
  }
  if (!connected) {
    LogErrorQueue(log);
    return Fail(ssl, ctx, socket, WSAETIMEDOUT);
  }

  X509* certificate = SSL_get1_peer_certificate(ssl);
  if (!certificate) {
    Log(log, kInfo, OString("TLS Error: No Server Certificate acquired."));
    ReleaseTlsSession(ssl);
    return Fail(nullptr, nullptr, socket, static_cast<DWORD>(CERT_E_UNTRUSTEDROOT));
  }
  long v = SSL_get_verify_result(ssl);
  OString subject = NameLine(X509_get_subject_name(certificate));
  OString issuer = NameLine(X509_get_issuer_name(certificate));
  bool selfSignedAccepted = allowSelfSigned && IsSelfSigned(certificate) &&
                            (v == X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT || v == X509_V_ERR_HOSTNAME_MISMATCH ||
                             v == X509_V_ERR_IP_ADDRESS_MISMATCH);
  SSL* result = nullptr;
  if (v == X509_V_OK) {
    Log(log, kInfo,
        OString("TLS Handshake complete.\nServer Certificates:\nSubject:\n") + subject + "\nIssuer:\n" + issuer +
            "\nCertificate Verification Success. OpenSSL result:\n" + "X509_V_OK");
    result = ssl;
  } else if (selfSignedAccepted) {
    Log(log, kInfo,
        OString("TLS Handshake complete.\nServer Certificates:\nSubject: \n") + subject + "\nIssuer:\n" + issuer +
            "\nWARNING Certificate Verification Self-Signed and not found in local cert store\n" + "OpenSSL result:\n" +
            "X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT");
    Log(log, kWarning,
        OString("Accepted the self-signed certificate of ") + host + " (DisableTLSCert = 1). Subject: " + subject +
            ". SHA-256 fingerprint: " + Sha256Fingerprint(certificate));
    result = ssl;
  } else {
    OString number;
    number.Format("%ld", v);
    Log(log, kInfo,
        OString("TLS Handshake complete.\nServer Certificates:\nSubject:\n") + subject + "\nIssuer:\n" + issuer +
            "\nCertificate Verification Failed. OpenSSL Error:\n" + number);
  }
  X509_free(certificate);
  if (result) {
    SetLastError(0);
    return result;
  }
  ReleaseTlsSession(ssl);
  return Fail(nullptr, nullptr, socket, CertificateError(v));
}

namespace {

// Waits for the socket to become readable or writable; 1 ready, 0 timed out, -1 failed.
int WaitForSocket(SOCKET socket, bool forWrite, DWORD microseconds) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(socket, &set);
  fd_set failed;
  FD_ZERO(&failed);
  FD_SET(socket, &failed);
  timeval wait;
  wait.tv_sec = static_cast<LONG>(microseconds / 1000000);
  wait.tv_usec = static_cast<LONG>(microseconds % 1000000);
  int n = select(0, forWrite ? nullptr : &set, forWrite ? &set : nullptr, &failed, &wait);
  if (n == SOCKET_ERROR) return -1;
  return n > 0 ? 1 : 0;
}

// The Win32 error of a failed session step, with the OpenSSL queue emptied.
DWORD SessionError(int sslError) {
  ERR_clear_error();
  if (sslError == SSL_ERROR_ZERO_RETURN) return static_cast<DWORD>(WSAEDISCON);
  if (sslError == SSL_ERROR_SYSCALL) {
    DWORD error = static_cast<DWORD>(WSAGetLastError());
    return error ? error : static_cast<DWORD>(WSAECONNRESET);
  }
  return static_cast<DWORD>(WSAECONNABORTED);
}

}  // namespace

bool TlsWrite(SSL* ssl, SOCKET socket, const void* data, int size, DWORD waitMicroseconds, DWORD timeoutMs,
              const std::function<bool()>& cancelled, int* written) {
  *written = 0;
  if (!ssl || size <= 0) {
    SetLastError(ssl ? 0 : ERROR_INVALID_HANDLE);
    return ssl != nullptr;
  }
  const ULONGLONG deadline = timeoutMs == INFINITE ? 0 : GetTickCount64() + timeoutMs;
  for (;;) {
    ERR_clear_error();
    WSASetLastError(0);
    int n = SSL_write(ssl, data, size);
    if (n > 0) {
      *written = n;
      return true;
    }
    int e = SSL_get_error(ssl, n);
    if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) {
      SetLastError(SessionError(e));
      return false;
    }
    // Not a spin: wait for the socket, and look at the job and the clock after each wait.
    int ready = WaitForSocket(socket, e == SSL_ERROR_WANT_WRITE, waitMicroseconds);
    if (ready < 0) {
      SetLastError(static_cast<DWORD>(WSAGetLastError()));
      return false;
    }
    if (ready == 0 && cancelled && cancelled()) {
      SetLastError(ERROR_PRINT_CANCELLED);
      return false;
    }
    if (deadline && GetTickCount64() >= deadline) {
      SetLastError(static_cast<DWORD>(WSAETIMEDOUT));
      return false;
    }
  }
}

bool TlsRead(SSL* ssl, SOCKET socket, void* buffer, int size, DWORD waitMs, int* read) {
  *read = 0;
  if (!ssl) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  if (size <= 0) return true;
  const ULONGLONG deadline = GetTickCount64() + waitMs;
  auto* bytes = static_cast<char*>(buffer);
  for (;;) {
    // Bytes already decrypted are not on the socket any more: a select first would strand them.
    if (SSL_pending(ssl) <= 0) {
      ULONGLONG now = GetTickCount64();
      DWORD left = now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
      int ready = WaitForSocket(socket, false, left * 1000);
      if (ready < 0) {
        SetLastError(static_cast<DWORD>(WSAGetLastError()));
        return false;
      }
      if (ready == 0) break;  // nothing yet
    }
    bool wants = false;
    while (*read < size) {
      ERR_clear_error();
      WSASetLastError(0);
      int n = SSL_read(ssl, bytes + *read, size - *read);
      if (n > 0) {
        *read += n;
        if (SSL_pending(ssl) <= 0) break;
        continue;
      }
      int e = SSL_get_error(ssl, n);
      if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
        wants = true;  // a record not yet whole, or only handshake messages: nothing more yet
        break;
      }
      if (*read > 0) break;  // give what arrived; the failure shows on the next read
      SetLastError(SessionError(e));
      return false;
    }
    if (*read > 0 || !wants || GetTickCount64() >= deadline) break;
  }
  SetLastError(0);
  return true;
}

void ReleaseTlsSession(SSL* ssl) {
  if (!ssl) return;
  SSL_CTX* ctx = SSL_get_SSL_CTX(ssl);
  if (SSL_is_init_finished(ssl)) SSL_shutdown(ssl);
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  ERR_clear_error();
}

#else  // no OpenSSL in this build

int AcceptSelfSignedLeaf(int preverifyOk, X509_STORE_CTX* context) {
  (void)context;
  return preverifyOk;
}

SSL* tls_connect(SOCKET* socket, const sockaddr_in* printer, const char* expectedHost, bool allowSelfSigned) {
  (void)printer;
  (void)expectedHost;
  (void)allowSelfSigned;
  std::shared_ptr<OEventLog> log = CreateEventLog(OString(TLS_EVENT_LOG_SOURCE));
  Log(log, kError, OString("TLS is not available in this build of the library."));
  GracefulCloseSocket(socket, INFINITE);
  SetLastError(ERROR_NOT_SUPPORTED);
  return nullptr;
}

bool TlsWrite(SSL* ssl, SOCKET socket, const void* data, int size, DWORD waitMicroseconds, DWORD timeoutMs,
              const std::function<bool()>& cancelled, int* written) {
  (void)ssl;
  (void)socket;
  (void)data;
  (void)size;
  (void)waitMicroseconds;
  (void)timeoutMs;
  (void)cancelled;
  *written = 0;
  SetLastError(ERROR_NOT_SUPPORTED);
  return false;
}

bool TlsRead(SSL* ssl, SOCKET socket, void* buffer, int size, DWORD waitMs, int* read) {
  (void)ssl;
  (void)socket;
  (void)buffer;
  (void)size;
  (void)waitMs;
  *read = 0;
  SetLastError(ERROR_NOT_SUPPORTED);
  return false;
}

void ReleaseTlsSession(SSL* ssl) { (void)ssl; }

#endif
