// Linux stand-in: the wsprintf dialect of Windows (wvsprintfA/W, wsprintfA/W).
#include "platform/posix/base.h"
#include "platform/posix/text.h"

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <string>

namespace {

constexpr size_t kFormatLimit = 1024;  // characters, the terminator included

template <typename Char>
class Output {
 public:
  explicit Output(Char* out) : out_(out) {}
  bool Put(Char c) {
    if (count_ >= kFormatLimit - 1) return false;
    out_[count_++] = c;
    return true;
  }
  int Finish() {
    out_[count_] = 0;
    return static_cast<int>(count_);
  }

 private:
  Char* out_;
  size_t count_ = 0;
};

// Narrow text of the other kind of string: a wide argument in the A form is written in the ANSI page.
std::string WideToAnsi(const char16_t* s, int maxChars) {
  size_t n = 0;
  while ((maxChars < 0 || n < static_cast<size_t>(maxChars)) && s[n] != 0) ++n;
  if (n == 0) return {};
  std::string out;
  int bytes = WideCharToMultiByte(CP_ACP, 0, s, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return out;
  out.resize(static_cast<size_t>(bytes));
  WideCharToMultiByte(CP_ACP, 0, s, static_cast<int>(n), &out[0], bytes, nullptr, nullptr);
  return out;
}

std::u16string AnsiToWideN(const char* s, int maxBytes) {
  size_t n = 0;
  while ((maxBytes < 0 || n < static_cast<size_t>(maxBytes)) && s[n] != 0) ++n;
  if (n == 0) return {};
  std::u16string out;
  int units = MultiByteToWideChar(CP_ACP, 0, s, static_cast<int>(n), nullptr, 0);
  if (units <= 0) return out;
  out.resize(static_cast<size_t>(units));
  MultiByteToWideChar(CP_ACP, 0, s, static_cast<int>(n), &out[0], units);
  return out;
}

template <typename Char>
int Format(Char* out, const Char* fmt, va_list args) {
  constexpr bool kWide = sizeof(Char) == 2;
  Output<Char> o(out);
  if (fmt == nullptr) return o.Finish();
  auto finish = [&] { return o.Finish(); };
  while (*fmt) {
    if (*fmt != '%') {
      if (!o.Put(*fmt++)) return finish();
      continue;
    }
    ++fmt;
    bool left = false, prefix = false, zero = false;
    // The flags come in this order only: '-', '#', '0'.
    if (*fmt == '-') {
      left = true;
      ++fmt;
    }
    if (*fmt == '#') {
      prefix = true;
      ++fmt;
    }
    if (*fmt == '0') {
      zero = true;
      ++fmt;
    }
    unsigned width = 0;
    while (*fmt >= '0' && *fmt <= '9') width = std::min(width * 10 + static_cast<unsigned>(*fmt++ - '0'), 4096u);
    int precision = -1;
    if (*fmt == '.') {
      ++fmt;
      precision = 0;
      while (*fmt >= '0' && *fmt <= '9') precision = std::min(precision * 10 + (*fmt++ - '0'), 4096);
    }
    enum { kNone, kShort, kLong, kWord64, kPtr } size = kNone;
    if (*fmt == 'h') {
      size = kShort;
      ++fmt;
    } else if (*fmt == 'l' || *fmt == 'w') {
      size = kLong;
      ++fmt;
    } else if (*fmt == 'I' && fmt[1] == '6' && fmt[2] == '4') {
      size = kWord64;
      fmt += 3;
    } else if (*fmt == 'I' && (fmt[1] == 'x' || fmt[1] == 'X' || fmt[1] == 'd' || fmt[1] == 'i' || fmt[1] == 'u')) {
      size = kPtr;
      ++fmt;
    }
    Char type = *fmt;
    if (type == 0) break;
    ++fmt;

    std::basic_string<Char> body;  // the text of the value, before padding
    std::basic_string<Char> lead;  // sign or "0x", kept in front of zero padding
    bool numeric = false;
    switch (type) {
      case 'c':
      case 'C': {
        // 'c' is this form's own character type, 'C' the other; h and l choose narrow and wide.
        bool wideArg = size == kShort ? false : size == kLong ? true : ((type == 'c') == kWide);
        int value = va_arg(args, int);
        if (wideArg) {
          char16_t u = static_cast<char16_t>(value);
          if (u == 0) break;
          if constexpr (kWide) {
            body.push_back(u);
          } else {
            char16_t one[2] = {u, 0};
            for (char ch : WideToAnsi(one, 1)) body.push_back(ch);
          }
        } else {
          char ch = static_cast<char>(value);
          if (ch == 0) break;
          if constexpr (kWide) {
            char one[2] = {ch, 0};
            for (char16_t u : AnsiToWideN(one, 1)) body.push_back(u);
          } else {
            body.push_back(ch);
          }
        }
        break;
      }
      case 's':
      case 'S': {
        bool wideArg = size == kShort ? false : size == kLong ? true : ((type == 's') == kWide);
        const void* p = va_arg(args, const void*);
        if (p == nullptr) {
          const char* null = "(null)";
          for (int i = 0; null[i] && (precision < 0 || i < precision); ++i) body.push_back(static_cast<Char>(null[i]));
          break;
        }
        if (wideArg) {
          const char16_t* s = static_cast<const char16_t*>(p);
          if constexpr (kWide) {
            for (int i = 0; (precision < 0 || i < precision) && s[i]; ++i) body.push_back(s[i]);
          } else {
            for (char ch : WideToAnsi(s, precision)) body.push_back(ch);
          }
        } else {
          const char* s = static_cast<const char*>(p);
          if constexpr (kWide) {
            body = AnsiToWideN(s, precision);
          } else {
            for (int i = 0; (precision < 0 || i < precision) && s[i]; ++i) body.push_back(s[i]);
          }
        }
        break;
      }
      case 'd':
      case 'i':
      case 'u':
      case 'x':
      case 'X':
      case 'p': {
        numeric = true;
        unsigned long long magnitude;
        bool negative = false;
        bool is64 = size == kWord64 || size == kPtr || type == 'p';
        if (type == 'd' || type == 'i') {
          long long v = is64 ? va_arg(args, long long) : static_cast<long long>(va_arg(args, int));
          if (size == kShort) v = static_cast<short>(v);
          negative = v < 0;
          magnitude = negative ? 0ull - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
        } else if (type == 'p') {
          magnitude = reinterpret_cast<uintptr_t>(va_arg(args, void*));
        } else {
          magnitude = is64 ? va_arg(args, unsigned long long) : static_cast<unsigned long long>(va_arg(args, unsigned));
          if (size == kShort) magnitude = static_cast<unsigned short>(magnitude);
        }
        const char* digits = (type == 'x') ? "0123456789abcdef" : "0123456789ABCDEF";
        unsigned base = (type == 'x' || type == 'X' || type == 'p') ? 16 : 10;
        char buf[32];
        int n = 0;
        do {
          buf[n++] = digits[magnitude % base];
          magnitude /= base;
        } while (magnitude != 0);
        // The precision counts the minus sign too.
        int minDigits = type == 'p' ? 16 : (precision <= 0 ? 1 : precision - (negative ? 1 : 0));
        for (int i = n; i < minDigits; ++i) body.push_back('0');
        while (n > 0) body.push_back(static_cast<Char>(buf[--n]));
        if (negative) lead.push_back('-');
        if (prefix && (type == 'x' || type == 'X')) {
          lead.push_back('0');
          lead.push_back(type == 'x' ? 'x' : 'X');
        }
        break;
      }
      default:
        // Not a type: the character itself is written, and no argument is taken.
        body.push_back(type);
        width = 0;
        break;
    }
    // The width counts the sign but not the hexadecimal prefix.
    size_t length = body.size() + (lead.size() == 1 ? 1 : 0);
    size_t padCount = width > length ? width - length : 0;
    if (numeric && zero && !left) {
      for (Char c : lead)
        if (!o.Put(c)) return finish();
      for (size_t i = 0; i < padCount; ++i)
        if (!o.Put('0')) return finish();
      for (Char c : body)
        if (!o.Put(c)) return finish();
      continue;
    }
    if (!left) {
      for (size_t i = 0; i < padCount; ++i)
        if (!o.Put(' ')) return finish();
    }
    for (Char c : lead)
      if (!o.Put(c)) return finish();
    for (Char c : body)
      if (!o.Put(c)) return finish();
    if (left) {
      for (size_t i = 0; i < padCount; ++i)
        if (!o.Put(' ')) return finish();
    }
  }
  return finish();
}

}  // namespace

int WINAPI wvsprintfA(LPSTR lpOut, LPCSTR lpFmt, va_list arglist) {
  if (lpOut == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  return Format<char>(lpOut, lpFmt, arglist);
}

int WINAPI wvsprintfW(LPWSTR lpOut, LPCWSTR lpFmt, va_list arglist) {
  if (lpOut == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  return Format<char16_t>(lpOut, lpFmt, arglist);
}

int __cdecl wsprintfA(LPSTR lpOut, LPCSTR lpFmt, ...) {
  va_list args;
  va_start(args, lpFmt);
  int n = wvsprintfA(lpOut, lpFmt, args);
  va_end(args);
  return n;
}

int __cdecl wsprintfW(LPWSTR lpOut, LPCWSTR lpFmt, ...) {
  va_list args;
  va_start(args, lpFmt);
  int n = wvsprintfW(lpOut, lpFmt, args);
  va_end(args);
  return n;
}
