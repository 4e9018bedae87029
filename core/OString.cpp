#include "core/OString.h"

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <string>

#include "core/OUtf8.h"

// ---- Text buffers ---------------------------------------------------------------------------
//
// Every text buffer carries its size (in elements) in a header in front of the text, so that a
// buffer and its size are published together when a fill hands a new buffer to other threads.
// The header also links buffers that a fill retired while other threads may still look at them.

namespace {

struct BufferHeader {
  size_t size;
  void* nextRetired;
};
static_assert(sizeof(BufferHeader) == 16, "text stays 16-byte aligned");

BufferHeader* HeaderOf(const void* text) {
  return reinterpret_cast<BufferHeader*>(const_cast<char*>(static_cast<const char*>(text)) - sizeof(BufferHeader));
}

template <typename T>
T* AllocText(size_t elements) {
  if (elements == 0) elements = 1;
  if (elements > (SIZE_MAX - sizeof(BufferHeader)) / sizeof(T)) throw std::bad_alloc();
  void* block = std::malloc(sizeof(BufferHeader) + elements * sizeof(T));
  if (block == nullptr) throw std::bad_alloc();
  BufferHeader* header = static_cast<BufferHeader*>(block);
  header->size = elements;
  header->nextRetired = nullptr;
  T* text = reinterpret_cast<T*>(header + 1);
  text[0] = 0;
  return text;
}

template <typename T>
size_t TextSize(const T* text) {
  return text ? HeaderOf(text)->size : 0;
}

template <typename T>
void FreeText(T* text) {
  if (text) std::free(HeaderOf(text));
}

// Grows a buffer that only this thread can see, keeping its contents. The block at least doubles,
// so that a text built by many appends is copied a bounded number of times per byte; the
// capacity the body reports still follows its own steps.
template <typename T>
T* GrowText(T* text, size_t elements) {
  if (text == nullptr) return AllocText<T>(elements);
  const size_t size = TextSize(text);
  if (size >= elements) return text;
  if (elements > (SIZE_MAX - sizeof(BufferHeader)) / sizeof(T)) throw std::bad_alloc();
  // Small blocks (most texts built by appends are log lines and paths) grow fourfold.
  const size_t factor = size * sizeof(T) < 1024 ? 4 : 2;
  if (size <= ((SIZE_MAX - sizeof(BufferHeader)) / sizeof(T)) / factor && factor * size > elements)
    elements = factor * size;
  void* block = std::realloc(HeaderOf(text), sizeof(BufferHeader) + elements * sizeof(T));
  if (block == nullptr) throw std::bad_alloc();
  BufferHeader* header = static_cast<BufferHeader*>(block);
  header->size = elements;
  return reinterpret_cast<T*>(header + 1);
}

template <typename T>
bool HoldsText(const T* text) {
  return text != nullptr && text[0] != 0;
}

size_t NarrowLength(const char* text) { return text ? std::strlen(text) : 0; }

// The smallest multiple of 32 above n.
UINT64 CapacityFor(UINT64 n) { return (n / 32 + 1) * 32; }

size_t NarrowSizeFor(UINT64 capacity, UINT codePage) {
  return static_cast<size_t>(capacity) * (codePage == OSTRING_CP_UTF8 ? 4 : 2);
}

bool IsWideCodePage(UINT codePage) {
  if (codePage == 0) codePage = GetACP();
  switch (codePage) {
    case OSTRING_CP_UTF8:
    case 932:
    case 936:
    case 949:
    case 950:
    case 1361:
    case 54936:
      return true;
    default:
      return false;
  }
}

const char kEmptyNarrow[1] = {0};
const WCHAR kEmptyWide[1] = {0};

bool PointsInto(const void* p, const void* text, size_t bytes) {
  if (p == nullptr || text == nullptr) return false;
  const uintptr_t a = reinterpret_cast<uintptr_t>(p);
  const uintptr_t b = reinterpret_cast<uintptr_t>(text);
  return a >= b && a < b + bytes;
}

int ClampLength(size_t n) { return n > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(n); }

}  // namespace

// ---- OStringData ----------------------------------------------------------------------------

OStringData::OStringData()
    : m_refs(1),
      m_narrow(nullptr),
      m_wide(nullptr),
      m_capacity(0),
      m_codePage(0),
      m_retired(nullptr),
      m_narrowLength(0) {}

OStringData::~OStringData() {
  FreeText(m_narrow.load(std::memory_order_relaxed));
  FreeText(m_wide.load(std::memory_order_relaxed));
  if (m_retired.load(std::memory_order_relaxed)) FreeRetired();
}

bool OStringData::NarrowHoldsText() const { return HoldsText(m_narrow.load(std::memory_order_acquire)); }
bool OStringData::WideHoldsText() const { return HoldsText(m_wide.load(std::memory_order_acquire)); }

void OStringData::FreeRetired() {
  void* p = m_retired.exchange(nullptr, std::memory_order_acquire);
  while (p) {
    void* next = HeaderOf(p)->nextRetired;
    std::free(HeaderOf(p));
    p = next;
  }
}

void OStringData::EmptyForms() {
  EmptyNarrow();
  if (WCHAR* w = m_wide.load(std::memory_order_relaxed)) w[0] = 0;
}

void OStringData::EmptyNarrow() {
  if (char* n = m_narrow.load(std::memory_order_relaxed)) n[0] = 0;
  m_narrowLength = 0;
}

// Safe on a shared body: its kept length was set while it was private, and a fill, which only
// runs on a form without text, leaves it at 0.
size_t OStringData::NarrowLengthNow() const {
  const char* narrow = m_narrow.load(std::memory_order_acquire);
  if (!HoldsText(narrow)) return 0;
  return m_narrowLength != 0 ? m_narrowLength : std::strlen(narrow);
}

