// Linux stand-in: the one UTF-8 codec of the stand-in, for code page 65001 and for every text that
// crosses to Linux (paths, environment, event-log lines, registry dumps).
#include "platform/posix/internal.h"
#include "platform/posix/text_internal.h"

namespace tarvole_posix {

void AppendCodePoint(std::u16string* out, char32_t cp) {
  StringSink<char16_t> sink{out};
  PutCodePoint(sink, cp);
}

bool DecodeUtf8(const char* text, size_t length, Utf8Errors errors, std::u16string* out) {
  StringSink<char16_t> sink{out};
  return DecodeUtf8Into(text, length, errors, sink);
}

bool EncodeUtf8(const char16_t* text, size_t length, Utf8Errors errors, std::string* out) {
  StringSink<char> sink{out};
  return EncodeUtf8Into(text, length, errors, sink);
}

std::string Utf16ToUtf8(const char16_t* text, size_t length) {
  std::string out;
  out.reserve(length);
  EncodeUtf8(text, length, Utf8Errors::kKeepSurrogates, &out);
  return out;
}

std::string Utf16ToUtf8(const char16_t* text) {
  if (!text) return std::string();
  size_t n = 0;
  while (text[n]) ++n;
  return Utf16ToUtf8(text, n);
}

std::u16string Utf8ToUtf16(const std::string& text) {
  std::u16string out;
  DecodeUtf8(text.data(), text.size(), Utf8Errors::kKeepSurrogates, &out);
  return out;
}

}  // namespace tarvole_posix
