// Buffered output streams and the file stream over the Windows file functions, with the path
// helpers that the writers of files use.
#pragma once

#include "core/OString.h"
#include "platform/win32.h"

namespace OCore {

// Bytes are gathered in a block and handed to the raw write when it is full or flushed.
class OStream {
 public:
  struct Buffer {
    BYTE* data;
    DWORD size;
  };

  // A block of `bufferSize` bytes; 0 makes an unbuffered stream.
  explicit OStream(DWORD bufferSize = 1024);
  virtual ~OStream();
  OStream(const OStream&) = delete;
  OStream& operator=(const OStream&) = delete;

  // The raw write: bytes written.
  virtual DWORD WriteFile(const void* bytes, DWORD count) = 0;
  // Bytes accepted: the count, or 0 when a full block could not be written out.
  virtual DWORD Write(const void* bytes, DWORD count);
  // The raw write's result for the waiting bytes (which are dropped whatever it is); 0 when none wait.
  virtual DWORD Flush();

  // The text in the stream's code page, without its terminator.
  DWORD WriteText(const OString& text);
  OStream& WriteNewLine();

  UINT GetCodePage() const { return m_codePage; }
  void SetCodePage(UINT codePage) { m_codePage = codePage; }
  DWORD GetFill() const { return m_fill; }

 protected:
  Buffer* m_buffer;
  DWORD m_fill;
  UINT m_codePage;
};

}  // namespace OCore

// Mode bits of OFile::Open.
enum : DWORD {
  kFileWrite = 0x1,
  kFileShareNone = 0x10,
  kFileShareRead = 0x20,
  kFileShareWrite = 0x30,
  kFileShareMask = 0xF0,
  kFileOpenAlways = 0x1000,
  kFileAppend = 0x2000,
};

class OFile : public OCore::OStream {
 public:
  OFile();
  ~OFile() override;

  DWORD WriteFile(const void* bytes, DWORD count) override;
  virtual bool Open(const OString& path, DWORD mode);
  virtual void Close();
  virtual DWORD Seek(LONG offset, DWORD origin);
  virtual DWORD GetSize();
  virtual DWORD Read(void* buffer, DWORD count);

  // One line without its line end; false at the end of the file (out left alone).
  bool ReadLine(OString& out);

  bool IsOpen() const { return m_handle != nullptr; }
  const OString& GetPath() const { return m_path; }

 private:
  HANDLE m_handle;
  OString m_path;
};

// Creates the folder and every missing folder above it; true when it exists afterwards.
bool CreateDirectoryRecursive(const OString& path);
bool FileExists(const OString& path);
// The text before the last "\" ("" without one), and the text after it (all without one).
OString GetDirectoryPart(const OString& path);
OString GetFileNamePart(const OString& path);
