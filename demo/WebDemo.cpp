// The web road, shown end to end on one machine: a printer is set up in the spooler, whose driver
// names the library's language-monitor host (installed with AddMonitorW) over the fake port
// monitor; the test web host serves the library's web entry points on loopback. A real HTTP client
// (curl) asks for the printer's "/info" and sends "/xpml" requests: the first has the spooler open
// the printer's port, which no one had opened, and one is sent twice with the same transaction id.
// Each exchange is shown whole.
//
//   tarvole_web_demo
#include <cstdio>
#include <string>
#include <vector>

#include "platform/testing.h"
#include "tests/fixtures/FakePortMonitorClient.h"
#include "tests/fixtures/WebHost.h"
#include "tests/support/LogMasks.h"
#include "tests/support/Printers.h"

namespace {

const char kPrinter[] = "Tarvolix Web Demo";
const char kPort[] = "TvWebDemo:";

// A shell word of the text, in single quotes.
std::string Quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Runs curl with the arguments and shows the command and the whole answer, control bytes escaped.
bool Show(const std::string& title, const std::string& arguments) {
  const std::string command = "curl -s -S -i --max-time 60 " + arguments;
  printf("\n== %s\n$ %s\n", title.c_str(), command.c_str());
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return false;
  std::string output;
  char block[4096];
  size_t n;
  while ((n = fread(block, 1, sizeof(block), pipe)) > 0) output.append(block, n);
  const int status = pclose(pipe);
  std::string shown;
  for (unsigned char c : output) {
    if (c == '\n' || c == '\t' || (c >= 0x20 && c < 0x7F)) {
      shown += static_cast<char>(c);
    } else if (c != '\r') {
      char hex[8];
      snprintf(hex, sizeof hex, "\\x%02X", c);
      shown += hex;
    }
  }
  printf("%s\n", shown.c_str());
  return status == 0 && output.rfind("HTTP/1.1 ", 0) == 0;
}

std::string Get(int port, const std::string& path, const std::vector<std::pair<std::string, std::string>>& query) {
  std::string arguments = "-G";
  for (const auto& p : query) arguments += " --data-urlencode " + Quoted(p.first + "=" + p.second);
  return arguments + " " + Quoted("http://127.0.0.1:" + std::to_string(port) + path);
}

int Fail(const char* what, DWORD error) {
  fprintf(stderr, "web demo: %s failed (error %u)\n", what, static_cast<unsigned>(error));
  return 1;
}

bool InstallMonitor(TestWString& name, const char* dll) {
  std::string text = dll;
  TestWString path(text.begin(), text.end());
  MONITOR_INFO_2W info = {&name[0], nullptr, &path[0]};
  return AddMonitorW(nullptr, 2, reinterpret_cast<LPBYTE>(&info)) != FALSE;
}

}  // namespace

int main() {
  // The web path's warnings and its detail lines of each run and of each answer from the cache.
  SetMask(OString("Tarvole_V3_Zandrel"), 0xE0000030u);
  FakePortMonitor monitor;
  if (!monitor.Loaded()) return Fail("loading the fake port monitor", GetLastError());
  monitor.Reset(kFakeAllEntries);
  monitor.SetPorts({TestW(kPort)});
  TestWString languageMonitor = TestW("Tarvole Web Demo Language Monitor");
  TestWString portMonitor = TestW("Tarvole Web Demo Port Monitor");
  if (!InstallMonitor(languageMonitor, TARVOLE_LANGUAGE_MONITOR))
    return Fail("installing the language monitor", GetLastError());
  if (!InstallMonitor(portMonitor, TARVOLE_FAKE_MONITOR)) return Fail("installing the port monitor", GetLastError());
  TestDriverSpec driver = DefaultPrinterTestDriver();
  driver.monitorName = languageMonitor;
  const OString printer(kPrinter);
  if (DWORD error = InstallTestDriver(driver)) return Fail("installing the driver", error);
  if (!AddPrinterOnPort(printer, driver, OString(kPort), OString("WEBDEMO")))
    return Fail("adding the printer", GetLastError());
  BYTE one = 1;
  if (DWORD error = SetTestPrinterData(printer, OString("Driver Data Initialized"), REG_BINARY, &one, 1))
    return Fail("writing the printer's data", error);
  printf("printer \"%s\" on port %s; its driver names the language monitor \"%s\"; the port is not open\n", kPrinter,
         kPort, "Tarvole Web Demo Language Monitor");

  WebHostEntryPoints entryPoints;
  std::string error;
  if (!LoadWebHostEntryPoints(TARVOLE_LIBRARY, &entryPoints, &error)) {
    fprintf(stderr, "web demo: %s\n", error.c_str());
    return 1;
  }
  WebHost web(entryPoints);
  if (!web.Start(0, &error)) {
    fprintf(stderr, "web demo: %s\n", error.c_str());
    return 1;
  }
  const int http = web.GetPort();
  printf("web host on http://127.0.0.1:%d, serving the library's WSIE_ entry points\n", http);

  bool ok = true;
  ok &= Show("the printer's description", Get(http, "/info", {{"printer", kPrinter}}));
  ok &= Show("XPML run on the printer's port, which the spooler opens for it",
             Get(http, "/xpml", {{"printer", kPrinter}, {"xpml", "<encode out='hex' space=' '>TV-0042</encode>"}}));
  const std::vector<std::pair<std::string, std::string>> transaction = {
      {"share", "WEBDEMO"}, {"transactid", "1A2B"}, {"xpml", "<encode in='base64'>SGVsbG8gZnJvbSBIVFRQ</encode>"}};
  ok &= Show("with a transaction id, through the printer's share name", Get(http, "/xpml", transaction));
  ok &= Show("the same request again: answered from the cache, not run twice", Get(http, "/xpml", transaction));
  ok &= Show("a binary answer",
             Get(http, "/xpml", {{"printer", kPrinter}, {"xpml", "<encode in='base64'>AAECAw==</encode>"}}));
  ok &= Show("a printer that is none of this machine's",
             Get(http, "/xpml", {{"printer", "\\\\server\\printer"}, {"xpml", "x"}}));

  web.Stop();
  printf("\n== the web path's event-log lines\n");
  for (const auto& record : tarvole_testing::EventLogRecords()) {
    if (record.source != u"Tarvole_V3_Zandrel" || record.strings.empty()) continue;
    std::string line;
    for (char16_t c : record.strings[0]) line += c < 0x80 ? static_cast<char>(c) : '?';
    printf("%s\n", line.c_str());
  }
  DWORD opens = 0;
  for (const FakeMonitorCall& call : monitor.Calls()) opens += call.entry == kFakeOpenPort ? 1 : 0;
  printf("\nthe port monitor was asked to open the port %u time(s)\n", static_cast<unsigned>(opens));
  DeleteTestPrinter(printer);  // closes the port the spooler opened
  DeleteMonitorW(nullptr, nullptr, &languageMonitor[0]);
  DeleteMonitorW(nullptr, nullptr, &portMonitor[0]);
  ok &= opens == 1;
  printf("%s\n", ok ? "web demo: every request was answered over HTTP" : "web demo: a request failed");
  return ok ? 0 : 1;
}
