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

// One conversion of the format: "%[-][#][0][width][.precision][size]type". The flags come in this
// order only.
template <typename Char>
struct Conversion {
  bool left = false;    // '-'
  bool prefix = false;  // '#': "0x" before hexadecimal numbers
  bool zero = false;    // '0': pad numbers with zeros
  unsigned width = 0;
  int precision = -1;
  enum { kNone, kShort, kLong, kWord64, kPtr } size = kNone;
  Char type = 0;
};

// The conversion's text: the body and, kept in front of zero padding, its sign or "0x".
template <typename Char>
struct Field {
  std::basic_string<Char> body;
  std::basic_string<Char> lead;
  bool numeric = false;
  unsigned width = 0;
};

template <typename Char>
unsigned ReadNumber(const Char** fmt, unsigned limit) {
  unsigned value = 0;
  while (**fmt >= '0' && **fmt <= '9') value = std::min(value * 10 + static_cast<unsigned>(*(*fmt)++ - '0'), limit);
  return value;
}

// Reads the conversion after its '%'; the text after it, or null when the format ends first.
template <typename Char>
const Char* ParseConversion(const Char* fmt, Conversion<Char>* conv) {
  if (*fmt == '-') {
    conv->left = true;
    ++fmt;
  }
  if (*fmt == '#') {
    conv->prefix = true;
    ++fmt;
  }
  if (*fmt == '0') {
    conv->zero = true;
    ++fmt;
  }
  conv->width = ReadNumber(&fmt, 4096u);
  if (*fmt == '.') {
    ++fmt;
    conv->precision = static_cast<int>(ReadNumber(&fmt, 4096u));
  }
  if (*fmt == 'h') {
    conv->size = Conversion<Char>::kShort;
    ++fmt;
  } else if (*fmt == 'l' || *fmt == 'w') {
    conv->size = Conversion<Char>::kLong;
    ++fmt;
  } else if (*fmt == 'I' && fmt[1] == '6' && fmt[2] == '4') {
    conv->size = Conversion<Char>::kWord64;
    fmt += 3;
  } else if (*fmt == 'I' && (fmt[1] == 'x' || fmt[1] == 'X' || fmt[1] == 'd' || fmt[1] == 'i' || fmt[1] == 'u')) {
    conv->size = Conversion<Char>::kPtr;
    ++fmt;
  }
  conv->type = *fmt;
  return conv->type == 0 ? nullptr : fmt + 1;
}

// Whether a 'c' or 's' argument is wide: 'c' and 's' are this form's own character type, 'C' and
// 'S' the other; h and l choose narrow and wide.
template <typename Char>
bool WideArgument(const Conversion<Char>& conv, Char ownType) {
  constexpr bool kWide = sizeof(Char) == 2;
  if (conv.size == Conversion<Char>::kShort) return false;
  if (conv.size == Conversion<Char>::kLong) return true;
  return (conv.type == ownType) == kWide;
}

// Appends narrow or wide text to the body, through the ANSI page when the kinds differ; at most
// `limit` characters of the argument (all for a negative limit).
template <typename Char>
void AppendNarrow(std::basic_string<Char>* body, const char* s, int limit) {
  if constexpr (sizeof(Char) == 2) {
    *body += AnsiToWideN(s, limit);
  } else {
    for (int i = 0; (limit < 0 || i < limit) && s[i]; ++i) body->push_back(s[i]);
  }
}

template <typename Char>
void AppendWide(std::basic_string<Char>* body, const char16_t* s, int limit) {
  if constexpr (sizeof(Char) == 2) {
    for (int i = 0; (limit < 0 || i < limit) && s[i]; ++i) body->push_back(s[i]);
  } else {
    for (char ch : WideToAnsi(s, limit)) body->push_back(ch);
  }
}

// 'c' and 'C': one character; a zero character writes nothing (but is still padded).
template <typename Char>
void FormatCharacter(const Conversion<Char>& conv, va_list* args, Field<Char>* field) {
  const int value = va_arg(*args, int);
  if (WideArgument(conv, static_cast<Char>('c'))) {
    const char16_t one[2] = {static_cast<char16_t>(value), 0};
    if (one[0] != 0) AppendWide(&field->body, one, 1);
  } else {
    const char one[2] = {static_cast<char>(value), 0};
    if (one[0] != 0) AppendNarrow(&field->body, one, 1);
  }
}

// 's' and 'S': a string, at most `precision` characters of it; a null pointer is "(null)".
template <typename Char>
void FormatString(const Conversion<Char>& conv, va_list* args, Field<Char>* field) {
  const void* p = va_arg(*args, const void*);
  if (p == nullptr) {
    const char* null = "(null)";
    for (int i = 0; null[i] && (conv.precision < 0 || i < conv.precision); ++i) field->body.push_back(null[i]);
  } else if (WideArgument(conv, static_cast<Char>('s'))) {
    AppendWide(&field->body, static_cast<const char16_t*>(p), conv.precision);
  } else {
    AppendNarrow(&field->body, static_cast<const char*>(p), conv.precision);
  }
}

