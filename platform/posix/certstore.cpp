// Linux stand-in: the system certificate stores (see certstore.h).
#include "platform/posix/certstore.h"

#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/posix/base.h"
#include "platform/posix/internal.h"
#include "platform/posix/testing/certstore.h"

namespace {

constexpr const char* kMachineBundle = "/etc/ssl/certs/ca-certificates.crt";

using Certificates = std::vector<std::vector<BYTE>>;

// The certificates are filled in before the handle is given out and not changed afterwards, so
// pointers into their bytes stay valid as long as the Store lives.
struct Store {
  Certificates certificates;
};

// The caller holds a pointer to the context member, and OpenContexts maps that pointer back to
// this block. The shared store keeps the encoded bytes alive, and index tells the enumeration
// where to go on.
struct Context {
  CERT_CONTEXT context;
  std::shared_ptr<Store> store;
  size_t index;
};

// Guards the settings and the three tables below.
std::mutex g_lock;
std::string g_bundle = kMachineBundle;
Certificates g_added;
// When not 0, CertOpenSystemStoreW fails with this error.
DWORD g_openFailure = 0;
// Allocated once and not destroyed at exit, so the table can still be used while other static
// objects are being torn down. The two tables below do the same.
std::set<Store*>& OpenStores() {
  static auto* stores = new std::set<Store*>;
  return *stores;
}
// Holds the owning reference for each handle, which is itself just the raw Store pointer.
std::map<Store*, std::shared_ptr<Store>>& StoreOwners() {
  static auto* owners = new std::map<Store*, std::shared_ptr<Store>>;
  return *owners;
}
std::map<const CERT_CONTEXT*, Context*>& OpenContexts() {
  static auto* contexts = new std::map<const CERT_CONTEXT*, Context*>;
  return *contexts;
}

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Collects six bits per character and emits a byte once eight are there. For "TWFu", T (19) and W
// (22) give twelve bits, 1238; shifted right by 4 that is 77, the byte 'M', and four bits wait for
// the next character. Bits left over at the end are dropped, so "TQ==" gives one byte.
std::vector<BYTE> DecodeBase64(const std::string& text) {
  std::vector<BYTE> out;
  unsigned bits = 0;
  int count = 0;
  for (char c : text) {
    int v = Base64Value(c);
    if (v < 0) continue;  // line breaks, padding
    bits = bits << 6 | static_cast<unsigned>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<BYTE>(bits >> count));
    }
  }
  return out;
}

// An empty path or a file that cannot be opened gives an empty list, not an error. Text outside
// the BEGIN and END markers is ignored, and a BEGIN without an END ends the reading with the
// certificates found so far.
Certificates ReadBundle(const std::string& path) {
  Certificates result;
  if (path.empty()) return result;
  std::ifstream in(path);
  if (!in) return result;
  std::stringstream all;
  all << in.rdbuf();
  const std::string text = all.str();
  const std::string begin = "-----BEGIN CERTIFICATE-----";
  const std::string end = "-----END CERTIFICATE-----";
  size_t at = 0;
  for (;;) {
    size_t b = text.find(begin, at);
    if (b == std::string::npos) break;
    size_t e = text.find(end, b);
    if (e == std::string::npos) break;
    std::vector<BYTE> der = DecodeBase64(text.substr(b + begin.size(), e - b - begin.size()));
    if (!der.empty()) result.push_back(std::move(der));
    at = e + end.size();
  }
  return result;
}

// Compares without regard to ASCII case, so "Root" and "root" match as well.
bool IsRootName(const std::u16string& name) {
  if (name.size() != 4) return false;
  const char* root = "ROOT";
  for (size_t i = 0; i < 4; ++i) {
    char16_t c = name[i];
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
    if (c != static_cast<char16_t>(root[i])) return false;
  }
  return true;
}

}  // namespace

HCERTSTORE WINAPI CertOpenSystemStoreW(HCRYPTPROV_LEGACY hProv, LPCWSTR szSubsystemProtocol) {
  (void)hProv;
  if (!szSubsystemProtocol) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::string bundle;
  auto store = std::make_shared<Store>();
  {
    // The failure setting, the path and the added roots are copied under one hold of the lock. The
    // lock is then released, so reading the bundle file does not block other calls.
    std::lock_guard<std::mutex> hold(g_lock);
    if (g_openFailure) {
      SetLastError(g_openFailure);
      return nullptr;
    }
    bundle = g_bundle;
    if (IsRootName(szSubsystemProtocol)) store->certificates = g_added;
  }
  if (IsRootName(szSubsystemProtocol)) {
    Certificates machine = ReadBundle(bundle);
    // Put in front, so an enumeration gives the bundle's certificates in file order and then the
    // added ones.
    store->certificates.insert(store->certificates.begin(), machine.begin(), machine.end());
  }
  std::lock_guard<std::mutex> hold(g_lock);
  OpenStores().insert(store.get());
  StoreOwners()[store.get()] = store;
  return store.get();
}

