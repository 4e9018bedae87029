// Test helper: the parts of an HTTP response as a test reads them, and (natively) what curl
// answers for a request.
#pragma once

#include <cstdio>
#include <string>

inline std::string StatusLine(const std::string& response) { return response.substr(0, response.find("\r\n")); }

inline std::string Body(const std::string& response) {
  size_t at = response.find("\r\n\r\n");
  return at == std::string::npos ? "" : response.substr(at + 4);
}

// The header's value, "<none>" when the response has no such header.
inline std::string Header(const std::string& response, const std::string& name) {
  size_t at = response.find("\r\n" + name + ": ");
  if (at == std::string::npos) return "<none>";
  at += name.size() + 4;
  return response.substr(at, response.find("\r\n", at) - at);
}

#ifndef _WIN32
// What curl prints for the arguments: the status line, the headers and the body.
inline std::string Curl(const std::string& arguments) {
  std::string command = "curl -s -S -i --max-time 60 " + arguments + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "<popen failed>";
  std::string output;
  char block[4096];
  size_t n;
  while ((n = fread(block, 1, sizeof(block), pipe)) > 0) output.append(block, n);
  pclose(pipe);
  return output;
}
#endif