// 'd', 'i', 'u', 'x', 'X' and 'p': the number's magnitude and sign, taken at the argument's size.
template <typename Char>
unsigned long long NumberArgument(const Conversion<Char>& conv, va_list* args, bool* negative) {
  const bool is64 = conv.size == Conversion<Char>::kWord64 || conv.size == Conversion<Char>::kPtr || conv.type == 'p';
  *negative = false;
  if (conv.type == 'p') return reinterpret_cast<uintptr_t>(va_arg(*args, void*));
  if (conv.type == 'd' || conv.type == 'i') {
    long long v = is64 ? va_arg(*args, long long) : static_cast<long long>(va_arg(*args, int));
    if (conv.size == Conversion<Char>::kShort) v = static_cast<short>(v);
    *negative = v < 0;
    return *negative ? 0ull - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
  }
  unsigned long long magnitude =
      is64 ? va_arg(*args, unsigned long long) : static_cast<unsigned long long>(va_arg(*args, unsigned));
  if (conv.size == Conversion<Char>::kShort) magnitude = static_cast<unsigned short>(magnitude);
  return magnitude;
}

template <typename Char>
void FormatNumber(const Conversion<Char>& conv, va_list* args, Field<Char>* field) {
  field->numeric = true;
  bool negative = false;
  unsigned long long magnitude = NumberArgument(conv, args, &negative);
  const Char type = conv.type;
  const char* digits = type == 'x' ? "0123456789abcdef" : "0123456789ABCDEF";
  const unsigned base = (type == 'x' || type == 'X' || type == 'p') ? 16 : 10;
  char buf[32];
  int n = 0;
  do {
    buf[n++] = digits[magnitude % base];
    magnitude /= base;
  } while (magnitude != 0);
  // The precision counts the minus sign too.
  const int minDigits = type == 'p' ? 16 : (conv.precision <= 0 ? 1 : conv.precision - (negative ? 1 : 0));
  for (int i = n; i < minDigits; ++i) field->body.push_back('0');
  while (n > 0) field->body.push_back(static_cast<Char>(buf[--n]));
  if (negative) field->lead.push_back('-');
  if (conv.prefix && (type == 'x' || type == 'X')) {
    field->lead.push_back('0');
    field->lead.push_back(type == 'x' ? 'x' : 'X');
  }
}

// The field of one conversion, taking its argument (if any) from `args`.
template <typename Char>
Field<Char> Convert(const Conversion<Char>& conv, va_list* args) {
  Field<Char> field;
  field.width = conv.width;
  switch (conv.type) {
    case 'c':
    case 'C':
      FormatCharacter(conv, args, &field);
      break;
    case 's':
    case 'S':
      FormatString(conv, args, &field);
      break;
    case 'd':
    case 'i':
    case 'u':
    case 'x':
    case 'X':
    case 'p':
      FormatNumber(conv, args, &field);
      break;
    default:
      // Not a type: the character itself is written, unpadded, and no argument is taken.
      field.body.push_back(conv.type);
      field.width = 0;
      break;
  }
  return field;
}

template <typename Char>
bool PutAll(Output<Char>& out, const std::basic_string<Char>& text) {
  for (Char c : text) {
    if (!out.Put(c)) return false;
  }
  return true;
}

template <typename Char>
bool PutPadding(Output<Char>& out, Char pad, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (!out.Put(pad)) return false;
  }
  return true;
}

// Writes the field padded to its width; false once the output is full.
template <typename Char>
bool PutField(Output<Char>& out, const Conversion<Char>& conv, const Field<Char>& field) {
  // The width counts the sign but not the hexadecimal prefix.
  const size_t length = field.body.size() + (field.lead.size() == 1 ? 1 : 0);
  const size_t pad = field.width > length ? field.width - length : 0;
  if (field.numeric && conv.zero && !conv.left) {
    return PutAll(out, field.lead) && PutPadding(out, static_cast<Char>('0'), pad) && PutAll(out, field.body);
  }
  if (!conv.left && !PutPadding(out, static_cast<Char>(' '), pad)) return false;
  if (!PutAll(out, field.lead) || !PutAll(out, field.body)) return false;
  return !conv.left || PutPadding(out, static_cast<Char>(' '), pad);
}

template <typename Char>
int Format(Char* out, const Char* fmt, va_list arglist) {
  Output<Char> o(out);
  if (fmt == nullptr) return o.Finish();
  va_list args;
  va_copy(args, arglist);
  while (*fmt) {
    if (*fmt != '%') {
      if (!o.Put(*fmt++)) break;
      continue;
    }
    Conversion<Char> conv;
    fmt = ParseConversion(fmt + 1, &conv);
    if (fmt == nullptr || !PutField(o, conv, Convert(conv, &args))) break;
  }
  va_end(args);
  return o.Finish();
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
