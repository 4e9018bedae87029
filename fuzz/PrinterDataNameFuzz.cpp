// Value names as the spooler hands them to a port's printer-data channel: any text, with an
// output buffer of any size. Whatever the name, the answer stays inside the buffer, a TRUE answer
// fits it, and the count returned is never left unset.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "monitor/PortContext.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static PortContext* context = new PortContext(OString("FUZZ1:"));
  if (size == 0 || size > 0x10000) return 0;
  // The first byte chooses the buffer's size; the rest, up to a zero, is the name.
  const DWORD outSize = data[0];
  std::string name(reinterpret_cast<const char*>(data + 1), size - 1);
  name = name.substr(0, name.find('\0'));
  // The document's own "/sleep" would hold the fuzzer for up to a minute.
  std::string lower = name;
  for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  if (lower.find("sleep") != std::string::npos) return 0;
  const DWORD guard = 32;
  std::vector<BYTE> out(outSize + guard, 0xA5);
  DWORD returned = 0xFFFFFFFF;
  BOOL result = context->HandleGetPrinterData(name.c_str(), out.data(), outSize, &returned);
  for (DWORD i = outSize; i < outSize + guard; ++i)
    if (out[i] != 0xA5) __builtin_trap();
  if (returned == 0xFFFFFFFF) __builtin_trap();
  if (result && returned > outSize) __builtin_trap();
  return 0;
}
