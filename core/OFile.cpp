/*
 * Gathers output in a memory block and moves bytes to and from a Windows file, with helpers for
 * folders and paths. Write fills the block, and Flush passes it to the virtual WriteFile, which
 * OFile directs to its handle. Reads go straight to the handle. A null handle means closed, and
 * file operations then return 0 or false.
 */
#include "core/OFile.h"

#include <cstring>
#include <new>
#include <string>

namespace OCore {

OStream::OStream(DWORD bufferSize) : m_buffer(nullptr), m_fill(0), m_codePage(0) {
  if (bufferSize > 0) {
    m_buffer = new Buffer{new BYTE[bufferSize], bufferSize};
  }
}

OStream::~OStream() {
  if (m_buffer != nullptr) {
    delete[] m_buffer->data;
    delete m_buffer;
  }
}

// With a block of 1024 bytes holding 1000, a write of 100 copies 24, flushes the full block and
// leaves 76 waiting. A block is flushed as soon as it is full, so there is room at the start of
// each pass.
DWORD OStream::Write(const void* bytes, DWORD count) {
  if (m_buffer == nullptr) return WriteFile(bytes, count);
  if (count == 0) return 0;
  const BYTE* from = static_cast<const BYTE*>(bytes);
  DWORD left = count;
  while (left > 0) {
    DWORD room = m_buffer->size - m_fill;
    DWORD take = left < room ? left : room;
    memcpy(m_buffer->data + m_fill, from, take);
    m_fill += take;
    from += take;
    left -= take;
    if (m_fill == m_buffer->size) {
      // Flush resets m_fill, so the expected count is saved first. A short write counts as
      // failure, although part of the data may have reached the file.
      const DWORD held = m_fill;
      if (Flush() < held) return 0;
    }
  }
  return count;
}

DWORD OStream::Flush() {
  if (m_fill == 0 || m_buffer == nullptr) return 0;
  const DWORD held = m_fill;
  m_fill = 0;
  return WriteFile(m_buffer->data, held);
}

DWORD OStream::WriteText(const OString& text) {
  // The copy is switched to the stream's code page, so the caller's string keeps its own.
  OString copy(text);
  copy.SetCodePage(m_codePage);
  const char* narrow = copy.GetNarrow();
  return Write(narrow, static_cast<DWORD>(strlen(narrow)));
}

OStream& OStream::WriteNewLine() {
  WriteText(OString("\r\n"));
  return *this;
}

}  // namespace OCore

OFile::OFile() : m_handle(nullptr) {}

// Waiting bytes must go out here: once the base destructor runs, OFile's WriteFile can no longer
// be reached.
OFile::~OFile() { Close(); }

DWORD OFile::WriteFile(const void* bytes, DWORD count) {
  if (m_handle == nullptr) return 0;
  DWORD written = 0;
  if (!::WriteFile(m_handle, bytes, count, &written, nullptr)) return 0;
  return written;
}

