/*
 * Sends one fixed start request to a printer's port by way of the spooler and wraps what comes
 * back as an HTTP response. The request text is written to a registry value under a fresh id, and
 * a printer-data query then names the printer and that id. The query itself returns only a length;
 * the answer's bytes are read from the same registry value, which must therefore stay until they
 * are copied.
 */
#include "xpml/web/XpmlThroughSpooler.h"

#include <zlib.h>

#include <vector>

#include "core/ORegistry.h"

namespace {

const char kNetworkStart[] = "<network action='start'/>";

void PutLittleEndian32(BYTE* to, DWORD value) {
  to[0] = static_cast<BYTE>(value);
  to[1] = static_cast<BYTE>(value >> 8);
  to[2] = static_cast<BYTE>(value >> 16);
  to[3] = static_cast<BYTE>(value >> 24);
}

}  // namespace

UINT64 MakeUniqueId() {
  LARGE_INTEGER counter;
  counter.QuadPart = 0;
  QueryPerformanceCounter(&counter);
  const UINT64 c = static_cast<UINT64>(counter.QuadPart);
  BYTE bytes[12];
  PutLittleEndian32(bytes, static_cast<DWORD>(c >> 32));
  PutLittleEndian32(bytes + 4, GetCurrentProcessId());
  PutLittleEndian32(bytes + 8, GetCurrentThreadId());
  // The CRC is held in 64 bits so that the shift below moves it to the upper half without losing
  // bits.
  const UINT64 crc = crc32(crc32(0L, Z_NULL, 0), bytes, sizeof(bytes)) & 0xFFFFFFFFu;
  return crc << 32 | (c & 0xFFFFFFFFu);
}

std::unique_ptr<HttpResponse> RunXpmlThroughSpooler(const OString& printerName) {
  const OString id = OString::Hex64(MakeUniqueId());
  const OString path = OString("LOCAL:XPML/") + id;
  OString valueName = OString("XPML:") + printerName + "," + id;

  ORegistry registry;
  // The length leaves out the terminating zero, so 25 bytes are stored. On failure nothing has
  // been opened yet.
  if (registry.SetValue(path, kNetworkStart, sizeof(kNetworkStart) - 1, REG_BINARY) < 1) return nullptr;

  std::unique_ptr<HttpResponse> response;
  HANDLE printer = nullptr;
  PRINTER_DEFAULTSW defaults = {nullptr, nullptr, PRINTER_ACCESS_USE};
  OString name = printerName;
  if (OpenPrinterW(const_cast<LPWSTR>(name.GetWide()), &printer, &defaults)) {
    // Zeroed so that an answer shorter than four bytes still gives a defined length.
    BYTE data[4] = {0, 0, 0, 0};
    DWORD type = 0;
    DWORD needed = 0;
    const DWORD result =
        GetPrinterDataA(printer, const_cast<LPSTR>(valueName.GetNarrow()), &type, data, sizeof(data), &needed);
    if (result == ERROR_SUCCESS && needed > 0) {
      response.reset(new HttpResponse);
      response->SetStatus(200);
      // Lowest byte first: 2C 01 00 00 gives 300.
      const DWORD n = static_cast<DWORD>(data[0]) | static_cast<DWORD>(data[1]) << 8 |
                      static_cast<DWORD>(data[2]) << 16 | static_cast<DWORD>(data[3]) << 24;
      if (n > 0) {
        std::vector<BYTE> answer(n);
        const int read = registry.GetValue(path, answer.data(), n);
        if (read > 0) {
          // Never more than the value held: a shorter value leaves no unread tail in the body.
          const DWORD count = static_cast<DWORD>(read) < n ? static_cast<DWORD>(read) : n;
          response->SetContentLength(count);
          response->SetBinaryBody(answer.data(), count);
        }
      }
    }
    ClosePrinter(printer);
  }
  // Whatever the spooler did, the exchange value does not outlive the call: a printer that does
  // not open would otherwise leave one value per request in the machine's key.
  registry.DeleteKey(path, false);
  return response;
}
