// The printer-data channel of a port: the value names the spooler hands on to the port monitor
// (GetPrinterDataFromPort with ControlID 0), the "XPML:" request exchange through the registry,
// XPML requests named by the value itself, and the port's input buffer.
//
// Anyone who can open the printer can name a value, so each name is taken apart before anything
// acts on it: the request id goes into a registry path only when it is 16 hexadecimal digits, the
// printer only when its port is this one, and no request runs when its answer could not be handed
// back (a request runs once, whatever the caller's buffer).
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/ORegistry.h"
#include "monitor/PortContext.h"

namespace {

const DWORD kDetailInfo = 0x10000000;
const char kExchangePrefix[] = "XPML:";
const char kMonitoringEnabled[] = "Monitoring Enabled";
const int kRequestIdDigits = 16;
// How long the answer of a "<" request whose buffer was too small waits for the caller's retry.
const UINT64 kKeptAnswerLife = 10000;

bool StartsWith(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The request id of an exchange: exactly what the requester makes, 16 hexadecimal digits, so that
// it names one value of the exchange key and never another key or value.
bool IsRequestId(const char* id) {
  for (int i = 0; i < kRequestIdDigits; ++i) {
    if (!IsHexDigit(id[i])) return false;
  }
  return id[kRequestIdDigits] == '\0';
}

// Whether the printer's port list (one port, or several with commas) names this port; the
// spooler's spelling of the printer in *spelled. Asked of the spooler itself, so that names from
// outside leave nothing cached behind.
bool PrinterUsesPort(const OString& printerName, const OString& portName, OString* spelled) {
  if (printerName.IsEmpty()) return false;
  PRINTER_DEFAULTSW defaults = {nullptr, nullptr, PRINTER_ACCESS_USE};
  HANDLE printer = nullptr;
  if (!OpenPrinterW(const_cast<LPWSTR>(printerName.GetWide()), &printer, &defaults)) return false;
  std::vector<BYTE> buffer;
  DWORD needed = 0;
  bool read = false;
  // A record that grew between the two calls is asked for again at its new size.
  for (int attempt = 0; attempt < 3 && !read; ++attempt) {
    if (!GetPrinterW(printer, 5, buffer.empty() ? nullptr : buffer.data(), static_cast<DWORD>(buffer.size()),
                     &needed)) {
      if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed < sizeof(PRINTER_INFO_5W)) break;
      buffer.assign(needed, 0);
      continue;
    }
    read = !buffer.empty();
  }
  ClosePrinter(printer);
  if (!read) return false;
  const PRINTER_INFO_5W* info = reinterpret_cast<const PRINTER_INFO_5W*>(buffer.data());
  if (info->pPrinterName == nullptr || info->pPortName == nullptr) return false;
  *spelled = OString(info->pPrinterName);
  const OString ports(info->pPortName);
  int start = 0;
  while (start <= ports.GetLength()) {
    int comma = ports.Find(',', start);
    int end = comma < 0 ? ports.GetLength() : comma;
    if (ports.Mid(start, end - start).CompareNoCase(portName) == 0) return true;
    if (comma < 0) break;
    start = comma + 1;
  }
  return false;
}

void FreeBlock(ByteBlock& block) {
  std::free(block.data);
  block.data = nullptr;
  block.size = 0;
}

}  // namespace

bool PortContext::IsPrinterDataChannelName(const char* valueName) {
  if (valueName == nullptr) return false;
  return StartsWith(valueName, kExchangePrefix) || valueName[0] == '<' || StartsWith(valueName, kMonitoringEnabled);
}

void PortContext::RunXpmlBytes(const BYTE* data, INT32 length, XPML_RequestRoad road, ByteBlock* out) {
  XPML_Document document(road);
  document.SetOutputHandler(&PortContext::CollectOutput, out);
  RegisterXpmlHandlers(this, &document);
  INT32 consumed = 0;
  document.Parse(reinterpret_cast<const BYTE*>("<xpml>"), 6, &consumed);
  if (data != nullptr && length > 0) document.Parse(data, length, &consumed);
}