void OStringData::Reserve(UINT64 n, bool keep) {
  // A size no buffer can have (the capacity and the buffer sizes would wrap round) is an
  // allocation that cannot be had.
  if (n > SIZE_MAX / 8) throw std::bad_alloc();
  UINT64 capacity = m_capacity.load(std::memory_order_relaxed);
  char* narrow = m_narrow.load(std::memory_order_relaxed);
  WCHAR* wide = m_wide.load(std::memory_order_relaxed);
  const bool grow = n + 1 > capacity;
  if (grow) {
    capacity = CapacityFor(n);
    m_capacity.store(capacity, std::memory_order_relaxed);
  } else if (!keep) {
    EmptyForms();
  }
  // Every buffer that stays must hold the full capacity, whatever a fill left it at.
  const size_t narrowSize = NarrowSizeFor(capacity, m_codePage);
  const size_t wideSize = static_cast<size_t>(capacity);
  if (narrow && TextSize(narrow) < narrowSize) {
    if (keep && HoldsText(narrow)) {
      narrow = GrowText(narrow, narrowSize);
    } else {
      FreeText(narrow);
      narrow = nullptr;
    }
  } else if (narrow && grow && !(keep && HoldsText(narrow))) {
    FreeText(narrow);
    narrow = nullptr;
  }
  if (wide && TextSize(wide) < wideSize) {
    if (keep && HoldsText(wide)) {
      wide = GrowText(wide, wideSize);
    } else {
      FreeText(wide);
      wide = nullptr;
    }
  } else if (wide && grow && !(keep && HoldsText(wide))) {
    FreeText(wide);
    wide = nullptr;
  }
  if (narrow == nullptr) m_narrowLength = 0;
  m_narrow.store(narrow, std::memory_order_relaxed);
  m_wide.store(wide, std::memory_order_relaxed);
}

void OStringData::EnsureNarrowBuffer() {
  if (m_narrow.load(std::memory_order_relaxed) == nullptr)
    m_narrow.store(AllocText<char>(NarrowSizeFor(m_capacity.load(std::memory_order_relaxed), m_codePage)),
                   std::memory_order_relaxed);
}

void OStringData::EnsureWideBuffer() {
  if (m_wide.load(std::memory_order_relaxed) == nullptr)
    m_wide.store(AllocText<WCHAR>(static_cast<size_t>(m_capacity.load(std::memory_order_relaxed))),
                 std::memory_order_relaxed);
}

void OStringData::RaiseCapacity(UINT64 length) {
  // Capacity stays above the length of every form, also when a fill made a form longer than
  // the capacity had room for (code pages of more than two bytes per unit).
  UINT64 capacity = m_capacity.load(std::memory_order_relaxed);
  const UINT64 wanted = CapacityFor(length);
  while (length + 1 > capacity && !m_capacity.compare_exchange_weak(capacity, wanted, std::memory_order_relaxed)) {
  }
}

// A fill never writes into a buffer other threads may be reading: it converts into a new buffer
// and publishes it with one atomic exchange, so that a reader sees either the old (empty) form or
// the complete new one. When two threads fill at once the first to publish wins and the other
// drops its copy. The buffer replaced stays allocated until the body is private again.
template <typename T>
void OStringData::Publish(std::atomic<T*>& slot, T* seen, T* fresh) {
  if (slot.compare_exchange_strong(seen, fresh, std::memory_order_acq_rel, std::memory_order_acquire)) {
    if (seen) {
      void* head = m_retired.load(std::memory_order_relaxed);
      do {
        HeaderOf(seen)->nextRetired = head;
      } while (!m_retired.compare_exchange_weak(head, seen, std::memory_order_release, std::memory_order_relaxed));
    }
  } else {
    FreeText(fresh);
  }
}

void OStringData::SyncWide() {
  const char* narrow = m_narrow.load(std::memory_order_acquire);
  WCHAR* wide = m_wide.load(std::memory_order_acquire);
  if (!HoldsText(narrow) || HoldsText(wide)) return;
  const size_t narrowLength = std::strlen(narrow);
  const size_t floor = static_cast<size_t>(m_capacity.load(std::memory_order_relaxed));
  WCHAR* fresh;
  size_t length;
  if (m_codePage == OSTRING_CP_UTF8) {
    fresh = AllocText<WCHAR>(std::max(floor, narrowLength + 1));
    length = Utf8DecodeBytes(reinterpret_cast<const unsigned char*>(narrow), narrowLength, fresh);
  } else {
    if (narrowLength >= static_cast<size_t>(INT_MAX)) return;
    // No code page gives more units than bytes: one call converts straight into the new form.
    const size_t size = std::max(floor, narrowLength + 1);
    fresh = AllocText<WCHAR>(size);
    const int written = MultiByteToWideChar(m_codePage, 0, narrow, static_cast<int>(narrowLength + 1), fresh,
                                            static_cast<int>(std::min<size_t>(size, INT_MAX)));
    if (written <= 0) {
      FreeText(fresh);
      return;
    }
    fresh[written - 1] = 0;
    length = static_cast<size_t>(written - 1);
  }
  if (length == 0) {
    FreeText(fresh);
    return;
  }
  RaiseCapacity(length);
  Publish(m_wide, wide, fresh);
}

void OStringData::SyncNarrow() {
  const WCHAR* wide = m_wide.load(std::memory_order_acquire);
  char* narrow = m_narrow.load(std::memory_order_acquire);
  if (!HoldsText(wide) || HoldsText(narrow)) return;
  const size_t wideLength = WideLength(wide);
  const size_t floor = NarrowSizeFor(m_capacity.load(std::memory_order_relaxed), m_codePage);
  char* fresh;
  size_t length;
  if (m_codePage == OSTRING_CP_UTF8) {
    fresh = AllocText<char>(std::max(floor, 3 * wideLength + 1));
    length = Utf8EncodeUnits(wide, wideLength, reinterpret_cast<unsigned char*>(fresh));
  } else {
    if (wideLength >= static_cast<size_t>(INT_MAX)) return;
    // Converted straight into a buffer of the usual size, or of three bytes a unit for UTF-8.
    // Only a text that does not fit (a page of more bytes per unit) asks for its size first.
    const UINT page = m_codePage == 0 ? GetACP() : m_codePage;
    // The lengths handed over count the terminator, which the call converts with the text.
    const int units = static_cast<int>(wideLength + 1);
    size_t size = std::max(floor, (page == CP_UTF8 ? 3 : 2) * (wideLength + 1));
    fresh = AllocText<char>(size);
    const DWORD lastError = GetLastError();
    int written = WideCharToMultiByte(m_codePage, 0, wide, units, fresh,
                                      static_cast<int>(std::min<size_t>(size, INT_MAX)), nullptr, nullptr);
    if (written <= 0 && GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
      // The short first try is ours, not the caller's: its last error does not stay.
      SetLastError(lastError);
      FreeText(fresh);
      const int needed = WideCharToMultiByte(m_codePage, 0, wide, units, nullptr, 0, nullptr, nullptr);
      if (needed <= 0) return;
      size = std::max(floor, static_cast<size_t>(needed));
      fresh = AllocText<char>(size);
      written = WideCharToMultiByte(m_codePage, 0, wide, units, fresh,
                                    static_cast<int>(std::min<size_t>(size, INT_MAX)), nullptr, nullptr);
    }
    if (written <= 0) {
      FreeText(fresh);
      return;
    }
    fresh[written - 1] = 0;
    length = static_cast<size_t>(written - 1);
  }
  if (length == 0) {
    FreeText(fresh);
    return;
  }
  RaiseCapacity(length);
  Publish(m_narrow, narrow, fresh);
}

