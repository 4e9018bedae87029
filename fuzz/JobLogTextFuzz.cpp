// Texts of job logs that come from outside: document names made into file names, time formats
// from the settings, CSV values. Input: bytes as UTF-16LE units.
#include <cstddef>
#include <cstdint>
#include <string>

#include "printer/Log.h"
#include "printer/LogFormatter.h"

namespace {

typedef std::basic_string<WCHAR> WideText;

WideText Wide(const OString& s) { return s.GetWide() ? WideText(s.GetWide()) : WideText(); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  WideText units;
  for (size_t i = 0; i + 1 < size; i += 2) units += WCHAR(data[i] | (data[i + 1] << 8));
  units = WideText(units.c_str());
  OString text;
  text.Assign(units.data(), units.size());

  // A safe name names one file: nothing that separates, streams, globs or ends in a dot or blank,
  // never empty, and made safe again it stays as it is.
  const OString safe = MakeSafeFileName(text);
  const WideText name = Wide(safe);
  if (name.empty()) __builtin_trap();
  for (WCHAR c : name)
    if (c < 0x20 || c == '\\' || c == '/' || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' || c == '>' ||
        c == '|')
      __builtin_trap();
  if (name.back() == '.' || name.back() == ' ') __builtin_trap();
  if (Wide(MakeSafeFileName(safe)) != name) __builtin_trap();

  SYSTEMTIME time = {};
  time.wYear = 2024;
  time.wMonth = 2;
  time.wDay = 29;
  time.wDayOfWeek = 4;
  time.wHour = 12;
  if (FormatLogTime(text, time).GetLength() > 127) __builtin_trap();

  const OString quoted = LogFormatterCSV::Quote(text);
  if (quoted.GetLength() < static_cast<int>(units.size())) __builtin_trap();
  return 0;
}
