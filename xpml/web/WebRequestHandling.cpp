/*
 * Answers two kinds of web request: HandleXpml runs XPML text on a printer port and returns what
 * the port answers, and HandleInfo lists the properties of a local printer. Both check their
 * parameters first and answer 400 when these do not fit. An XPML request with a transaction id of
 * up to 16 digits is looked up in the handler's list of earlier answers, so that a repeat is
 * answered without running again. A new answer is stored there as a signature, which this thread
 * also remembers in order to take it out before its next new request.
 */
#include "xpml/web/WebRequestHandling.h"

#include <zlib.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/OTextUtilities.h"
#include "monitor/PortEntryPoints.h"
#include "monitor/ZandrelEventLog.h"
#include "printer/PrinterInfo.h"
#include "xpml/web/HttpRequest.h"
#include "xpml/web/HttpResponse.h"

namespace {

// The first level covers the full record of an answered XPML request with its response, the second
// the note that an answer came from the handler's list.
const DWORD kDetailInfoE = 0x10;
const DWORD kDetailInfoF = 0x20;

// The last signature this thread made, taken out of the list before its next cached request runs.
thread_local std::shared_ptr<XPML_RequestSignature> CurrentRequestSignature;

void LogPrefixed(DWORD level, const OString& text) {
  std::shared_ptr<OEventLog> log = GetZandrelEventLog();
  if (!log->IsEnabled(level)) return;
  log->Log(OString("WebServerHandler::HandleServerRequest: ") + text, level);
}

// Lets a caller skip building a long message that would not be logged.
bool Enabled(DWORD level) { return GetZandrelEventLog()->IsEnabled(level); }

// The text as UTF-8 bytes, without a terminator.
std::string Utf8Of(const OString& text) {
  const WCHAR* wide = text.GetWide();
  if (wide == nullptr || wide[0] == 0) return std::string();
  // The terminator is encoded along with the text and its byte taken off again below: "ab" goes in
  // as three characters and comes back as two bytes.
  OBuffer<WCHAR> in(wide, static_cast<size_t>(lstrlenW(wide)) + 1);
  OBuffer<unsigned char> out;
  Utf8Encode(in, out);
  return std::string(reinterpret_cast<const char*>(out.data), out.count != 0 ? out.count - 1 : 0);
}

// Runs the text on the port as a request of the web road; the answer replaces `answer`.
void Run(PortContext* port, const OString& runText, OBuffer<unsigned char>& answer) {
  const std::string bytes = Utf8Of(runText);
  // The port fills this block with memory that this function must release with free. Each way out
  // does so, including an exception from the request itself or from growing the answer.
  ByteBlock block;
  try {
    port->RunXpmlRequest(bytes.c_str(), &block, kRoadHttp);
  } catch (...) {
    std::free(block.data);
    throw;
  }
  try {
    answer.Resize(static_cast<size_t>(block.size));
  } catch (...) {
    std::free(block.data);
    throw;
  }
  if (block.size != 0) memcpy(answer.data, block.data, static_cast<size_t>(block.size));
  std::free(block.data);
}

// A byte below 0x20 other than LF and CR makes an answer binary; a zero at its very end does not.
bool IsTextAnswer(const OBuffer<unsigned char>& answer) {
  // An empty answer counts as text, and so does "ab" with a closing zero; a zero between two
  // letters, or a tab, makes it binary. Bytes from 0x80 up pass, so UTF-8 remains text.
  for (size_t i = 0; i < answer.count; ++i) {
    const unsigned char b = answer.data[i];
    if (b == 0 && i + 1 == answer.count) continue;
    if (b < 0x20 && b != 10 && b != 13) return false;
  }
  return true;
}

bool IsHexDigit(WCHAR c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// The 16 digits of an id of at most 16 hexadecimal digits, first digit most significant.
UINT64 ParseTransactionId(const OString& id) {
  OString digits = id;
  // Padding gives two halves of eight digits, each of which fits 32 bits: "1F" becomes fourteen
  // zeros and "1F", so high is 0 and low is 0x1F. The caller must have checked the digits and the
  // length.
  digits.PadLeftZeros(16);
  const std::string narrow = digits.GetNarrow();
  const UINT64 high = ParseHexDword(narrow.substr(0, 8).c_str());
  const UINT64 low = ParseHexDword(narrow.substr(8, 8).c_str());
  return high << 32 | low;
}

}  // namespace

bool IsHexTransactionId(const OString& id) {
  const WCHAR* text = id.GetWide();
  // An empty id is not valid here, so a caller for whom the id is optional tests for emptiness
  // first.
  if (text == nullptr || text[0] == 0) return false;
  for (; *text != 0; ++text) {
    if (!IsHexDigit(*text)) return false;
  }
  return true;
}

bool IsLocalPrinterName(const OString& name) {
  const WCHAR* text = name.GetWide();
  if (text == nullptr || text[0] == 0) return false;
  // A name that starts with two backslashes points to another machine and is turned down without
  // asking the spooler.
  if (text[0] == '\\' && text[1] == '\\') return false;
  DWORD needed = 0;
  DWORD returned = 0;
  // The first call has no buffer and just reports the size needed. The second can still fail, for
  // example if the list has grown in between, and the name then counts as not local.
  EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 4, nullptr, 0, &needed, &returned);
  if (needed == 0) return false;
  std::vector<BYTE> buffer(needed);
  if (!EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 4, buffer.data(), needed, &needed, &returned)) return false;
  // The names are pointers into the buffer, so it must live until the loop is done. The structure
  // has to match the level 4 passed above.
  const PRINTER_INFO_4W* printers = reinterpret_cast<const PRINTER_INFO_4W*>(buffer.data());
  for (DWORD i = 0; i < returned; ++i) {
    if (printers[i].pPrinterName != nullptr && OString(printers[i].pPrinterName).CompareNoCase(name) == 0) return true;
  }
  return false;
}

