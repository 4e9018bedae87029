// Linux stand-in: the system certificate stores (crypt32).
//
// "ROOT" holds the certificates of the machine's CA bundle (/etc/ssl/certs/ca-certificates.crt
// unless a test control names another file or none) and the roots a test has added. Every other
// store name opens an empty store. The store is a snapshot taken when it is opened.
#pragma once
#include "platform/posix/types.h"

typedef void* HCERTSTORE;
typedef ULONG_PTR HCRYPTPROV_LEGACY;
typedef struct _CERT_INFO CERT_INFO, *PCERT_INFO;  // not filled in by the stand-in

#define X509_ASN_ENCODING 0x00000001
#define PKCS_7_ASN_ENCODING 0x00010000
#define CERT_CLOSE_STORE_FORCE_FLAG 0x00000001
#define CERT_CLOSE_STORE_CHECK_FLAG 0x00000002
#define CRYPT_E_NOT_FOUND ((HRESULT)0x80092004)
#define CRYPT_E_PENDING_CLOSE ((HRESULT)0x8009200F)
#define CERT_E_EXPIRED ((HRESULT)0x800B0101)
#define CERT_E_UNTRUSTEDROOT ((HRESULT)0x800B0109)
#define CERT_E_CN_NO_MATCH ((HRESULT)0x800B010F)

typedef struct _CERT_CONTEXT {
  DWORD dwCertEncodingType;
  BYTE* pbCertEncoded;
  DWORD cbCertEncoded;
  PCERT_INFO pCertInfo;
  HCERTSTORE hCertStore;
} CERT_CONTEXT, *PCERT_CONTEXT;
typedef const CERT_CONTEXT* PCCERT_CONTEXT;

HCERTSTORE WINAPI CertOpenSystemStoreW(HCRYPTPROV_LEGACY hProv, LPCWSTR szSubsystemProtocol);
// The next certificate after pPrevCertContext (the first when it is null), or null with
// CRYPT_E_NOT_FOUND at the end; a non-null pPrevCertContext is always freed.
PCCERT_CONTEXT WINAPI CertEnumCertificatesInStore(HCERTSTORE hCertStore, PCCERT_CONTEXT pPrevCertContext);
BOOL WINAPI CertFreeCertificateContext(PCCERT_CONTEXT pCertContext);
BOOL WINAPI CertCloseStore(HCERTSTORE hCertStore, DWORD dwFlags);
