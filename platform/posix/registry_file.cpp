// Linux stand-in: the registry file. When TARVOLE_REGISTRY_FILE names a file, the tree is loaded from
// it on first use and written back after every change (temporary file and rename, under a lock
// file), so that a second process can share it. The file is ASCII: a line per key ("K" and its
// display path), its security ("S") and its values ("V" with type, name and data as hexadecimal),
// names with every unit outside printable ASCII (and blank and '%') as %XXXX.
#include "platform/posix/base.h"
#include "platform/posix/registry_internal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace tarvole_posix::registry {

namespace {

const char* RegistryFile() {
  const char* file = getenv("TARVOLE_REGISTRY_FILE");
  return (file && *file) ? file : nullptr;
}

// A name in the file: printable ASCII stays, everything else (blank and '%' included) as %XXXX.
std::string EscapeName(const std::u16string& name) {
  std::string out;
  for (char16_t c : name) {
    if (c > 0x20 && c < 0x7F && c != u'%') {
      out += char(c);
    } else {
      char buf[8];
      snprintf(buf, sizeof buf, "%%%04X", unsigned(c));
      out += buf;
    }
  }
  return out;
}

int HexDigit(char16_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool UnescapeName(const std::u16string& text, std::u16string* name) {
  name->clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != u'%') {
      *name += text[i];
      continue;
    }
    if (i + 4 >= text.size()) return false;
    unsigned v = 0;
    for (int k = 1; k <= 4; ++k) {
      int d = HexDigit(text[i + k]);
      if (d < 0) return false;
      v = v * 16 + unsigned(d);
    }
    *name += char16_t(v);
    i += 4;
  }
  return true;
}

void WriteKey(std::ostream& out, const Node* node) {
  out << "K " << kHiveNames[node->hive];
  std::vector<const Node*> chain;
  for (const Node* n = node; n->parent; n = n->parent) chain.push_back(n);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) out << '\\' << EscapeName((*it)->name);
  out << '\n';
  if (node->hasSecurity) out << "S " << (node->isProtected ? 1 : 0) << " =" << EscapeName(node->sddl) << '\n';
  for (auto& v : node->values)
    out << "V " << v.type << " =" << EscapeName(v.name) << " :" << HexBytes(v.data, "") << '\n';
  for (auto& child : node->children) WriteKey(out, child.second.get());
}

// Holds the lock file of the registry file for the life of the object.
class FileLock {
 public:
  FileLock(const char* file, int operation) {
    std::string lockName = std::string(file) + ".lock";
    fd_ = open(lockName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ >= 0) {
      while (flock(fd_, operation) != 0 && errno == EINTR) {
      }
    }
  }
  ~FileLock() {
    if (fd_ >= 0) close(fd_);  // closing releases the lock
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int fd_ = -1;
};

std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  std::istringstream in(line);
  std::string f;
  while (in >> f) fields.push_back(f);
  return fields;
}

bool ParseBytes(const std::string& hex, std::vector<BYTE>* data) {
  data->clear();
  if (hex.size() % 2) return false;
  for (size_t i = 0; i < hex.size(); i += 2) {
    int hi = HexDigit(hex[i]), lo = HexDigit(hex[i + 1]);
    if (hi < 0 || lo < 0) return false;
    data->push_back(BYTE(hi * 16 + lo));
  }
  return true;
}

}  // namespace

std::string HexBytes(const std::vector<BYTE>& data, const char* separator) {
  std::string out;
  char buf[4];
  for (size_t i = 0; i < data.size(); ++i) {
    if (i && *separator) out += separator;
    snprintf(buf, sizeof buf, "%02x", unsigned(data[i]));
    out += buf;
  }
  return out;
}

void Save(State& s) {
  const char* file = RegistryFile();
  if (!file) return;
  std::ostringstream out;
  out << "TARVOLE-REGISTRY 1\n";
  for (auto& hive : s.hives) WriteKey(out, hive.get());
  std::string text = out.str();
  FileLock lock(file, LOCK_EX);
  std::string temp = std::string(file) + ".tmp." + std::to_string(getpid());
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  size_t done = 0;
  bool ok = true;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    done += size_t(n);
  }
  if (fsync(fd) != 0) ok = false;
  if (close(fd) != 0) ok = false;
  if (!ok || rename(temp.c_str(), file) != 0) unlink(temp.c_str());
}

bool Load(State& s) {
  CreateBaseline(s);
  const char* file = RegistryFile();
  if (!file) return true;
  std::string text;
  {
    FileLock lock(file, LOCK_SH);
    std::ifstream in(file, std::ios::binary);
    if (!in) return access(file, F_OK) != 0;  // a missing file is a fresh machine
    std::ostringstream buf;
    buf << in.rdbuf();
    text = buf.str();
  }
  std::istringstream in(text);
  std::string line;
  if (!std::getline(in, line) || line != "TARVOLE-REGISTRY 1") {
    CreateBaseline(s);
    return false;
  }
  Node* current = nullptr;
  bool ok = true;
  while (ok && std::getline(in, line)) {
    if (line.empty()) continue;
    auto f = Fields(line);
    if (f.size() == 2 && f[0] == "K") {
      int hive;
      std::vector<std::u16string> names;
      std::u16string path = Widen(f[1]);
      if (!ParseDisplayPath(path.c_str(), &hive, &names)) {
        ok = false;
        break;
      }
      current = s.hives[hive].get();
      for (auto& escaped : names) {
        std::u16string name;
        if (!UnescapeName(escaped, &name) || name.empty()) {
          ok = false;
          break;
        }
        Node* child = current->FindChild(Fold(name));
        current = child ? child : AddChild(current, name);
      }
    } else if (f.size() == 3 && f[0] == "S" && current && f[2][0] == '=') {
      current->hasSecurity = true;
      current->isProtected = f[1] == "1";
      ok = UnescapeName(Widen(f[2].substr(1)), &current->sddl);
    } else if (f.size() == 4 && f[0] == "V" && current && f[2][0] == '=' && f[3][0] == ':') {
      Value v;
      v.type = DWORD(strtoul(f[1].c_str(), nullptr, 10));
      ok = UnescapeName(Widen(f[2].substr(1)), &v.name) && ParseBytes(f[3].substr(1), &v.data);
      v.folded = Fold(v.name);
      if (ok) {
        if (Value* old = current->FindValue(v.folded))
          *old = std::move(v);
        else
          current->values.push_back(std::move(v));
      }
    } else {
      ok = false;
    }
  }
  if (!ok) CreateBaseline(s);
  return ok;
}

}  // namespace tarvole_posix::registry