WebRequestHandling& WebRequestHandling::Instance() {
  // Created on first use; the language makes sure that threads arriving together still get one
  // instance.
  static WebRequestHandling instance;
  return instance;
}

// persist is written before any check, so the caller has a value even when the request is refused.
// The response carries either status 400 or the port's answer as its body.
void WebRequestHandling::HandleXpml(WebServerHandler& handler, const HttpRequest& request, const WCHAR* client,
                                    HttpResponse& response, UINT32* persist) {
  const OString printer = request.GetParameter(OString("printer"));
  const OString share = request.GetParameter(OString("share"));
  const OString xpml = request.GetParameter(OString("xpml"));
  const OString transactId = request.GetParameter(OString("transactid"));
  *persist = request.GetParameter(OString("persist")).Compare(OString("1")) == 0 ? 1 : 0;

  // The id is written into the XPML that runs: anything but hexadecimal digits could add elements
  // of its own.
  if (!transactId.IsEmpty() && !IsHexTransactionId(transactId)) {
    LogPrefixed(kLogWarnings, OString("TransactId is not hexadecimal. Setting status to HTTP_BAD_REQUEST"));
    response.SetStatus(400);
    return;
  }

  // The hold keeps the port from being freed under this request until it has been answered.
  PortContextHold port;
  PortContextRegistry* registry = GetPortContextRegistry();
  if (registry != nullptr && !printer.IsEmpty()) {
    // "*" asks the spooler nothing; any other name must be one of this machine's printers before
    // the spooler is asked about it.
    if (printer.Compare(OString("*")) == 0 || IsLocalPrinterName(printer)) port = registry->FindForPrinter(printer);
  }
  // A share name takes precedence: when both are given, its lookup replaces the port found by
  // printer name, even if it finds nothing.
  if (!share.IsEmpty()) port = registry != nullptr ? registry->FindForShareName(share) : PortContextHold();
  if (!port || xpml.IsEmpty()) {
    LogPrefixed(kLogWarnings, OString("Port or XPML Empty. Setting status to HTTP_BAD_REQUEST"));
    response.SetStatus(400);
    return;
  }

  OBuffer<unsigned char> answer;
  OString runText;
  if (transactId.IsEmpty()) {
    if (Enabled(kLogWarnings)) {
      OString text(
          "ParseRequest: XPML request recieved without TransactId! Responding in backwards compatible manner. XPML:");
      text += xpml.GetLength() > kWarningXpmlLength ? xpml.Left(kWarningXpmlLength) : xpml;
      text += " Client:";
      text += OString(client);
      text += " Printer:";
      text += printer;
      text += " Share:";
      text += share;
      LogPrefixed(kLogWarnings, text);
    }
    // Without an id a repeat cannot be recognised, so the text runs each time it arrives.
    runText = xpml;
    Run(port.Get(), runText, answer);
  } else {
    // The id goes in front as an element of its own, and the combined text is what is run, hashed
    // and logged.
    runText = OString("<transactid id=") + transactId + " />;" + xpml;
    // More than 16 digits do not fit the 64-bit key, so such a request runs without being looked
    // up or stored.
    if (transactId.GetLength() > 16) {
      Run(port.Get(), runText, answer);
    } else {
      // The id alone does not identify a repeat: the text's length, its checksum and the port are
      // part of the key too, so an id reused with other XPML or on another port does not match by
      // the id alone.
      XPML_RequestSignature key;
      key.transactionId = ParseTransactionId(transactId);
      key.xpmlLength = static_cast<UINT32>(runText.GetLength());
      const std::string bytes = Utf8Of(runText);
      key.textHash = static_cast<UINT32>(
          crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
      key.port = port.Get();
      // On a match the stored answer is filled in and the port is not run, so a client that sends
      // again after losing the reply does not cause the work twice.
      if (handler.FindCachedResponse(key, answer)) {
        if (Enabled(kDetailInfoF)) {
          LogPrefixed(kDetailInfoF, OString("ParseRequest: Duplicate XPML request. TransactId:") + transactId +
                                        " XPML:" + runText + " Printer:" + printer + " Share:" + share);
        }
      } else {
        // The old signature goes before the new request runs. If Run throws, this thread is left
        // with no signature rather than an outdated one.
        if (CurrentRequestSignature) {
          handler.RemoveRequestSignature(CurrentRequestSignature);
          CurrentRequestSignature.reset();
        }
        Run(port.Get(), runText, answer);
        std::shared_ptr<XPML_RequestSignature> signature = std::make_shared<XPML_RequestSignature>();
        CurrentRequestSignature = signature;
        signature->SetKey(key);
        signature->SetResponse(answer);
        // Added last, once key and answer are set, so that a lookup cannot find it half filled.
        // The thread keeps a shared reference for the later removal.
        handler.AddRequestSignature(signature);
      }
    }
  }

  // The bytes decide between the two content types; the same result later picks how the answer is
  // logged.
  const bool text = IsTextAnswer(answer);
  if (text) {
    response.SetTextBody(answer.data, static_cast<DWORD>(answer.count));
  } else {
    response.SetHeader(OString("Content-Type"), OString("application/octet-stream"));
    response.SetBinaryBody(answer.data, static_cast<DWORD>(answer.count));
  }
  std::shared_ptr<OEventLog> log = GetZandrelEventLog();
  if (log->IsEnabled(kDetailInfoE)) {
    OString message = OString("ParseRequest: XPML request. TransactId:") + transactId + " XPML:" + runText +
                      " Printer:" + printer + " Share:" + share;
    if (text) {
      // A text answer may end in a zero, which is kept out of the log message.
      size_t n = 0;
      while (n < answer.count && answer.data[n] != 0) ++n;
      OString body;
      body.Assign(reinterpret_cast<const char*>(answer.data), n);
      body.SetCodePage(OSTRING_CP_UTF8);
      message += " Response:";
      message += body;
    } else {
      OString hex;
      hex.SetHex(answer.data, static_cast<int>(answer.count));
      message += " Response:0x";
      message += hex;
    }
    log->Log(message, kDetailInfoE);
  }
}

// The answer is plain text with one line for each entry of the table below, in the table's order;
// a name that is missing or not local gets status 400.
void WebRequestHandling::HandleInfo(WebServerHandler&, const HttpRequest& request, HttpResponse& response) {
  const OString printer = request.GetParameter(OString("printer"));
  if (printer.IsEmpty()) {
    LogPrefixed(kLogWarnings, OString("Printer empty. Setting status to HTTP_BAD_REQUEST"));
    response.SetStatus(400);
    return;
  }
  // The spooler is asked only about this machine's own printers.
  if (!IsLocalPrinterName(printer)) {
    LogPrefixed(kLogWarnings, OString("Printer is not a local printer. Setting status to HTTP_BAD_REQUEST"));
    response.SetStatus(400);
    return;
  }
  PrinterInfo info(printer);
  struct Line {
    const char* label;
    // Held by value, so that the strings returned by the two calls in the table outlive the
    // statement that builds it.
    OString value;
  };
  const Line lines[] = {
      {"Name: \t\t\t", info.PrinterName},
      {"Share Name: \t\t", info.ShareName},
      {"Monitor: \t\t", info.MonitorName},
      {"Driver Name: \t\t", info.DriverName},
      {"Driver Directory: \t", info.GetModuleDirectory()},
      {"Driver File: \t\t", info.GetPrintModuleName()},
      {"Port: \t\t\t", info.PortName},
      {"Manufacturer: \t\t", info.Manufacturer},
      {"Environment: \t\t", info.Environment},
      {"Hardware ID: \t\t", info.HardwareId},
      {"Help File: \t\t", info.HelpFile},
      {"Location: \t\t", info.Location},
      {"Manufacturer: \t\t", info.Manufacturer},
      {"OEM: \t\t\t", info.OemCode},
      {"Print Processor: \t", info.PrintProcessor},
      {"Provider: \t\t", info.Provider},
      {"Server Name: \t\t", info.ServerName},
  };
  OString text;
  for (const Line& line : lines) {
    text += line.label;
    text += line.value;
    text += "\r\n";
  }
  response.SetTextBodyFromString(text);
}