void OStringData::SetCodePage(UINT codePage) {
  if (codePage == m_codePage) return;
  if (NarrowHoldsText() && !WideHoldsText()) SyncWide();
  FreeText(m_narrow.exchange(nullptr, std::memory_order_relaxed));
  m_narrowLength = 0;
  m_codePage = codePage;
}

// ---- Life cycle -----------------------------------------------------------------------------

OString::OString(const char* text) : m_data(new OStringData) { *this = text; }

OString::OString(const WCHAR* text) : m_data(new OStringData) { *this = text; }

OString::OString(char ch) : m_data(new OStringData) {
  m_data->Reserve(1, false);
  m_data->EnsureNarrowBuffer();
  char* narrow = m_data->m_narrow.load(std::memory_order_relaxed);
  narrow[0] = ch;
  narrow[1] = 0;
  m_data->m_narrowLength = ch != 0 ? 1 : 0;
}

OString::OString(const OString& other) : m_data(other.m_data) {
  if (m_data) m_data->m_refs.fetch_add(1, std::memory_order_relaxed);
}

OString& OString::operator=(const OString& other) {
  if (this != &other) {
    OStringData* data = other.m_data;
    if (data) data->m_refs.fetch_add(1, std::memory_order_relaxed);
    Release();
    m_data = data;
  }
  return *this;
}

OString& OString::operator=(OString&& other) noexcept {
  if (this != &other) {
    Release();
    m_data = other.m_data;
    other.m_data = nullptr;
  }
  return *this;
}