// Start with null and pass each result back in: the index goes 0, 1, 2 and so on until null is
// returned. A caller that stops early must free the last context itself.
PCCERT_CONTEXT WINAPI CertEnumCertificatesInStore(HCERTSTORE hCertStore, PCCERT_CONTEXT pPrevCertContext) {
  std::lock_guard<std::mutex> hold(g_lock);
  size_t next = 0;
  // Done before the store handle is checked, so the previous context is released even when the
  // call then fails. Its index must be read before the delete.
  if (pPrevCertContext) {
    auto it = OpenContexts().find(pPrevCertContext);
    if (it != OpenContexts().end()) {
      next = it->second->index + 1;
      delete it->second;
      OpenContexts().erase(it);
    }
  }
  auto owner = StoreOwners().find(static_cast<Store*>(hCertStore));
  if (owner == StoreOwners().end()) {
    SetLastError(static_cast<DWORD>(E_INVALIDARG));
    return nullptr;
  }
  const std::shared_ptr<Store>& store = owner->second;
  if (next >= store->certificates.size()) {
    SetLastError(static_cast<DWORD>(CRYPT_E_NOT_FOUND));
    return nullptr;
  }
  // Zeroed, so pCertInfo stays null. The encoded bytes are not copied: pbCertEncoded points into
  // the store's vector, which the shared reference keeps alive after CertCloseStore.
  auto* c = new Context{};
  c->store = store;
  c->index = next;
  c->context.dwCertEncodingType = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
  c->context.pbCertEncoded = store->certificates[next].data();
  c->context.cbCertEncoded = static_cast<DWORD>(store->certificates[next].size());
  c->context.hCertStore = hCertStore;
  OpenContexts()[&c->context] = c;
  return &c->context;
}

// Looks the pointer up before touching it; null or a pointer that is not in the table frees
// nothing and still returns TRUE.
BOOL WINAPI CertFreeCertificateContext(PCCERT_CONTEXT pCertContext) {
  if (!pCertContext) return TRUE;
  std::lock_guard<std::mutex> hold(g_lock);
  auto it = OpenContexts().find(pCertContext);
  if (it != OpenContexts().end()) {
    delete it->second;
    OpenContexts().erase(it);
  }
  return TRUE;
}

// The flags have no effect. The handle is only compared with the open ones, not dereferenced, so
// closing it a second time finds no entry and fails with E_INVALIDARG.
BOOL WINAPI CertCloseStore(HCERTSTORE hCertStore, DWORD dwFlags) {
  (void)dwFlags;
  if (!hCertStore) return TRUE;
  std::lock_guard<std::mutex> hold(g_lock);
  auto* store = static_cast<Store*>(hCertStore);
  if (!OpenStores().erase(store)) {
    SetLastError(static_cast<DWORD>(E_INVALIDARG));
    return FALSE;
  }
  StoreOwners().erase(store);  // contexts still out keep the certificates alive
  return TRUE;
}

namespace tarvole_testing {

// Seen by ROOT stores opened from now on; those already open keep their snapshot.
void AddRootCertificate(const std::vector<BYTE>& der) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_added.push_back(der);
}

void ClearRootCertificates() {
  std::lock_guard<std::mutex> hold(g_lock);
  g_added.clear();
}

// An empty path means no bundle, leaving only the added roots.
void SetRootBundle(const std::string& path) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_bundle = path;
}

void ResetRootBundle() {
  std::lock_guard<std::mutex> hold(g_lock);
  g_bundle = kMachineBundle;
}

// Stays in force for each later open until it is called with 0.
void FailCertStoreOpen(DWORD error) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_openFailure = error;
}

size_t OpenCertStoreCount() {
  std::lock_guard<std::mutex> hold(g_lock);
  return OpenStores().size();
}

// Contexts handed out and neither freed nor passed back to the enumeration; closing their store
// does not lower the count.
size_t OpenCertContextCount() {
  std::lock_guard<std::mutex> hold(g_lock);
  return OpenContexts().size();
}

}  // namespace tarvole_testing
