// Linux stand-in, internal: what the stand-in's areas share with each other and nothing else sees.
//
// Only platform/posix/*.cpp include this header; platform/win32.h never does, so no system file
// can come to depend on it, and the tests reach the stand-in only through platform/testing.h.
// The handle table and the wait engine, which every kind of kernel object builds on, have a header
// of their own (handles.h); an area whose files share more than the other areas see keeps that in
// a header of its own as well (kernel_internal.h, registry_internal.h).
#pragma once

#include "platform/posix/testing/sysinfo.h"
#include "platform/posix/types.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace tarvole_posix {

// ---- text: the UTF-8 codec (utf8.cpp) ---------------------------------------------------------

// What the codec does with text that has no well-formed form in the other encoding.
enum class Utf8Errors {
  // Code page 65001 without flags: each ill-formed part of the bytes (the longest start of a valid
  // sequence, or one byte) and each unpaired surrogate becomes U+FFFD.
  kReplace,
  // MB_ERR_INVALID_CHARS and WC_ERR_INVALID_CHARS: the conversion fails instead.
  kFail,
  // Names and texts crossing to Linux: an unpaired surrogate has its own three-byte form both ways,
  // so that every UTF-16 name survives the trip; other ill-formed bytes become U+FFFD.
  kKeepSurrogates,
};
// Appends the conversion to *out; false (kFail only) at the first ill-formed part.
bool DecodeUtf8(const char* text, size_t length, Utf8Errors errors, std::u16string* out);
bool EncodeUtf8(const char16_t* text, size_t length, Utf8Errors errors, std::string* out);
// One code point as one unit or a surrogate pair.
void AppendCodePoint(std::u16string* out, char32_t codePoint);
// The conversions of names and texts crossing to Linux (kKeepSurrogates).
std::string Utf16ToUtf8(const char16_t* text, size_t length);
std::string Utf16ToUtf8(const char16_t* text);
std::u16string Utf8ToUtf16(const std::string& text);

// ---- text: case (casemap.cpp) -----------------------------------------------------------------

// The unit in upper and in lower case by the stand-in's one case table (text_case.inc): the Unicode
// simple case mappings of the Basic Multilingual Plane that map back, as LCMapStringW, CharUpperW and
// CharLowerW apply them. A unit without a mapping answers itself.
char16_t UpperCaseUnit(char16_t unit);
char16_t LowerCaseUnit(char16_t unit);

// ---- files (files.cpp) -----------------------------------------------------------------------

// The Linux path of a Win32 path (the rules are in files.h). False with the Win32 error when there
// is none.
bool MapPath(LPCWSTR path, std::string* native, DWORD* error);
// The drive-letter form of a Linux path: under the drive root as that drive, else on Z:.
std::u16string WindowsPath(const std::string& native);
// The Win32 error for an errno of a call on `native` (ENOENT tells a missing file from a missing
// folder by looking at the folder).
DWORD ErrorFromErrno(int error, const std::string& native);

// ---- security (security.cpp) -----------------------------------------------------------------

// The SDDL text a descriptor of ConvertStringSecurityDescriptorToSecurityDescriptorW was made from;
// false for anything that is not such a descriptor.
bool ReadSecurityDescriptorSddl(PSECURITY_DESCRIPTOR descriptor, std::u16string* sddl);

// ---- modules (modules.cpp) -------------------------------------------------------------------

// Adds a function to one of the stand-in's own modules, for GetProcAddress to find.
void AddBuiltinProc(const char* moduleName, const char* procName, FARPROC proc);

// ---- the machine as the test controls of testing/sysinfo.h set it (sysinfo_controls.cpp) -------

// Read by sysinfo.cpp, time.cpp and minidump.cpp.
struct SystemState {
  std::mutex lock;  // guards every member but dumpCount
  tarvole_testing::VersionInfo version;
  DWORD versionFailure = 0;
  bool clockFrozen = false;
  ULONGLONG frozenTime = 0;  // FILETIME units
  LONGLONG clockOffset = 0;  // milliseconds
  bool biasSet = false;
  LONG bias = 0;  // minutes, local = UTC - bias
  std::u16string computerName;
  std::vector<tarvole_testing::MessageBoxRecord> messageBoxes;
  std::u16string commonAppData = u"C:\\ProgramData";
  HRESULT shellFailure = S_OK;
  DWORD dumpFailure = 0;
  std::atomic<size_t> dumpCount{0};
};
SystemState& System();

// ---- buffers ---------------------------------------------------------------------------------

// Copies the text and its terminator to a caller's buffer that has room for both.
inline void CopyWithTerminator(const std::u16string& text, LPWSTR buffer) {
  memcpy(buffer, text.c_str(), (text.size() + 1) * sizeof(char16_t));
}

}  // namespace tarvole_posix