void OString::Release() {
  if (m_data) {
    if (m_data->m_refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete m_data;
    m_data = nullptr;
  }
}

void OString::MakeUnique() {
  if (m_data == nullptr) {
    m_data = new OStringData;
    return;
  }
  if (m_data->m_refs.load(std::memory_order_acquire) == 1) {
    // Nobody else sees this body: buffers that fills retired can go.
    if (m_data->m_retired.load(std::memory_order_relaxed)) m_data->FreeRetired();
    return;
  }
  OStringData* old = m_data;
  OStringData* copy = new OStringData;
  copy->m_codePage = old->m_codePage;
  const char* narrow = old->m_narrow.load(std::memory_order_acquire);
  const WCHAR* wide = old->m_wide.load(std::memory_order_acquire);
  const size_t narrowLength =
      old->m_narrowLength != 0 && HoldsText(narrow) ? old->m_narrowLength : NarrowLength(narrow);
  const size_t wideLength = WideLength(wide);
  UINT64 capacity = old->m_capacity.load(std::memory_order_relaxed);
  if (capacity != 0 && narrowLength + 1 > capacity) capacity = CapacityFor(narrowLength);
  if (capacity != 0 && wideLength + 1 > capacity) capacity = CapacityFor(wideLength);
  copy->m_capacity.store(capacity, std::memory_order_relaxed);
  try {
    if (narrow) {
      char* n = AllocText<char>(std::max(NarrowSizeFor(capacity, copy->m_codePage), narrowLength + 1));
      std::memcpy(n, narrow, narrowLength + 1);
      copy->m_narrow.store(n, std::memory_order_relaxed);
      copy->m_narrowLength = narrowLength;
    }
    if (wide) {
      WCHAR* w = AllocText<WCHAR>(std::max(static_cast<size_t>(capacity), wideLength + 1));
      std::memcpy(w, wide, (wideLength + 1) * sizeof(WCHAR));
      copy->m_wide.store(w, std::memory_order_relaxed);
    }
  } catch (...) {
    delete copy;
    throw;
  }
  m_data = copy;
  if (old->m_refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete old;
}

// Gives the string a fresh private body (same capacity and code page, no text) and returns the
// old one, which the caller releases once arguments that may point into it have been used.
OStringData* OString::DetachForRewrite() {
  OStringData* old = m_data;
  OStringData* fresh = new OStringData;
  if (old) {
    fresh->m_codePage = old->m_codePage;
    fresh->m_capacity.store(old->m_capacity.load(std::memory_order_relaxed), std::memory_order_relaxed);
  }
  m_data = fresh;
  return old;
}

void OString::ReleaseBody(OStringData* data) {
  if (data && data->m_refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete data;
}

bool OString::Aliases(const void* p) const {
  if (m_data == nullptr || p == nullptr) return false;
  const char* narrow = m_data->m_narrow.load(std::memory_order_relaxed);
  const WCHAR* wide = m_data->m_wide.load(std::memory_order_relaxed);
  return PointsInto(p, narrow, TextSize(narrow)) || PointsInto(p, wide, TextSize(wide) * sizeof(WCHAR));
}

// ---- Assignment and direct buffers ----------------------------------------------------------

OString& OString::operator=(const char* text) {
  if (Aliases(text)) {
    const std::string copy(text);
    return *this = copy.c_str();
  }
  MakeUnique();
  if (text == nullptr || text[0] == 0) {
    if (m_data->GetCapacity() == 0)
      m_data->m_capacity.store(32, std::memory_order_relaxed);
    else
      m_data->EmptyForms();
    return *this;
  }
  const size_t length = std::strlen(text);
  m_data->Reserve(length, false);
  m_data->EnsureNarrowBuffer();
  std::memcpy(m_data->m_narrow.load(std::memory_order_relaxed), text, length + 1);
  m_data->m_narrowLength = length;
  return *this;
}

OString& OString::operator=(const WCHAR* text) {
  if (Aliases(text)) {
    std::basic_string<WCHAR> copy(text);
    return *this = copy.c_str();
  }
  MakeUnique();
  if (text == nullptr || text[0] == 0) {
    if (m_data->GetCapacity() == 0)
      m_data->m_capacity.store(32, std::memory_order_relaxed);
    else
      m_data->EmptyForms();
    return *this;
  }
  const size_t length = WideLength(text);
  m_data->Reserve(length, false);
  m_data->EnsureWideBuffer();
  std::memcpy(m_data->m_wide.load(std::memory_order_relaxed), text, (length + 1) * sizeof(WCHAR));
  return *this;
}

void OString::Assign(const char* bytes, size_t n) {
  if (Aliases(bytes)) {
    std::string copy(bytes, strnlen(bytes, n));
    Assign(copy.c_str(), n);
    return;
  }
  MakeUnique();
  m_data->Reserve(n, false);
  m_data->EnsureNarrowBuffer();
  char* narrow = m_data->m_narrow.load(std::memory_order_relaxed);
  size_t i = 0;
  if (bytes)
    for (; i < n && bytes[i] != 0; ++i) narrow[i] = bytes[i];
  std::memset(narrow + i, 0, n - i + 1);
  m_data->m_narrowLength = i;
}

void OString::Assign(const WCHAR* units, size_t n) {
  if (Aliases(units)) {
    size_t length = 0;
    while (length < n && units[length]) ++length;
    std::basic_string<WCHAR> copy(units, length);
    Assign(copy.c_str(), n);
    return;
  }
  MakeUnique();
  m_data->Reserve(n, false);
  m_data->EnsureWideBuffer();
  WCHAR* wide = m_data->m_wide.load(std::memory_order_relaxed);
  size_t i = 0;
  if (units)
    for (; i < n && units[i] != 0; ++i) wide[i] = units[i];
  for (; i <= n; ++i) wide[i] = 0;
}

char* OString::GetBuffer(int n) {
  MakeUnique();
  m_data->Reserve(n < 0 ? 0 : static_cast<UINT64>(n), false);
  m_data->EnsureNarrowBuffer();
  return m_data->m_narrow.load(std::memory_order_relaxed);
}

WCHAR* OString::GetWideBuffer(int n) {
  MakeUnique();
  m_data->Reserve(n < 0 ? 0 : static_cast<UINT64>(n), false);
  m_data->EnsureWideBuffer();
  return m_data->m_wide.load(std::memory_order_relaxed);
}

void OString::SetCodePage(UINT codePage) {
  MakeUnique();
  m_data->SetCodePage(codePage);
}

// ---- Reading --------------------------------------------------------------------------------

bool OString::IsWideMode() const {
  if (m_data == nullptr) return false;
  return m_data->WideHoldsText() || IsWideCodePage(m_data->m_codePage);
}

bool OString::IsEmpty() const { return m_data == nullptr || (!m_data->NarrowHoldsText() && !m_data->WideHoldsText()); }

int OString::GetLength() const {
  if (m_data == nullptr) return 0;
  if (IsWideMode()) return ClampLength(WideLength(GetWide()));
  return ClampLength(m_data->NarrowLengthNow());
}

const char* OString::GetNarrow() const {
  if (m_data == nullptr) return kEmptyNarrow;
  const char* narrow = m_data->m_narrow.load(std::memory_order_acquire);
  if (HoldsText(narrow)) return narrow;
  if (!m_data->WideHoldsText()) return kEmptyNarrow;
  m_data->SyncNarrow();
  narrow = m_data->m_narrow.load(std::memory_order_acquire);
  return HoldsText(narrow) ? narrow : kEmptyNarrow;
}

const WCHAR* OString::GetWide() const {
  if (m_data == nullptr) return kEmptyWide;
  const WCHAR* wide = m_data->m_wide.load(std::memory_order_acquire);
  if (HoldsText(wide)) return wide;
  if (!m_data->NarrowHoldsText()) return kEmptyWide;
  m_data->SyncWide();
  wide = m_data->m_wide.load(std::memory_order_acquire);
  return HoldsText(wide) ? wide : kEmptyWide;
}

void OString::EnsureNarrow() const {
  if (m_data && m_data->WideHoldsText() && !m_data->NarrowHoldsText()) m_data->SyncNarrow();
}

// ---- Appending ------------------------------------------------------------------------------

bool OString::BothNarrow(const OString& other) const {
  return !IsWideMode() && !other.IsWideMode() && GetCodePage() == other.GetCodePage();
}

OString& OString::operator+=(const OString& other) {
  // Narrow text of code page 0 behind narrow text of code page 0, where neither can be in wide
  // mode: the plain copy of step 4.
  if (const OStringData* o = other.m_data;
      o != nullptr && o != m_data && o->m_codePage == 0 && !o->WideHoldsText() && o->NarrowHoldsText()) {
    if (AppendNarrowFast(o->m_narrow.load(std::memory_order_acquire), o->NarrowLengthNow())) return *this;
  }
  if (other.IsEmpty()) return *this;
  if (IsEmpty()) {
    if (this == &other) return *this;
    // Sharing keeps the code page only when the two agree; otherwise the text is converted
    // into this string's own body below.
    if (GetCodePage() == other.GetCodePage()) return *this = other;
  }
  if (this == &other) {
    const OString copy(other);
    return *this += copy;
  }
  MakeUnique();
  if (BothNarrow(other)) {
    const char* tail = other.GetNarrow();
    AppendNarrow(tail, other.m_data->NarrowLengthNow());
  } else {
    const WCHAR* tail = other.GetWide();
    AppendWide(tail, WideLength(tail));
  }
  return *this;
}

// The tails of appending: this string is private and the tail does not point into it.
void OString::AppendNarrow(const char* tail, size_t tailLength) {
  OStringData* d = m_data;
  const size_t length = d->NarrowLengthNow();
  if (WCHAR* w = d->m_wide.load(std::memory_order_relaxed)) w[0] = 0;
  d->Reserve(length + tailLength, true);
  d->EnsureNarrowBuffer();
  char* narrow = d->m_narrow.load(std::memory_order_relaxed);
  std::memcpy(narrow + length, tail, tailLength);
  narrow[length + tailLength] = 0;
  d->m_narrowLength = length + tailLength;
}

// The append of narrow text of code page 0 (a C string, or the narrow form of a string of code
// page 0) to a private body of code page 0 whose narrow form holds text of known length, outside
// wide mode: the same as AppendNarrow after all the checks, without them. False when this is not
// such a case, and then nothing has changed.

// Bytes behind the narrow form of a private body whose narrow form holds text of known length and
// whose wide form holds none, as the appends do it after their checks (the wide form stays
// empty). False when the body is not such a body, and then nothing has changed.
// Only this file calls it, on the hottest path of the system: always inlined.
[[gnu::always_inline]] inline bool OString::AppendToNarrowForm(const char* tail, size_t tailLength) {
  OStringData* d = m_data;
  if (d == nullptr || d->m_narrowLength == 0 || d->m_refs.load(std::memory_order_acquire) != 1 ||
      d->m_retired.load(std::memory_order_relaxed) != nullptr)
    return false;
  char* narrow = d->m_narrow.load(std::memory_order_relaxed);
  WCHAR* wide = d->m_wide.load(std::memory_order_relaxed);
  if (HoldsText(wide) || PointsInto(tail, narrow, TextSize(narrow))) return false;
  const size_t length = d->m_narrowLength;
  const size_t total = length + tailLength;
  const UINT64 capacity = d->m_capacity.load(std::memory_order_relaxed);
  if (total + 1 > capacity) {
    // Growing frees a wide buffer without text: that stays with Reserve.
    if (wide != nullptr || total > SIZE_MAX / 8) return false;
    const UINT64 grown = CapacityFor(total);
    narrow = GrowText(narrow, NarrowSizeFor(grown, d->m_codePage));
    d->m_narrow.store(narrow, std::memory_order_relaxed);
    d->m_capacity.store(grown, std::memory_order_relaxed);
  } else if (TextSize(narrow) < NarrowSizeFor(capacity, d->m_codePage) ||
             (wide != nullptr && TextSize(wide) < capacity)) {
    // A buffer a fill left short of the capacity: Reserve brings it up to the rule.
    return false;
  }
  // Most appended pieces are a few bytes long: copied in place rather than through a call.
  char* end = narrow + length;
  if (tailLength <= 16) {
    for (size_t i = 0; i < tailLength; ++i) end[i] = tail[i];
  } else {
    std::memcpy(end, tail, tailLength);
  }
  narrow[total] = 0;
  d->m_narrowLength = total;
  return true;
}

bool OString::AppendNarrowFast(const char* tail, size_t tailLength) {
  if (m_data == nullptr || m_data->m_codePage != 0 || IsWideCodePage(0)) return false;
  return AppendToNarrowForm(tail, tailLength);
}

void OString::AppendWide(const WCHAR* tail, size_t tailLength) {
  OStringData* d = m_data;
  if (d->NarrowHoldsText() && !d->WideHoldsText()) d->SyncWide();
  d->EmptyNarrow();
  const size_t length = WideLength(d->m_wide.load(std::memory_order_relaxed));
  d->Reserve(length + tailLength, true);
  d->EnsureWideBuffer();
  std::memcpy(d->m_wide.load(std::memory_order_relaxed) + length, tail, (tailLength + 1) * sizeof(WCHAR));
}

// Appending a C string appends it as a string of code page 0. Where that temporary string could
// only take the plain narrow or wide path, the text is appended straight away, without a body.
OString& OString::operator+=(const char* text) {
  if (text == nullptr || text[0] == 0) return *this;
  const size_t length = std::strlen(text);
  if (AppendNarrowFast(text, length)) return *this;
  if (GetCodePage() == 0 && !IsWideMode() && !IsWideCodePage(0) && !Aliases(text)) {
    if (IsEmpty()) return *this = text;
    MakeUnique();
    AppendNarrow(text, length);
    return *this;
  }
  return *this += OString(text);
}

OString& OString::operator+=(const WCHAR* text) {
  if (text == nullptr || text[0] == 0) return *this;
  if (Aliases(text)) return *this += OString(text);
  if (IsEmpty()) {
    if (GetCodePage() == 0) return *this = text;
    return *this += OString(text);
  }
  MakeUnique();
  AppendWide(text, WideLength(text));
  return *this;
}

OString& OString::operator+=(char ch) {
  // The byte goes to the narrow form whatever the code page and mode.
  if (ch != 0 && AppendToNarrowForm(&ch, 1)) return *this;
  MakeUnique();
  if (ch == 0) return *this;
  OStringData* d = m_data;
  if (d->WideHoldsText() && !d->NarrowHoldsText()) d->SyncNarrow();
  if (WCHAR* w = d->m_wide.load(std::memory_order_relaxed)) w[0] = 0;
  const size_t length = d->NarrowLengthNow();
  d->Reserve(length + 1, true);
  d->EnsureNarrowBuffer();
  char* narrow = d->m_narrow.load(std::memory_order_relaxed);
  narrow[length] = ch;
  narrow[length + 1] = 0;
  d->m_narrowLength = length + 1;
  return *this;
}

OString& OString::operator+=(WCHAR ch) {
  MakeUnique();
  if (ch == 0) return *this;
  OStringData* d = m_data;
  if (d->NarrowHoldsText() && !d->WideHoldsText()) d->SyncWide();
  d->EmptyNarrow();
  const size_t length = WideLength(d->m_wide.load(std::memory_order_relaxed));
  d->Reserve(length + 1, true);
  d->EnsureWideBuffer();
  WCHAR* wide = d->m_wide.load(std::memory_order_relaxed);
  wide[length] = ch;
  wide[length + 1] = 0;
  return *this;
}

// Appending a C string is appending it as a string of code page 0, except that an empty string
// takes the other string's body: that case keeps its string.
OString& OString::AppendCrLf() {
  if (IsEmpty()) return *this += OString("\r\n");
  return *this += "\r\n";
}

namespace {

// The decimal digits of a magnitude, with a '-' in front when asked, ending at `end` (which
// receives the terminator); returns the first character.
char* DecimalDigits(UINT64 magnitude, bool negative, char* end) {
  char* p = end;
  *p = 0;
  do {
    *--p = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (negative) *--p = '-';
  return p;
}

}  // namespace

OString& OString::AppendDigits(const char* digits, size_t length) {
  if (AppendNarrowFast(digits, length)) return *this;
  return *this += digits;
}

OString& OString::AppendUInt(DWORD value) { return AppendUInt64(value); }

OString& OString::AppendInt(INT32 value) {
  char digits[16];
  char* const end = digits + sizeof(digits) - 1;
  const UINT32 magnitude = value < 0 ? 0u - static_cast<UINT32>(value) : static_cast<UINT32>(value);
  const char* first = DecimalDigits(magnitude, value < 0, end);
  return AppendDigits(first, static_cast<size_t>(end - first));
}

OString& OString::AppendUInt64(UINT64 value) {
  char digits[24];
  char* const end = digits + sizeof(digits) - 1;
  const char* first = DecimalDigits(value, false, end);
  return AppendDigits(first, static_cast<size_t>(end - first));
}

OString& OString::AppendHex32(DWORD value) {
  static const char kDigits[] = "0123456789ABCDEF";
  char text[9];
  for (int i = 0; i < 8; ++i) text[i] = kDigits[(value >> (28 - 4 * i)) & 0xF];
  text[8] = 0;
  return AppendDigits(text, 8);
}

OString operator+(const OString& left, const OString& right) {
  OString result(left);
  result += right;
  return result;
}

OString operator+(const OString& left, const char* right) {
  OString result(left);
  result += right;
  return result;
}

OString operator+(const char* left, const OString& right) {
  OString result(left);
  result += right;
  return result;
}

// ---- Comparison and search ------------------------------------------------------------------

namespace {

// A text that ends first is less, also against a byte that sorts below zero as a signed value.
template <typename T, typename Fold>
int CompareTexts(const T* a, const T* b, Fold fold) {
  for (;; ++a, ++b) {
    if (*a == 0 || *b == 0) return *a == *b ? 0 : (*a == 0 ? -1 : 1);
    const int x = fold(*a);
    const int y = fold(*b);
    if (x != y) return x < y ? -1 : 1;
  }
}

// Narrow text compares as signed bytes; wide text as unsigned units.
int NarrowUnit(char c) { return static_cast<signed char>(c); }
int WideUnit(WCHAR c) { return static_cast<WORD>(c); }
int FoldNarrow(char c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : static_cast<signed char>(c); }
int FoldWide(WCHAR c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : static_cast<WORD>(c); }

}  // namespace

int OString::Compare(const OString& other) const {
  if (BothNarrow(other)) return CompareTexts(GetNarrow(), other.GetNarrow(), NarrowUnit);
  return CompareTexts(GetWide(), other.GetWide(), WideUnit);
}

int OString::CompareNoCase(const OString& other) const {
  if (BothNarrow(other)) return CompareTexts(GetNarrow(), other.GetNarrow(), FoldNarrow);
  return CompareTexts(GetWide(), other.GetWide(), FoldWide);
}

int OString::Find(char ch, int start) const {
  if (start < 0) start = 0;
  const int length = GetLength();
  if (start >= length) return -1;
  if (IsWideMode()) {
    // Units are compared with the character's code: only characters below 0x80 can match.
    if (static_cast<unsigned char>(ch) >= 0x80) return -1;
    const WCHAR* wide = GetWide();
    for (int i = start; i < length; ++i)
      if (wide[i] == static_cast<WCHAR>(ch)) return i;
    return -1;
  }
  const char* narrow = GetNarrow();
  const void* hit = std::memchr(narrow + start, ch, static_cast<size_t>(length - start));
  return hit ? static_cast<int>(static_cast<const char*>(hit) - narrow) : -1;
}

int FindWideSubstring(const WCHAR* text, const WCHAR* needle, int start) {
  if (start < 0) start = 0;
  const int length = ClampLength(WideLength(text));
  if (start >= length || needle == nullptr) return -1;
  if (needle[0] == 0) return start;
  const size_t needleLength = WideLength(needle);
  if (needleLength > static_cast<size_t>(length - start)) return -1;
  const int last = length - static_cast<int>(needleLength);
  for (int i = start; i <= last; ++i) {
    if (text[i] == needle[0] && std::memcmp(text + i, needle, needleLength * sizeof(WCHAR)) == 0) return i;
  }
  return -1;
}

int OString::Find(const char* needle, int start) const {
  if (IsWideMode()) {
    const OString wideNeedle(needle);
    return FindWideSubstring(GetWide(), needle ? wideNeedle.GetWide() : nullptr, start);
  }
  if (start < 0) start = 0;
  const int length = GetLength();
  if (start >= length || needle == nullptr) return -1;
  if (needle[0] == 0) return start;
  const char* narrow = GetNarrow();
  const char* hit = std::strstr(narrow + start, needle);
  return hit ? static_cast<int>(hit - narrow) : -1;
}

int OString::ReverseFind(char ch) const {
  const int length = GetLength();
  if (IsWideMode()) {
    if (static_cast<unsigned char>(ch) >= 0x80) return -1;
    const WCHAR* wide = GetWide();
    for (int i = length - 1; i >= 0; --i)
      if (wide[i] == static_cast<WCHAR>(ch)) return i;
    return -1;
  }
  const char* narrow = GetNarrow();
  for (int i = length - 1; i >= 0; --i)
    if (narrow[i] == ch) return i;
  return -1;
}

int OString::ReverseFindOneOf(const OString& set) const {
  if (IsEmpty()) return -1;
  if (BothNarrow(set)) {
    const char* narrow = GetNarrow();
    const char* chars = set.GetNarrow();
    if (chars[0] == 0) return -1;
    for (int i = ClampLength(std::strlen(narrow)) - 1; i >= 0; --i)
      if (std::strchr(chars, narrow[i])) return i;
    return -1;
  }
  const WCHAR* wide = GetWide();
  const WCHAR* chars = set.GetWide();
  for (int i = ClampLength(WideLength(wide)) - 1; i >= 0; --i)
    for (const WCHAR* c = chars; *c; ++c)
      if (*c == wide[i]) return i;
  return -1;
}

namespace {

// Greedy matching with one back-track point (the last "*"): linear in practice, at most
// pattern x text steps, and no recursion whatever the pattern.
bool MatchWildcards(const WCHAR* p, const WCHAR* t, bool afterStar) {
  if (p == nullptr) p = kEmptyWide;
  if (t == nullptr) t = kEmptyWide;
  const WCHAR* starPattern = afterStar ? p : nullptr;
  const WCHAR* starText = t;
  while (*t) {
    if (*p == '*') {
      while (*p == '*') ++p;
      starPattern = p;
      starText = t;
      continue;
    }
    if (*p != 0 && (*p == '?' || *p == *t)) {
      ++p;
      ++t;
      continue;
    }
    if (starPattern == nullptr) return false;
    p = starPattern;
    t = ++starText;
  }
  while (*p == '*') ++p;
  return *p == 0;
}

}  // namespace

bool OString::WildcardMatch(const WCHAR* pattern, const WCHAR* text) { return MatchWildcards(pattern, text, false); }

bool OString::WildcardMatchStar(const WCHAR* pattern, const WCHAR* text) { return MatchWildcards(pattern, text, true); }

// ---- Changing -------------------------------------------------------------------------------

int OString::Insert(int position, const char* bytes, int count) {
  if (count <= 0 || bytes == nullptr) return GetLength();
  if (Aliases(bytes)) {
    const std::string copy(bytes, static_cast<size_t>(count));
    return Insert(position, copy.data(), count);
  }
  MakeUnique();
  OStringData* d = m_data;
  if (d->WideHoldsText() && !d->NarrowHoldsText()) d->SyncNarrow();
  const size_t length = d->NarrowLengthNow();
  d->Reserve(length + static_cast<size_t>(count), true);
  d->EnsureNarrowBuffer();
  char* narrow = d->m_narrow.load(std::memory_order_relaxed);
  const size_t at = position < 0 ? 0 : std::min(static_cast<size_t>(position), length);
  std::memmove(narrow + at + count, narrow + at, length - at + 1);
  std::memcpy(narrow + at, bytes, static_cast<size_t>(count));
  narrow[length + count] = 0;
  // The inserted bytes may hold a zero.
  d->m_narrowLength = 0;
  if (WCHAR* w = d->m_wide.load(std::memory_order_relaxed)) w[0] = 0;
  return GetLength();
}

int OString::Insert(int position, const WCHAR* units, int count) {
  if (count <= 0 || units == nullptr) return GetLength();
  if (Aliases(units)) {
    const std::basic_string<WCHAR> copy(units, static_cast<size_t>(count));
    return Insert(position, copy.data(), count);
  }
  MakeUnique();
  OStringData* d = m_data;
  if (d->NarrowHoldsText() && !d->WideHoldsText()) d->SyncWide();
  const size_t length = WideLength(d->m_wide.load(std::memory_order_relaxed));
  d->Reserve(length + static_cast<size_t>(count), true);
  d->EnsureWideBuffer();
  WCHAR* wide = d->m_wide.load(std::memory_order_relaxed);
  const size_t at = position < 0 ? 0 : std::min(static_cast<size_t>(position), length);
  std::memmove(wide + at + count, wide + at, (length - at + 1) * sizeof(WCHAR));
  std::memcpy(wide + at, units, static_cast<size_t>(count) * sizeof(WCHAR));
  wide[length + count] = 0;
  d->EmptyNarrow();
  return GetLength();
}

int OString::Insert(int position, const OString& other) {
  // A copy keeps the other's text alive and unchanged while this string changes (the other may
  // be this string itself).
  const OString source(other);
  if (BothNarrow(source)) {
    const char* bytes = source.GetNarrow();
    return Insert(position, bytes, ClampLength(std::strlen(bytes)));
  }
  const WCHAR* units = source.GetWide();
  return Insert(position, units, ClampLength(WideLength(units)));
}

int OString::Delete(int start, int count) {
  if (m_data == nullptr) return 0;
  MakeUnique();
  OStringData* d = m_data;
  if (IsWideMode()) {
    if (d->NarrowHoldsText() && !d->WideHoldsText()) d->SyncWide();
    d->EmptyNarrow();
  }
  const int length = GetLength();
  if (start < 0) start = 0;
  if (start > length) start = length;
  if (count > length - start) count = length - start;
  if (count > 0) {
    if (char* n = d->m_narrow.load(std::memory_order_relaxed); HoldsText(n)) {
      std::memmove(n + start, n + start + count, std::strlen(n + start + count) + 1);
      d->m_narrowLength = 0;
    }
    if (WCHAR* w = d->m_wide.load(std::memory_order_relaxed); HoldsText(w))
      std::memmove(w + start, w + start + count, (WideLength(w + start + count) + 1) * sizeof(WCHAR));
  }
  return GetLength();
}

namespace {

// Builds the text with every occurrence of the pattern, left to right and not overlapping,
// replaced. Returns the number of replacements; zero leaves `out` untouched.
template <typename T>
int ReplaceAll(const T* text, size_t length, const T* pattern, size_t patternLength, const T* replacement,
               size_t replacementLength, std::basic_string<T>& out) {
  int count = 0;
  size_t i = 0;
  while (i + patternLength <= length) {
    if (text[i] == pattern[0] && std::memcmp(text + i, pattern, patternLength * sizeof(T)) == 0) {
      if (count == 0) {
        out.reserve(length);
        out.assign(text, i);
      }
      out.append(replacement, replacementLength);
      i += patternLength;
      ++count;
    } else {
      if (count) out.push_back(text[i]);
      ++i;
    }
  }
  if (count) out.append(text + i, length - i);
  return count;
}

}  // namespace

int OString::ReplaceNarrow(const char* pattern, const char* replacement) {
  if (pattern == nullptr || pattern[0] == 0) return 0;
  if (replacement == nullptr) replacement = kEmptyNarrow;
  const size_t patternLength = std::strlen(pattern);
  const size_t replacementLength = std::strlen(replacement);
  if (patternLength == replacementLength && std::memcmp(pattern, replacement, patternLength) == 0) return 0;
  // Copies first: pattern and replacement may point into this string.
  const std::string p(pattern, patternLength), r(replacement, replacementLength);
  const char* text = GetNarrow();
  std::string out;
  const int count = ReplaceAll(text, std::strlen(text), p.data(), patternLength, r.data(), replacementLength, out);
  if (count == 0) return 0;
  MakeUnique();
  m_data->Reserve(out.size(), false);
  m_data->EnsureNarrowBuffer();
  std::memcpy(m_data->m_narrow.load(std::memory_order_relaxed), out.c_str(), out.size() + 1);
  m_data->m_narrowLength = std::strlen(m_data->m_narrow.load(std::memory_order_relaxed));
  return count;
}

int OString::ReplaceWide(const WCHAR* pattern, const WCHAR* replacement) {
  if (pattern == nullptr || pattern[0] == 0) return 0;
  if (replacement == nullptr) replacement = kEmptyWide;
  const size_t patternLength = WideLength(pattern);
  const size_t replacementLength = WideLength(replacement);
  if (patternLength == replacementLength && std::memcmp(pattern, replacement, patternLength * sizeof(WCHAR)) == 0)
    return 0;
  const std::basic_string<WCHAR> p(pattern, patternLength), r(replacement, replacementLength);
  const WCHAR* text = GetWide();
  std::basic_string<WCHAR> out;
  const int count = ReplaceAll(text, WideLength(text), p.data(), patternLength, r.data(), replacementLength, out);
  if (count == 0) return 0;
  MakeUnique();
  m_data->Reserve(out.size(), false);
  m_data->EnsureWideBuffer();
  std::memcpy(m_data->m_wide.load(std::memory_order_relaxed), out.c_str(), (out.size() + 1) * sizeof(WCHAR));
  return count;
}

int OString::Replace(const char* pattern, const char* replacement) { return ReplaceNarrow(pattern, replacement); }

int OString::Replace(const WCHAR* pattern, const WCHAR* replacement) { return ReplaceWide(pattern, replacement); }

int OString::Replace(const OString& pattern, const OString& replacement) {
  const OString p(pattern), r(replacement);
  if (!IsWideMode() && !p.IsWideMode() && !r.IsWideMode() && p.GetCodePage() == GetCodePage() &&
      r.GetCodePage() == GetCodePage())
    return ReplaceNarrow(p.GetNarrow(), r.GetNarrow());
  return ReplaceWide(p.GetWide(), r.GetWide());
}

OString& OString::TrimLeft(const OString& set) {
  if (set.IsEmpty() || IsEmpty()) return *this;
  const OString chars(set);
  if (!IsWideMode()) {
    const char* narrow = GetNarrow();
    const char* c = chars.GetNarrow();
    size_t n = 0;
    while (narrow[n] && std::strchr(c, narrow[n])) ++n;
    if (n) Delete(0, ClampLength(n));
  } else {
    const WCHAR* wide = GetWide();
    const WCHAR* c = chars.GetWide();
    size_t n = 0;
    for (; wide[n]; ++n) {
      const WCHAR* k = c;
      while (*k && *k != wide[n]) ++k;
      if (*k == 0) break;
    }
    if (n) Delete(0, ClampLength(n));
  }
  return *this;
}

OString& OString::TrimRight(const OString& set) {
  if (set.IsEmpty() || IsEmpty()) return *this;
  const OString chars(set);
  if (!IsWideMode()) {
    const char* narrow = GetNarrow();
    const char* c = chars.GetNarrow();
    size_t length = std::strlen(narrow), end = length;
    while (end > 0 && std::strchr(c, narrow[end - 1])) --end;
    if (end < length) Delete(ClampLength(end), ClampLength(length - end));
  } else {
    const WCHAR* wide = GetWide();
    const WCHAR* c = chars.GetWide();
    size_t length = WideLength(wide), end = length;
    while (end > 0) {
      const WCHAR* k = c;
      while (*k && *k != wide[end - 1]) ++k;
      if (*k == 0) break;
      --end;
    }
    if (end < length) Delete(ClampLength(end), ClampLength(length - end));
  }
  return *this;
}

OString& OString::TrimRight() { return TrimRight(OString(" \t\r\n")); }

void OString::MapCase(DWORD flags) {
  if (IsEmpty()) return;
  const WCHAR* source = GetWide();
  const int needed = LCMapStringW(LOCALE_USER_DEFAULT, flags, source, -1, nullptr, 0);
  if (needed <= 0) return;
  std::basic_string<WCHAR> mapped(static_cast<size_t>(needed), 0);
  const int written = LCMapStringW(LOCALE_USER_DEFAULT, flags, source, -1, mapped.data(), needed);
  if (written <= 0) return;
  mapped.resize(static_cast<size_t>(written - 1));
  *this = mapped.c_str();
}

void OString::MakeUpper() { MapCase(LCMAP_UPPERCASE); }

void OString::MakeLower() { MapCase(LCMAP_LOWERCASE); }

void OString::PadLeftZeros(int width) {
  const int length = GetLength();
  if (length >= width) return;
  const int missing = width - length;
  if (IsWideMode()) {
    const std::basic_string<WCHAR> zeros(static_cast<size_t>(missing), WCHAR('0'));
    Insert(0, zeros.data(), missing);
  } else {
    const std::string zeros(static_cast<size_t>(missing), '0');
    Insert(0, zeros.data(), missing);
  }
}

// ---- Substrings -----------------------------------------------------------------------------

OString OString::Mid(int start, int count) const {
  OString result;
  if (GetCodePage() != 0) result.SetCodePage(GetCodePage());
  if (start < 0) start = 0;
  if (count < 0) count = 0;
  const int length = GetLength();
  if (start >= length) return result;
  if (count > length - start) count = length - start;
  if (start == 0 && count == length) return *this;
  if (count == 0) return result;
  if (IsWideMode())
    result.Assign(GetWide() + start, static_cast<size_t>(count));
  else
    result.Assign(GetNarrow() + start, static_cast<size_t>(count));
  return result;
}

OString OString::Mid(int start) const {
  if (start < 0) start = 0;
  return Mid(start, GetLength() - start);
}

OString OString::Left(int n) const { return Mid(0, n); }

OString OString::Right(int n) const {
  if (n < 0) n = 0;
  const int length = GetLength();
  if (n > length) n = length;
  return Mid(length - n, n);
}

// ---- Formatting and hexadecimal text --------------------------------------------------------

void OString::Format(const char* format, ...) {
  // The arguments may point into this string's text: it is kept alive until the output is written.
  OStringData* old = DetachForRewrite();
  char* buffer = GetBuffer(4096);
  va_list args;
  va_start(args, format);
  wvsprintfA(buffer, format ? format : "", args);
  va_end(args);
  ReleaseBody(old);
}

void OString::Format(const WCHAR* format, ...) {
  OStringData* old = DetachForRewrite();
  WCHAR* buffer = GetWideBuffer(4096);
  va_list args;
  va_start(args, format);
  wvsprintfW(buffer, format ? format : kEmptyWide, args);
  va_end(args);
  ReleaseBody(old);
}

OString& OString::SetHex(const void* bytes, int count) {
  static const char kDigits[] = "0123456789ABCDEF";
  const size_t n = count < 0 ? 0u - static_cast<size_t>(static_cast<INT64>(count)) : static_cast<size_t>(count);
  std::string source;
  if (bytes && n) source.assign(static_cast<const char*>(bytes), n);
  MakeUnique();
  m_data->Reserve(2 * n, false);
  m_data->EnsureNarrowBuffer();
  char* out = m_data->m_narrow.load(std::memory_order_relaxed);
  for (size_t i = 0; i < source.size(); ++i) {
    const unsigned char b = static_cast<unsigned char>(count < 0 ? source[n - 1 - i] : source[i]);
    out[2 * i] = kDigits[b >> 4];
    out[2 * i + 1] = kDigits[b & 0x0F];
  }
  out[2 * source.size()] = 0;
  m_data->m_narrowLength = 2 * source.size();
  return *this;
}

OString OString::Hex32(DWORD value) {
  BYTE bytes[4];
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<BYTE>(value >> (8 * i));
  OString result;
  result.SetHex(bytes, -4);
  return result;
}

OString OString::Hex64(UINT64 value) {
  BYTE bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<BYTE>(value >> (8 * i));
  OString result;
  result.SetHex(bytes, -8);
  return result;
}

char* StringCopy(char* destination, const char* source) {
  return static_cast<char*>(std::memcpy(destination, source, std::strlen(source) + 1));
}