bool OFile::Open(const OString& path, DWORD mode) {
  // Reopening must not leak the handle or lose what waits in the block for the old file.
  if (m_handle != nullptr) Close();
  m_path = path;
  const bool write = (mode & kFileWrite) != 0;
  // kFileAppend counts only together with kFileWrite; alone it leaves the file open for reading
  // only.
  const bool append = write && (mode & kFileAppend) != 0;
  DWORD access = write ? (GENERIC_READ | GENERIC_WRITE) : GENERIC_READ;
  // Append-only access puts every write at the end of the file as it is then, so that writers
  // in other ports or processes sharing a log never overwrite each other's records.
  if (append) access = GENERIC_READ | FILE_APPEND_DATA;
  DWORD share;
  // The share bits are one field, not separate flags: kFileShareWrite (0x30) contains the bits of
  // both kFileShareNone (0x10) and kFileShareRead (0x20). The masked value is therefore compared
  // whole.
  switch (mode & kFileShareMask) {
    case kFileShareNone:
      share = 0;
      break;
    case kFileShareRead:
      share = FILE_SHARE_READ;
      break;
    case kFileShareWrite:
      share = FILE_SHARE_WRITE;
      break;
    default:
      share = FILE_SHARE_READ | FILE_SHARE_WRITE;
      break;
  }
  const DWORD disposition = (mode & kFileOpenAlways) ? OPEN_ALWAYS : OPEN_EXISTING;
  HANDLE handle = CreateFileW(path.GetWide(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr) {
    m_handle = nullptr;
    return false;
  }
  m_handle = handle;
  // Write accepts bytes into the block even while no file is open; those are dropped here rather
  // than put into the new file.
  m_fill = 0;
  if (write) {
    if (append) {
      Seek(0, FILE_END);
    } else {
      // The position is 0 just after opening, so this empties an existing file.
      SetEndOfFile(m_handle);
    }
  }
  return true;
}

void OFile::Close() {
  if (m_handle == nullptr) return;
  Flush();
  CloseHandle(m_handle);
  m_handle = nullptr;
}

DWORD OFile::Seek(LONG offset, DWORD origin) {
  if (m_handle == nullptr) return 0;
  // Waiting bytes belong at the old position and must be written before it moves.
  Flush();
  return SetFilePointer(m_handle, offset, nullptr, origin);
}

DWORD OFile::GetSize() {
  if (m_handle == nullptr) return 0;
  // Bytes still waiting in the block are not counted.
  return GetFileSize(m_handle, nullptr);
}

DWORD OFile::Read(void* buffer, DWORD count) {
  if (m_handle == nullptr) return 0;
  DWORD read = 0;
  if (!ReadFile(m_handle, buffer, count, &read, nullptr)) return 0;
  return read;
}

bool OFile::ReadLine(OString& out) {
  std::string bytes;
  char ch = 0;
  // Reading single bytes leaves the file position just after the line end, where the next call
  // starts.
  while (Read(&ch, 1) == 1) {
    if (ch == 0) continue;
    bytes += ch;
    if (ch == '\n') break;
  }
  // Tested before the line end is cut off, so a blank line still returns true with an empty text.
  // A last line without a line end is returned too.
  if (bytes.empty()) return false;
  size_t length = bytes.size();
  while (length > 0 && (bytes[length - 1] == '\r' || bytes[length - 1] == '\n')) --length;
  OString text;
  text.SetCodePage(m_codePage);
  text.Assign(bytes.data(), length);
  text.SetCodePage(out.GetCodePage());
  out = text;
  return true;
}

namespace {

bool CreateOneDirectory(const OString& path) {
  return CreateDirectoryW(path.GetWide(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

}  // namespace

bool CreateDirectoryRecursive(const OString& path) {
  if (CreateOneDirectory(path)) return true;
  const int cut = path.ReverseFind('\\');
  // If "C:\a" is missing, "C:\a\b" fails at first; its cut is 4, so "C:\a" is made and "C:\a\b"
  // tried again. For "C:\a" the cut is 2, which ends the recursion before the bare drive.
  if (cut <= 3) return false;
  if (!CreateDirectoryRecursive(path.Left(cut))) return false;
  // A path ending in "\" names the folder just made above: that it already exists is success.
  return CreateOneDirectory(path);
}

// True means the file can be opened for reading now. A folder gives false, since CreateFileW opens
// one only with FILE_FLAG_BACKUP_SEMANTICS.
bool FileExists(const OString& path) {
  HANDLE handle = CreateFileW(path.GetWide(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr) return false;
  CloseHandle(handle);
  return true;
}

OString GetDirectoryPart(const OString& path) {
  const int cut = path.ReverseFind('\\');
  if (cut < 0) return OString("");
  // "C:\logs\a.txt" gives "C:\logs", but "C:\a.txt" gives "C:" without the backslash.
  return path.Left(cut);
}

OString GetFileNamePart(const OString& path) {
  const int cut = path.ReverseFind('\\');
  if (cut < 0) return path;
  // A path ending in a backslash gives an empty name.
  return path.Mid(cut + 1);
}