BOOL PortContext::HandleGetPrinterData(const char* valueName, void* out, DWORD outSize, DWORD* returned) {
  // The name is refused before it is read, and so is a call that could not learn its answer.
  if (valueName == nullptr || returned == nullptr) return FALSE;
  *returned = 0;
  if (out == nullptr) outSize = 0;

  if (StartsWith(valueName, kExchangePrefix)) {
    const char* colon = std::strchr(valueName, ':');
    const char* comma = std::strchr(valueName, ',');
    if (colon == nullptr || comma == nullptr) return FALSE;
    if (comma <= colon + 1) return FALSE;  // no printer named
    const char* id = comma + 1;
    if (!IsRequestId(id)) return FALSE;
    // The answer is its length in 4 bytes: a smaller buffer is told so before the request runs,
    // since running it would overwrite the request with its answer and a retry would run that.
    if (outSize < 4) {
      *returned = 4;
      return FALSE;
    }
    OString printer;
    printer.Assign(colon + 1, static_cast<size_t>(comma - colon - 1));
    // Only a printer of this port: any other name would become the port's printer.
    OString spelled;
    if (!PrinterUsesPort(printer, portName, &spelled)) {
      Log(kDetailInfo, "PortContext::HandleGetPrinterData", OString("not a printer of this port: ") + printer);
      return FALSE;
    }
    ChangePrinterName(spelled);

    ORegistry registry;
    const OString path = OString("LOCAL:XPML/") + OString(id);
    OString key = registry.BasePath, value = path;
    if (!registry.SplitPath(key, value)) return FALSE;
    HKEY handle = registry.OpenKey(key, false);
    if (handle == nullptr) return FALSE;
    DWORD type = 0, size = 0;
    LONG rc = RegQueryValueExW(handle, value.GetWide(), nullptr, &type, nullptr, &size);
    RegCloseKey(handle);
    if (rc != ERROR_SUCCESS || size == 0 || size > 0x7FFFFFFF) return FALSE;
    std::vector<BYTE> request(size);
    int read = registry.GetValue(path, request.data(), size);
    if (read <= 0) return FALSE;

    ByteBlock response;
    try {
      RunXpmlBytes(request.data(), read, kRoadPrinterData, &response);
    } catch (...) {
      FreeBlock(response);
      throw;
    }
    int written = registry.SetValue(path, response.data != nullptr ? response.data : reinterpret_cast<const BYTE*>(""),
                                    static_cast<DWORD>(response.size), REG_BINARY);
    const UINT32 length = static_cast<UINT32>(response.size);
    FreeBlock(response);
    if (written < 0) return FALSE;
    const BYTE bytes[4] = {static_cast<BYTE>(length), static_cast<BYTE>(length >> 8), static_cast<BYTE>(length >> 16),
                           static_cast<BYTE>(length >> 24)};
    std::memcpy(out, bytes, 4);
    *returned = 4;
    return TRUE;
  }

  if (valueName[0] == '<') {
    const OString name(valueName);
    std::vector<BYTE> answer;
    bool kept = false;
    {
      // A retry of a request whose answer did not fit gets that answer: the request does not run
      // again.
      OSynchronizerLock hold(keptAnswer.lock);
      if (keptAnswer.present && keptAnswer.name.Compare(name) == 0 &&
          GetTickCount64() - keptAnswer.tick <= kKeptAnswerLife) {
        answer = keptAnswer.answer;
        kept = true;
      }
    }
    if (!kept) {
      ByteBlock response;
      try {
        RunXpmlBytes(reinterpret_cast<const BYTE*>(valueName), static_cast<INT32>(std::strlen(valueName)),
                     kRoadPrinterData, &response);
        if (response.size > 0) answer.assign(response.data, response.data + response.size);
      } catch (...) {
        FreeBlock(response);
        throw;
      }
      FreeBlock(response);
    }
    const DWORD length = static_cast<DWORD>(answer.size());
    *returned = length;
    OSynchronizerLock hold(keptAnswer.lock);
    if (length > outSize) {
      keptAnswer.present = true;
      keptAnswer.name = name;
      keptAnswer.answer.swap(answer);
      keptAnswer.tick = GetTickCount64();
      return FALSE;
    }
    if (kept) {
      keptAnswer.present = false;
      keptAnswer.answer.clear();
    }
    if (length != 0) std::memcpy(out, answer.data(), length);
    return TRUE;
  }

  if (StartsWith(valueName, kMonitoringEnabled)) {
    *returned = 1;
    if (outSize < 1) return FALSE;
    static_cast<BYTE*>(out)[0] = 1;
    return TRUE;
  }
  return FALSE;
}

void PortContext::ConsumeInputBuffer(INT32 count) {
  OSynchronizerLock hold(inputBufferLock);
  if (count >= 0 && static_cast<DWORD>(count) < inputBuffer.length) {
    std::memmove(inputBuffer.data, inputBuffer.data + count, inputBuffer.length - static_cast<DWORD>(count));
    inputBuffer.length -= static_cast<DWORD>(count);
    return;
  }
  if (inputBuffer.data != nullptr) std::memset(inputBuffer.data, 0, inputBuffer.capacity);
  inputBuffer.length = 0;
}
