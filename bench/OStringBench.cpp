// OString against std::string / std::u16string (copies, appends) and glibc iconv (conversions).
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <cstring>
#include <string>

#include "core/OString.h"
#include "core/OTextUtilities.h"

namespace {

// Bytes above 0x7F are written as escapes so that the source file's own encoding does not matter.
// A hex escape swallows every hex digit after it, so a following letter from a to f is escaped
// too, as in \xE9\x65; a plain e there would become part of the number.
const char kLatin[] =
    "Caf\xE9 cr\xE8me br\xFBl\xE9\x65, na\xEFve fa\xE7\x61\x64\x65 \x80 12,50 - "
    "Stra\xDF\x65 M\xFCnchen \xC5ngstr\xF6m \xC6ther \xD8resund";
// Holds UTF-8 sequences of two, three and four bytes (lead bytes C3, E2 and F0) among ASCII. The
// four-byte one becomes a surrogate pair in UTF-16, so that path is measured as well.
const char kUtf8[] =
    "Caf\xC3\xA9 cr\xC3\xA8me br\xC3\xBBl\xC3\xA9\x65, \xE4\xB8\xAD\xE6\x96\x87 \xE2\x82\xAC 12,50 - "
    "\xF0\x9F\x98\x80 Stra\xC3\x9F\x65 M\xC3\xBCnchen \xC3\x85ngstr\xC3\xB6m";

std::string Repeat(const char* text, int times) {
  std::string s;
  for (int i = 0; i < times; ++i) s += text;
  return s;
}

const std::string& LatinText() {
  // Built on the first call and kept until the program ends, so callers may hold the reference and
  // later calls cost no building.
  static const std::string text = Repeat(kLatin, 4);  // ~350 bytes
  return text;
}
const std::string& Utf8Text() {
  static const std::string text = Repeat(kUtf8, 4);
  return text;
}

// The code page is set while the string is still empty, before the bytes go in. They are passed as
// a C string and would stop at a NUL; the texts used here contain none.
OString Narrow(UINT codePage, const std::string& bytes) {
  OString s;
  s.SetCodePage(codePage);
  s = bytes.c_str();
  return s;
}

std::u16string IconvToUtf16(iconv_t cd, const std::string& in) {
  // One unit for each input byte is enough for the pages used here: a single or double byte gives
  // one unit, and four UTF-8 bytes give two.
  std::u16string out(in.size() + 1, u'\0');
  char* src = const_cast<char*>(in.data());
  size_t srcLeft = in.size();
  char* dst = reinterpret_cast<char*>(out.data());
  size_t dstLeft = out.size() * sizeof(char16_t);
  // The call with null buffers puts the descriptor back in its initial state, because callers
  // reuse one descriptor for all rounds.
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  // iconv moves src and dst forward and lowers both counts. Its result is not looked at, so if it
  // stops early the returned string holds just the part converted.
  iconv(cd, &src, &srcLeft, &dst, &dstLeft);
  // dstLeft is the unused space in bytes. Ten ASCII bytes get 11 units, or 22 bytes; 2 are left
  // over, so the size becomes (22 - 2) / 2 = 10 units.
  out.resize((out.size() * sizeof(char16_t) - dstLeft) / sizeof(char16_t));
  return out;
}

std::string IconvFromUtf16(iconv_t cd, const std::u16string& in) {
  // Four bytes for each unit is an upper bound: UTF-8 takes at most three for a single unit and
  // four for a surrogate pair, which is two units.
  std::string out(in.size() * 4 + 1, '\0');
  char* src = reinterpret_cast<char*>(const_cast<char16_t*>(in.data()));
  size_t srcLeft = in.size() * sizeof(char16_t);
  char* dst = out.data();
  size_t dstLeft = out.size();
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  iconv(cd, &src, &srcLeft, &dst, &dstLeft);
  out.resize(out.size() - dstLeft);
  return out;
}

// ---- Copies ----

void BM_Copy_OString(benchmark::State& state) {
  const OString text(LatinText().c_str());
  for (auto _ : state) {
    // The copy is also destroyed within the round, so its release is part of the measured time, as
    // in the two benchmarks below.
    OString copy(text);
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_Copy_OString);

void BM_Copy_StdString(benchmark::State& state) {
  const std::string text = LatinText();
  for (auto _ : state) {
    std::string copy(text);
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_Copy_StdString);

void BM_Copy_StdU16String(benchmark::State& state) {
  // This widens each byte by itself and converts no code page. Only the number of units matters
  // here, so that the copy is as long in characters as the others.
  const std::u16string text(LatinText().begin(), LatinText().end());
  for (auto _ : state) {
    std::u16string copy(text);
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_Copy_StdU16String);

// ---- A long text built from small appends (growth must stay linear) ----

const char kPiece[] = "0123456789 abcdefghij ABCDEFGHI";  // 31 bytes
// The loops below advance by sizeof(kPiece) - 1, the 31 characters without the NUL, so the array
// must stay at 32 for the stated piece length to hold.
static_assert(sizeof(kPiece) == 32);

void BM_AppendBuild_OString(benchmark::State& state) {
  const size_t target = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    OString text;
    // The loop counts what it has appended and can pass the target by less than one piece: 1 << 20
    // takes 33826 appends, or 1048606 bytes, 30 more than the figure reported as processed.
    for (size_t n = 0; n < target; n += sizeof(kPiece) - 1) text += kPiece;
    // Reading the text inside the round means that any work put off until then is timed too.
    benchmark::DoNotOptimize(text.GetNarrow());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
// The two sizes are 16 times apart, so linear growth shows as about 16 times the time, while
// copying the whole text on each append would come near 256 times.
BENCHMARK(BM_AppendBuild_OString)->Arg(1 << 20)->Arg(16 << 20)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_AppendBuild_StdString(benchmark::State& state) {
  const size_t target = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    std::string text;
    for (size_t n = 0; n < target; n += sizeof(kPiece) - 1) text += kPiece;
    benchmark::DoNotOptimize(text.c_str());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_AppendBuild_StdString)->Arg(1 << 20)->Arg(16 << 20)->Unit(benchmark::kMillisecond)->Iterations(1);

// ---- A log line from many small appends ----

void BM_LogLine_OString(benchmark::State& state) {
  // These are made before the loop, so a round times just the building of the line and the number
  // texts.
  const OString port("USB001"), printer("Label Printer 4"), function("PortContext::WritePort");
  for (auto _ : state) {
    OString line;
    line += "Port: ";
    line += port;
    line += ", Printer: ";
    line += printer;
    line += ", ";
    line += function;
    line += ": wrote ";
    line += UIntToString(4096);
    line += " of ";
    line += UIntToString(65536);
    line += " bytes, job ";
    line += IntToString(1234);
    line += ", status 0x";
    line += OString::Hex32(0x20000001);
    for (int i = 0; i < 8; ++i) {
      line += ' ';
      line += IntToString(i);
    }
    line.AppendCrLf();
    benchmark::DoNotOptimize(line.GetNarrow());
  }
}
BENCHMARK(BM_LogLine_OString);

// The same line with the numbers appended as text straight away.
void BM_LogLine_OStringAppendNumber(benchmark::State& state) {
  // The text and numbers must stay the same as in BM_LogLine_OString, or the gap between the two
  // would no longer show the cost of making each number a separate text first.
  const OString port("USB001"), printer("Label Printer 4"), function("PortContext::WritePort");
  for (auto _ : state) {
    OString line;
    line += "Port: ";
    line += port;
    line += ", Printer: ";
    line += printer;
    line += ", ";
    line += function;
    line += ": wrote ";
    line.AppendUInt(4096);
    line += " of ";
    line.AppendUInt(65536);
    line += " bytes, job ";
    line.AppendInt(1234);
    line += ", status 0x";
    line.AppendHex32(0x20000001);
    for (int i = 0; i < 8; ++i) {
      line += ' ';
      line.AppendInt(i);
    }
    line.AppendCrLf();
    benchmark::DoNotOptimize(line.GetNarrow());
  }
}
BENCHMARK(BM_LogLine_OStringAppendNumber);

void BM_LogLine_StdString(benchmark::State& state) {
  const std::string port("USB001"), printer("Label Printer 4"), function("PortContext::WritePort");
  for (auto _ : state) {
    std::string line;
    line += "Port: ";
    line += port;
    line += ", Printer: ";
    line += printer;
    line += ", ";
    line += function;
    line += ": wrote ";
    line += std::to_string(4096u);
    line += " of ";
    line += std::to_string(65536u);
    line += " bytes, job ";
    line += std::to_string(1234);
    line += ", status 0x";
    char hex[9];
    // Takes the highest four bits first: i = 0 shifts by 28 and gives 2, i = 7 shifts by 0 and
    // gives 1, so the result is 20000001. Leading zeros would be kept.
    for (int i = 0; i < 8; ++i) hex[i] = "0123456789ABCDEF"[(0x20000001u >> (28 - 4 * i)) & 0xF];
    hex[8] = 0;
    line += hex;
    for (int i = 0; i < 8; ++i) {
      line += ' ';
      line += std::to_string(i);
    }
    line += "\r\n";
    benchmark::DoNotOptimize(line.c_str());
  }
}
BENCHMARK(BM_LogLine_StdString);

// ---- Conversions (a new string each time, so each conversion really runs) ----

// The four bodies every code page is measured with: the text to wide and back, by OString and by
// iconv under its own name of the page.
void NarrowToWideOString(benchmark::State& state, UINT codePage, const std::string& text) {
  for (auto _ : state) {
    const OString s = Narrow(codePage, text);
    benchmark::DoNotOptimize(s.GetWide());
  }
  state.SetBytesProcessed(state.iterations() * text.size());
}

void NarrowToWideIconv(benchmark::State& state, const char* iconvPage, const std::string& text) {
  // Opened once, outside the timed loop. Naming the byte order in UTF-16LE keeps iconv from
  // writing a byte order mark, which would add a unit to the output.
  iconv_t cd = iconv_open("UTF-16LE", iconvPage);
  for (auto _ : state) {
    // The conversion does not need this copy; it stands against the string that Narrow builds in
    // each round of the OString benchmark.
    const std::string s(text);
    benchmark::DoNotOptimize(IconvToUtf16(cd, s));
  }
  iconv_close(cd);
  state.SetBytesProcessed(state.iterations() * text.size());
}

void WideToNarrowOString(benchmark::State& state, UINT codePage, const std::string& text) {
  const OString source = Narrow(codePage, text);
  // The pointer belongs to source, which must therefore outlive the loop and stay unchanged.
  const WCHAR* wide = source.GetWide();
  for (auto _ : state) {
    OString s;
    s.SetCodePage(codePage);
    // The string receives wide text after its page is set, so GetNarrow has to produce the bytes
    // in that page.
    s = wide;
    benchmark::DoNotOptimize(s.GetNarrow());
  }
  state.SetBytesProcessed(state.iterations() * text.size());
}

void WideToNarrowIconv(benchmark::State& state, const char* iconvPage, const std::string& text) {
  iconv_t to = iconv_open("UTF-16LE", iconvPage);
  // The wide input comes from iconv itself, so this side does not depend on the class it is
  // compared with. A descriptor converts one way only, hence the second one for the timed
  // direction.
  const std::u16string wide = IconvToUtf16(to, text);
  iconv_close(to);
  iconv_t cd = iconv_open(iconvPage, "UTF-16LE");
  for (auto _ : state) {
    const std::u16string s(wide);
    benchmark::DoNotOptimize(IconvFromUtf16(cd, s));
  }
  iconv_close(cd);
  // Throughput is counted in narrow bytes in both directions, though the input here is wide, so
  // that all four bodies report comparable figures.
  state.SetBytesProcessed(state.iterations() * text.size());
}

// Each OString benchmark and its iconv partner must name the same page and use the same text, or
// their rows cannot be compared.
void BM_NarrowToWide1252_OString(benchmark::State& state) { NarrowToWideOString(state, 1252, LatinText()); }
BENCHMARK(BM_NarrowToWide1252_OString);

void BM_NarrowToWide1252_Iconv(benchmark::State& state) { NarrowToWideIconv(state, "CP1252", LatinText()); }
BENCHMARK(BM_NarrowToWide1252_Iconv);

void BM_WideToNarrow1252_OString(benchmark::State& state) { WideToNarrowOString(state, 1252, LatinText()); }
BENCHMARK(BM_WideToNarrow1252_OString);

void BM_WideToNarrow1252_Iconv(benchmark::State& state) { WideToNarrowIconv(state, "CP1252", LatinText()); }
BENCHMARK(BM_WideToNarrow1252_Iconv);

void BM_Utf8ToWide_OString(benchmark::State& state) { NarrowToWideOString(state, OSTRING_CP_UTF8, Utf8Text()); }
BENCHMARK(BM_Utf8ToWide_OString);

void BM_Utf8ToWide_Iconv(benchmark::State& state) { NarrowToWideIconv(state, "UTF-8", Utf8Text()); }
BENCHMARK(BM_Utf8ToWide_Iconv);

void BM_WideToUtf8_OString(benchmark::State& state) { WideToNarrowOString(state, OSTRING_CP_UTF8, Utf8Text()); }
BENCHMARK(BM_WideToUtf8_OString);

void BM_WideToUtf8_Iconv(benchmark::State& state) { WideToNarrowIconv(state, "UTF-8", Utf8Text()); }
BENCHMARK(BM_WideToUtf8_Iconv);

// Windows' UTF-8 (65001) goes through the conversion functions, unlike 1208; its peers are the
// UTF-8 rows of iconv above.
void BM_Utf8ToWide65001_OString(benchmark::State& state) { NarrowToWideOString(state, 65001, Utf8Text()); }
BENCHMARK(BM_Utf8ToWide65001_OString);

void BM_WideToUtf8_65001_OString(benchmark::State& state) { WideToNarrowOString(state, 65001, Utf8Text()); }
BENCHMARK(BM_WideToUtf8_65001_OString);

// A double-byte page (932) both ways, beside iconv's WINDOWS-31J.
const char kShiftJis[] =
    "\x93\xfa\x96\x7b\x8c\xea\x82\xcc\x83\x65\x83\x4c\x83\x58\x83\x67 ABC 123 "
    "\x88\xf3\x8d\xfc\x83\x57\x83\x87\x83\x75 \xb1\xb2\xb3 \x95\xb6\x8e\x9a\x97\xf1 ";

const std::string& ShiftJisText() {
  // The text ends in a space, a whole character of its own, so joining the copies cannot split or
  // form a double-byte pair.
  static const std::string text = Repeat(kShiftJis, 6);
  return text;
}

void BM_NarrowToWide932_OString(benchmark::State& state) { NarrowToWideOString(state, 932, ShiftJisText()); }
BENCHMARK(BM_NarrowToWide932_OString);

void BM_NarrowToWide932_Iconv(benchmark::State& state) { NarrowToWideIconv(state, "WINDOWS-31J", ShiftJisText()); }
BENCHMARK(BM_NarrowToWide932_Iconv);

void BM_WideToNarrow932_OString(benchmark::State& state) { WideToNarrowOString(state, 932, ShiftJisText()); }
BENCHMARK(BM_WideToNarrow932_OString);

void BM_WideToNarrow932_Iconv(benchmark::State& state) { WideToNarrowIconv(state, "WINDOWS-31J", ShiftJisText()); }
BENCHMARK(BM_WideToNarrow932_Iconv);

}  // namespace
