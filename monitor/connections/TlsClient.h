// The TLS client of the TCP connection (OpenSSL 3): turns a connection to a printer into a TLS
// session whose certificate is checked against the trust anchors of the system's "ROOT" store and
// against the printer's host name or IP address.
//
// A build without OpenSSL (TARVOLE_HAVE_OPENSSL undefined) keeps the same functions: tls_connect
// then always fails with ERROR_NOT_SUPPORTED and says so on the TLS event log.
#pragma once

#include <functional>

#include "platform/win32.h"

typedef struct ssl_st SSL;
typedef struct x509_store_ctx_st X509_STORE_CTX;

// The source of the TLS client's event log.
#define TLS_EVENT_LOG_SOURCE "Tarvole TLS Enabled TCP Connection"

// Connects *socket (made when INVALID_SOCKET) to the printer and runs the TLS handshake. The
// printer's certificate must chain to a trusted root and name expectedHost: a DNS name (also sent
// as the server name) or an IPv4/IPv6 text; null or empty means the printer's address. With
// allowSelfSigned (the printer's "DisableTLSCert" = 1) a self-signed leaf is accepted whatever name
// it carries, and its SHA-256 fingerprint is logged at warning level.
// On success: the session (owned by the caller, released with ReleaseTlsSession), the socket
// connected and bound to it. On failure: null, the socket closed and INVALID_SOCKET.
SSL* tls_connect(SOCKET* socket, const sockaddr_in* printer, const char* expectedHost, bool allowSelfSigned);

// Certificate verification callback of a self-signed opt-in: what OpenSSL decided when it
// accepted; otherwise 1 for a self-signed leaf (X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT, and a name
// mismatch of such a leaf), else 0.
int AcceptSelfSignedLeaf(int preverifyOk, X509_STORE_CTX* context);

// One write of a TLS session over a non-blocking socket. While OpenSSL wants to read or write, waits
// for the socket with select up to waitMicroseconds at a time; after each such wait that ends
// without readiness it asks cancelled() (the job is being deleted: false, ERROR_PRINT_CANCELLED),
// and it stops at timeoutMs from the call (INFINITE: no limit). Records are written whole; the
// answer is what was written: true with *written > 0, or false with nothing written and the last
// error set (WSAETIMEDOUT at the time-out, WSAECONNRESET and the like when the session failed).
bool TlsWrite(SSL* ssl, SOCKET socket, const void* data, int size, DWORD waitMicroseconds, DWORD timeoutMs,
              const std::function<bool()>& cancelled, int* written);

// Reads what the session has within waitMs: bytes OpenSSL has already decrypted are taken first
// (SSL_pending, without waiting on the socket), then more as long as more is pending, up to size.
// OpenSSL wanting to read or write means nothing yet, not an error. True with *read bytes (0: none
// yet); false when the session failed or the printer closed it (WSAECONNRESET, WSAEDISCON).
bool TlsRead(SSL* ssl, SOCKET socket, void* buffer, int size, DWORD waitMs, int* read);

// Sends the close alert of a finished handshake and frees the session and its context; null does
// nothing. The socket stays open: its owner closes it.
void ReleaseTlsSession(SSL* ssl);
