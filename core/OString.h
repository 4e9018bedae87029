// OString: the text type of the system. One pointer to a shared, reference-counted body that keeps
// the text as 8-bit text in a code page (the narrow form) and/or as UTF-16 (the wide form); each
// form is produced from the other when first asked for and then kept. Copies share the body, a
// change first makes it private.
#pragma once

#include <atomic>
#include <cstddef>

#include "platform/win32.h"

// Code page handled by the system's own UTF-8 codec rather than by the Windows functions.
#define OSTRING_CP_UTF8 1208u

class OString;

class OStringData {
 public:
  OStringData();
  ~OStringData();
  OStringData(const OStringData&) = delete;
  OStringData& operator=(const OStringData&) = delete;

  // Makes room for n characters: capacity grows to the next multiple of 32 above n when needed.
  // With keep set the forms that hold text survive; with it clear both forms end empty.
  void Reserve(UINT64 n, bool keep);
  void EnsureNarrowBuffer();
  void EnsureWideBuffer();
  // Fill one form from the other. Both are safe while other threads read the same body.
  void SyncWide();
  void SyncNarrow();
  // Only on a body no other string shares.
  void SetCodePage(UINT codePage);

  UINT32 GetRefCount() const { return m_refs.load(std::memory_order_acquire); }
  UINT64 GetCapacity() const { return m_capacity.load(std::memory_order_relaxed); }
  UINT GetCodePage() const { return m_codePage; }
  bool NarrowHoldsText() const;
  bool WideHoldsText() const;
  bool HasNarrowBuffer() const { return m_narrow.load(std::memory_order_acquire) != nullptr; }
  bool HasWideBuffer() const { return m_wide.load(std::memory_order_acquire) != nullptr; }

 private:
  friend class OString;

  void EmptyForms();
  void EmptyNarrow();
  size_t NarrowLengthNow() const;
  void RaiseCapacity(UINT64 length);
  void FreeRetired();
  template <typename T>
  void Publish(std::atomic<T*>& slot, T* seen, T* fresh);

  std::atomic<UINT32> m_refs;
  std::atomic<char*> m_narrow;
  std::atomic<WCHAR*> m_wide;
  std::atomic<UINT64> m_capacity;
  UINT m_codePage;
  // Buffers replaced by a fill while other threads may still look at them; freed once the
  // body is private again, or with the body.
  std::atomic<void*> m_retired;
  // The length of the narrow form as last written through OString; 0 when the form holds no text
  // or its length is not known (a fill, or a caller writing through GetBuffer).
  size_t m_narrowLength;
};

class OString {
 public:
  OString() : m_data(nullptr) {}
  OString(const char* text);
  OString(const WCHAR* text);
  explicit OString(char ch);
  OString(const OString& other);
  OString(OString&& other) noexcept : m_data(other.m_data) { other.m_data = nullptr; }
  ~OString() { Release(); }

  OString& operator=(const OString& other);
  OString& operator=(OString&& other) noexcept;
  OString& operator=(const char* text);
  OString& operator=(const WCHAR* text);

  void Release();
  void MakeUnique();

  void Assign(const char* bytes, size_t n);
  void Assign(const WCHAR* units, size_t n);
  char* GetBuffer(int n);
  WCHAR* GetWideBuffer(int n);
  void SetCodePage(UINT codePage);
  UINT GetCodePage() const { return m_data ? m_data->m_codePage : 0; }
  // The body, for callers that look at sharing, capacity or code page; null for a null string.
  const OStringData* GetData() const { return m_data; }

  int GetLength() const;
  bool IsEmpty() const;
  bool IsWideMode() const;
  const char* GetNarrow() const;
  const WCHAR* GetWide() const;
  void EnsureNarrow() const;

  OString& operator+=(const OString& other);
  OString& operator+=(const char* text);
  OString& operator+=(const WCHAR* text);
  OString& operator+=(char ch);
  OString& operator+=(WCHAR ch);
  OString& AppendCrLf();
  // Append the text of a number (that of UIntToString, IntToString, UInt64ToString or Hex32) as
  // a C string would be appended, without a string in between.
  OString& AppendUInt(DWORD value);
  OString& AppendInt(INT32 value);
  OString& AppendUInt64(UINT64 value);
  OString& AppendHex32(DWORD value);

  int Compare(const OString& other) const;
  int CompareNoCase(const OString& other) const;
  int Find(char ch, int start = 0) const;
  int Find(const char* needle, int start = 0) const;
  int ReverseFind(char ch) const;
  int ReverseFindOneOf(const OString& set) const;
  static bool WildcardMatch(const WCHAR* pattern, const WCHAR* text);
  // The pattern as if a "*" stood before it: true when it matches some tail of the text.
  static bool WildcardMatchStar(const WCHAR* pattern, const WCHAR* text);

  int Insert(int position, const char* bytes, int count);
  int Insert(int position, const WCHAR* units, int count);
  int Insert(int position, const OString& other);
  int Delete(int start, int count);
  int Replace(const OString& pattern, const OString& replacement);
  int Replace(const WCHAR* pattern, const WCHAR* replacement);
  int Replace(const char* pattern, const char* replacement);
  OString& TrimLeft(const OString& set);
  OString& TrimRight(const OString& set);
  OString& TrimRight();
  void MakeUpper();
  void MakeLower();
  void PadLeftZeros(int width);

  OString Mid(int start, int count) const;
  OString Mid(int start) const;
  OString Left(int n) const;
  OString Right(int n) const;

  void Format(const char* format, ...);
  void Format(const WCHAR* format, ...);
  OString& SetHex(const void* bytes, int count);
  static OString Hex32(DWORD value);
  static OString Hex64(UINT64 value);

 private:
  bool BothNarrow(const OString& other) const;
  void AppendNarrow(const char* tail, size_t tailLength);
  bool AppendNarrowFast(const char* tail, size_t tailLength);
  bool AppendToNarrowForm(const char* tail, size_t tailLength);
  OString& AppendDigits(const char* digits, size_t length);
  void AppendWide(const WCHAR* tail, size_t tailLength);
  bool Aliases(const void* p) const;
  void MapCase(DWORD flags);
  int ReplaceNarrow(const char* pattern, const char* replacement);
  int ReplaceWide(const WCHAR* pattern, const WCHAR* replacement);
  OStringData* DetachForRewrite();
  static void ReleaseBody(OStringData* data);

  OStringData* m_data;
};

OString operator+(const OString& left, const OString& right);
OString operator+(const OString& left, const char* right);
OString operator+(const char* left, const OString& right);

// Wide substring search with the rules of OString::Find(const char*, int); a null text is empty.
int FindWideSubstring(const WCHAR* text, const WCHAR* needle, int start);

// Copies a zero-terminated byte string with its terminator; returns the destination.
char* StringCopy(char* destination, const char* source);
