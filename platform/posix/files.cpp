// Linux stand-in: files, directories and paths.
#include "platform/posix/files.h"

#include "platform/posix/base.h"
#include "platform/posix/handles.h"
#include "platform/posix/internal.h"
#include "platform/posix/testing/files.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace tarvole_posix {

namespace {

// Guards g_rootOverride, which SetDriveRoot writes while other threads may be mapping paths.
std::mutex g_rootLock;
std::string g_rootOverride;  // set by the test control

// A non-empty environment variable wins. Otherwise the user id goes into the name, so user 1000
// gets /tmp/tarvole-drive-1000 and two users do not meet in one directory.
std::string DefaultDriveRoot() {
  const char* env = getenv("TARVOLE_DRIVE_ROOT");
  if (env && *env) return env;
  return "/tmp/tarvole-drive-" + std::to_string(getuid());
}

// Makes a directory chain; the last element is made private to the user when it is the default
// root in the shared /tmp, and is refused when someone else owns it.
bool EnsureDirectory(const std::string& dir, bool privateDir) {
  struct stat st {};
  // lstat does not follow links, so a symbolic link here counts as something other than a
  // directory and is refused, even when it points to one.
  if (lstat(dir.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) return false;
    return !privateDir || st.st_uid == getuid();
  }
  size_t slash = dir.find_last_of('/');
  // Parents come first, by recursion that ends at an existing directory, at the leading slash or
  // at a name without one. The result is not looked at because mkdir below fails anyway when the
  // parent is missing.
  if (slash != std::string::npos && slash > 0) EnsureDirectory(dir.substr(0, slash), false);
  // EEXIST is no failure: another thread or process may have made the directory since the lstat
  // above. The second lstat then judges what is really there, owner included.
  if (mkdir(dir.c_str(), privateDir ? 0700 : 0777) != 0 && errno != EEXIST) return false;
  return lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (!privateDir || st.st_uid == getuid());
}

// Answers the root without trailing slashes, "/srv/x//" becoming "/srv/x", because MapPath appends
// "/" and a letter to it and WindowsPath compares it as a prefix.
std::string DriveRoot() {
  std::lock_guard<std::mutex> hold(g_rootLock);
  std::string root = g_rootOverride.empty() ? DefaultDriveRoot() : g_rootOverride;
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return root;
}

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

bool IsDriveLetter(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }

// Splits the rest of a path into names, resolving "." and ".." without climbing above the start
// and dropping the trailing dots and blanks Win32 drops. False for characters no Win32 name takes.
bool SplitNames(const char16_t* p, std::vector<std::u16string>* names, bool* trailingSeparator) {
  std::u16string cur;
  *trailingSeparator = false;
  // Ends the current name; runs at each separator and once after the last character. Doubled
  // separators give an empty name, which is dropped. For "a\.\b. \..\c" it pushes "a", skips ".",
  // pushes "b" after trimming, removes it again for ".." and pushes "c", leaving "a" and "c".
  auto flush = [&]() {
    // The two special names must escape the trimming, or ".." would shrink to nothing and lose its
    // meaning. A name such as "..." does shrink to nothing and is dropped.
    if (cur != u"." && cur != u"..") {
      while (!cur.empty() && (cur.back() == u'.' || cur.back() == u' ')) cur.pop_back();
    }
    if (cur.empty() || cur == u".") {
    } else if (cur == u"..") {
      // With no names left, ".." does nothing. MapPath relies on this to keep "C:\..\..\x" inside
      // the directory of drive C.
      if (!names->empty()) names->pop_back();
    } else {
      names->push_back(cur);
    }
    cur.clear();
  };
  for (; *p; ++p) {
    char16_t c = *p;
    if (IsSeparator(c)) {
      flush();
      *trailingSeparator = true;
      continue;
    }
    *trailingSeparator = false;
    if (c < 0x20 || c == u'<' || c == u'>' || c == u':' || c == u'"' || c == u'|' || c == u'?' || c == u'*')
      return false;
    cur += c;
  }
  flush();
  return true;
}

}  // namespace

// Turns a Windows path into a Linux one: Z: is the Linux root, another drive letter is a directory
// of that name under the drive root, and a path with neither drive nor leading separator stays
// relative. So "c:\Temp\a.txt" becomes the root plus "/C/Temp/a.txt". On failure it sets *error
// and leaves *native alone; passing the error to SetLastError is left to the caller. Mapping a
// drive path also creates the drive's directory if needed.
bool MapPath(LPCWSTR path, std::string* native, DWORD* error) {
  if (!path || !*path) {
    *error = ERROR_PATH_NOT_FOUND;
    return false;
  }
  const char16_t* p = path;
  // The "\\?\" prefix only switches off Win32 name parsing, which changes nothing here.
  if (IsSeparator(p[0]) && IsSeparator(p[1]) && p[2] == u'?' && IsSeparator(p[3])) p += 4;
  // Either kind of slash counts, so a Linux path written with two leading slashes is refused here
  // too.
  if (IsSeparator(p[0]) && IsSeparator(p[1])) {
    *error = ERROR_BAD_NETPATH;  // no network shares
    return false;
  }
  char16_t drive = 0;
  if (IsDriveLetter(p[0]) && p[1] == u':') {
    // Upper case makes "c:" and "C:" share one directory.
    drive = p[0] >= u'a' ? static_cast<char16_t>(p[0] - u'a' + u'A') : p[0];
    // The colon has to be skipped here because SplitNames refuses one. No separator need follow:
    // "C:x" is taken from the top of the drive, as no current directory is kept per drive.
    p += 2;
  } else if (IsSeparator(p[0])) {
    // One leading separator means drive C, so "/tmp/a" maps to the same file as "C:\tmp\a". The
    // Linux directory /tmp is reached as "Z:\tmp".
    drive = u'C';
  }
  std::vector<std::u16string> names;
  bool trailing = false;
  // Relative paths are checked here as well, but their text is used unsplit further down, so "..",
  // trailing dots and blanks stay in them.
  if (!SplitNames(p, &names, &trailing)) {
    *error = ERROR_INVALID_NAME;
    return false;
  }
  std::string out;
  if (drive == u'Z') {
    // The prefix is empty because the loop below puts a slash before each name. "Z:\" has no names
    // and gets its single slash after the loop.
    out = "";
  } else if (drive) {
    std::string root = DriveRoot();
    // The owner check and mode 0700 apply to the built-in directory in /tmp. A root chosen by the
    // environment or by a test may belong to another user.
    bool isDefault = root == DefaultDriveRoot() && !getenv("TARVOLE_DRIVE_ROOT");
    std::string driveDir = root + "/" + static_cast<char>(drive);
    if (!EnsureDirectory(root, isDefault) || !EnsureDirectory(driveDir, false)) {
      *error = ERROR_PATH_NOT_FOUND;
      return false;
    }
    out = driveDir;
  } else {
    // A Linux path: absolute or relative, taken as it stands apart from the separators.
    std::string rest = Utf16ToUtf8(p);
    for (char& c : rest)
      if (c == '\\') c = '/';
    *native = rest;
    return true;
  }
  for (const auto& name : names) {
    out += '/';
    // Names keep the case they were given in; just the drive letter is folded.
    out += Utf16ToUtf8(name.data(), name.size());
  }
  if (out.empty()) out.push_back('/');
  *native = out;
  return true;
}

// The way back from MapPath. A path under the drive root gets its drive letter, and one elsewhere
// is shown on drive Z.
std::u16string WindowsPath(const std::string& native) {
  std::string root = DriveRoot();
  std::u16string out;
  // The length test comes first so that the indexing after it stays in range. With the root "/r",
  // "/r/C/x" gives "C:\x", while "/r/Cx" is no drive directory and gives "Z:\r\Cx". Z is left out
  // of the letters because MapPath makes no directory for it.
  if (native.size() >= root.size() + 2 && native.compare(0, root.size(), root) == 0 && native[root.size()] == '/' &&
      native[root.size() + 1] >= 'A' && native[root.size() + 1] <= 'Y' &&
      (native.size() == root.size() + 2 || native[root.size() + 2] == '/')) {
    out += static_cast<char16_t>(native[root.size() + 1]);
    out += u':';
    out += Utf8ToUtf16(native.substr(root.size() + 2));
    // The drive directory itself would come out as "C:", which lacks the separator of a drive's
    // top.
    if (out.size() == 2) out += u'\\';
  } else {
    out = u"Z:" + Utf8ToUtf16(native);
  }
  for (char16_t& c : out)
    if (c == u'/') c = u'\\';
  return out;
}

// The path matters for ENOENT alone; calls that have just a descriptor pass an empty one. The
// error comes in by value, so the stat below may change errno without harm.
DWORD ErrorFromErrno(int error, const std::string& native) {
  switch (error) {
    case ENOENT: {
      size_t slash = native.find_last_of('/');
      // Windows tells a missing file from a missing directory, Linux does not, so the parent is
      // looked up. For "/r/C/a/b.txt" the answer is ERROR_FILE_NOT_FOUND if "/r/C/a" is a
      // directory and ERROR_PATH_NOT_FOUND if not.
      std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : native.substr(0, slash);
      struct stat st {};
      return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
    }
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
      return ERROR_ACCESS_DENIED;
    case EEXIST:
      return ERROR_FILE_EXISTS;
    case ENOTEMPTY:
      return ERROR_DIR_NOT_EMPTY;
    case EMFILE:
    case ENFILE:
      return ERROR_TOO_MANY_OPEN_FILES;
    case ENAMETOOLONG:
      return ERROR_FILENAME_EXCED_RANGE;
    case ENOSPC:
    case EDQUOT:
      return ERROR_DISK_FULL;
    case EBADF:
      return ERROR_INVALID_HANDLE;
    case EINVAL:
      return ERROR_INVALID_PARAMETER;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case ELOOP:
      return ERROR_PATH_NOT_FOUND;
    case EBUSY:
      return ERROR_BUSY;
    default:
      return ERROR_GEN_FAILURE;
  }
}

}  // namespace tarvole_posix

namespace {

using tarvole_posix::ErrorFromErrno;
using tarvole_posix::MapPath;

constexpr DWORD kReadRights = GENERIC_READ | GENERIC_ALL | FILE_READ_DATA;
constexpr DWORD kWriteRights = GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA;
// GENERIC_WRITE is in both the write and the append set and so grants both. FILE_APPEND_DATA alone
// grants append without write, the case CreateFileW opens with O_APPEND.
constexpr DWORD kAppendRights = GENERIC_WRITE | GENERIC_ALL | FILE_APPEND_DATA;
constexpr DWORD kDeleteRights = GENERIC_ALL | DELETE;

// What one open handle allows and lets others do, for the in-process sharing check.
struct ShareEntry {
  // The rights this handle asked for, with append counted as write. The share field holds the
  // FILE_SHARE bits it grants to others.
  bool read, write, del;
  DWORD share;
};

// The state behind one file handle: the descriptor, what the handle may do, and its place in the
// sharing table. The rights are checked here in each call, as the descriptor's own mode can be
// wider than what was asked for.
class FileObject : public tarvole_posix::HandleObject {
 public:
  FileObject(int fd, bool ownsFd) : HandleObject(tarvole_posix::HandleKind::File), fd(fd), ownsFd(ownsFd) {}
  void OnLastHandleClosed() override;

  int fd;
  // False for the standard streams: their descriptor is not closed with the handle, a read returns
  // after its first piece, and SetFilePointer refuses them.
  bool ownsFd;
  bool canRead = false;
  bool canWrite = false;   // FILE_WRITE_DATA: writes at the file pointer
  bool canAppend = false;  // FILE_APPEND_DATA
  bool isDirectory = false;
  // Device and inode of the open file. It stays zero for directories and standard streams, which
  // do not enter the sharing table.
  std::pair<dev_t, ino_t> key{};
  bool shared = false;  // registered in the sharing table
  ShareEntry share{};
  std::mutex ioLock;  // one call at a time moves the file pointer
};

std::mutex g_shareLock;
// Keyed by the file itself, so two paths to one file meet here, and a multimap because several
// handles may be open on it. The pointers do not own their objects: an entry must be gone before
// its object is. Guarded by g_shareLock.
std::multimap<std::pair<dev_t, ino_t>, FileObject*> g_shareTable;

// The caller must hold g_shareLock. The test runs both ways against each open handle. Take one
// that reads and shares reading: a newcomer wanting to write fails the first test, and one that
// reads but shares nothing fails the second. A file nobody has open passes.
bool ShareAllows(const std::pair<dev_t, ino_t>& key, const ShareEntry& want) {
  auto range = g_shareTable.equal_range(key);
  for (auto it = range.first; it != range.second; ++it) {
    const ShareEntry& have = it->second->share;
    if ((want.read && !(have.share & FILE_SHARE_READ)) || (want.write && !(have.share & FILE_SHARE_WRITE)) ||
        (want.del && !(have.share & FILE_SHARE_DELETE)))
      return false;
    if ((have.read && !(want.share & FILE_SHARE_READ)) || (have.write && !(want.share & FILE_SHARE_WRITE)) ||
        (have.del && !(want.share & FILE_SHARE_DELETE)))
      return false;
  }
  return true;
}

// The table entry goes before the descriptor is closed. While the descriptor is open the inode
// cannot be reused, so a new file cannot run into a stale entry. A second call does nothing, since
// both shared and fd are reset.
void FileObject::OnLastHandleClosed() {
  if (shared) {
    std::lock_guard<std::mutex> hold(g_shareLock);
    auto range = g_shareTable.equal_range(key);
    for (auto it = range.first; it != range.second; ++it) {
      if (it->second == this) {
        g_shareTable.erase(it);
        break;
      }
    }
    shared = false;
  }
  if (ownsFd && fd >= 0) close(fd);
  fd = -1;
}

// Sets the last error itself, so callers just return their failure value. The shared pointer keeps
// the object alive for the length of the call even if another thread closes the handle.
std::shared_ptr<FileObject> FileFromHandle(HANDLE h) {
  auto file = tarvole_posix::ReferenceHandleAs<FileObject>(h, tarvole_posix::HandleKind::File);
  if (!file) SetLastError(ERROR_INVALID_HANDLE);
  return file;
}

// Follows links, so a link to a directory counts as a directory; a path that cannot be looked up
// does not.
bool IsDirectoryPath(const std::string& native) {
  struct stat st {};
  return stat(native.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The descriptors directories were made with, by the directory itself (device and inode), so that
// a directory removed and made again by other means does not show an old one. Linux enforces none
// of it; tests read back what was asked for.
struct DirectoryDescriptor {
  // The path it was made under. DirectorySddl compares it, so an inode number reused for a
  // directory elsewhere does not show the old descriptor.
  std::string native;
  std::u16string sddl;
};
std::mutex g_descriptorLock;
std::map<std::pair<dev_t, ino_t>, DirectoryDescriptor> g_descriptors;

void RecordDirectoryDescriptor(const std::string& native, const std::u16string& sddl) {
  struct stat st {};
  if (stat(native.c_str(), &st) != 0) return;
  std::lock_guard<std::mutex> hold(g_descriptorLock);
  if (sddl.empty()) {
    // A directory made without a descriptor may have received the inode number of a removed one;
    // erasing keeps it from inheriting that entry.
    g_descriptors.erase({st.st_dev, st.st_ino});
  } else {
    g_descriptors[{st.st_dev, st.st_ino}] = DirectoryDescriptor{native, sddl};
  }
}

// Takes a stat result from before the removal, because afterwards the path no longer leads to the
// inode.
void ForgetDirectoryDescriptor(const struct stat& st) {
  std::lock_guard<std::mutex> hold(g_descriptorLock);
  g_descriptors.erase({st.st_dev, st.st_ino});
}

}  // namespace

// The order matters: map the path, check the arguments, branch off directories, open, check
// sharing, and truncate last. The last error is set on success too, where ERROR_ALREADY_EXISTS
// tells a caller that the file was there before.
HANDLE WINAPI CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                          LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                          DWORD dwFlagsAndAttributes, HANDLE hTemplateFile) {
  (void)lpSecurityAttributes;
  (void)hTemplateFile;
  std::string native;
  DWORD error = 0;
  if (!MapPath(lpFileName, &native, &error)) {
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
  }
  // The dispositions are consecutive numbers, so a range test covers them.
  if (dwCreationDisposition < CREATE_NEW || dwCreationDisposition > TRUNCATE_EXISTING ||
      (dwShareMode & ~(FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  // For sharing, appending counts as writing. The two are kept apart below because they open the
  // file differently.
  ShareEntry want{(dwDesiredAccess & kReadRights) != 0, (dwDesiredAccess & (kWriteRights | kAppendRights)) != 0,
                  (dwDesiredAccess & kDeleteRights) != 0, dwShareMode};
  bool writeData = (dwDesiredAccess & kWriteRights) != 0;
  bool appendData = (dwDesiredAccess & kAppendRights) != 0;
  // The right to append is not enough to empty a file.
  if (dwCreationDisposition == TRUNCATE_EXISTING && !writeData) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }

  // Directories leave through their own branch, ahead of the open that may create a file. Their
  // handles skip the sharing table and carry no read or write right.
  if (IsDirectoryPath(native)) {
    // A directory opens only with backup semantics, and only for what directories allow.
    if (!(dwFlagsAndAttributes & FILE_FLAG_BACKUP_SEMANTICS) || writeData || appendData) {
      SetLastError(ERROR_ACCESS_DENIED);
      return INVALID_HANDLE_VALUE;
    }
    if (dwCreationDisposition == CREATE_NEW) {
      SetLastError(ERROR_FILE_EXISTS);
      return INVALID_HANDLE_VALUE;
    }
    int fd = open(native.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      SetLastError(ErrorFromErrno(errno, native));
      return INVALID_HANDLE_VALUE;
    }
    auto dir = std::make_shared<FileObject>(fd, true);
    dir->isDirectory = true;
    SetLastError(dwCreationDisposition == OPEN_ALWAYS ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return tarvole_posix::InsertHandle(dir);
  }

  // A handle that asked for neither, such as one for DELETE alone, still needs a descriptor and
  // opens for reading. Its canRead stays false, so ReadFile refuses it.
  int mode = want.write ? (want.read ? O_RDWR : O_WRONLY) : O_RDONLY;
  // With O_APPEND the kernel puts each write at the end of the file, wherever SetFilePointer has
  // moved to.
  if (appendData && !writeData) mode |= O_APPEND;
  mode |= O_CLOEXEC;
  bool created = false;
  int fd = -1;
  // O_EXCL is what reveals whether this call made the file. OPEN_ALWAYS on an existing file fails
  // the first open with EEXIST, succeeds in the second and leaves created false. If the file
  // vanishes between the two, the loop starts over, at most eight times.
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    bool mayCreate = dwCreationDisposition == CREATE_NEW || dwCreationDisposition == CREATE_ALWAYS ||
                     dwCreationDisposition == OPEN_ALWAYS;
    if (mayCreate) {
      fd = open(native.c_str(), mode | O_CREAT | O_EXCL, 0666);
      if (fd >= 0) {
        created = true;
        break;
      }
      // For CREATE_NEW an existing file is the final answer. Other errors, such as a missing
      // directory, would not change with another try.
      if (errno != EEXIST || dwCreationDisposition == CREATE_NEW) break;
    }
    // No O_TRUNC here: the sharing check has yet to come, and a refused open must not have emptied
    // a file that another handle is using.
    fd = open(native.c_str(), mode);
    if (fd < 0 && errno == ENOENT && mayCreate) continue;  // removed in between: create it
    break;
  }
  if (fd < 0) {
    int e = errno;
    SetLastError(e == EEXIST ? ERROR_FILE_EXISTS : ErrorFromErrno(e, native));
    return INVALID_HANDLE_VALUE;
  }
  struct stat st {};
  // Asking the descriptor, not the path, gives the key of the file really opened, even if the name
  // has since been given to another one.
  fstat(fd, &st);
  auto file = std::make_shared<FileObject>(fd, true);
  file->canRead = want.read;
  file->canWrite = writeData;
  file->canAppend = appendData;
  file->key = {st.st_dev, st.st_ino};
  file->share = want;
  {
    // Check and entry happen under one hold of the lock. Otherwise two conflicting opens could
    // both pass the check before either was in the table.
    std::lock_guard<std::mutex> hold(g_shareLock);
    if (!ShareAllows(file->key, want)) {
      // No handle exists yet whose closing would do this, so the descriptor is closed by hand.
      close(fd);
      file->fd = -1;
      SetLastError(ERROR_SHARING_VIOLATION);
      return INVALID_HANDLE_VALUE;
    }
    g_shareTable.emplace(file->key, file.get());
    file->shared = true;
  }
  bool existed = !created;
  if (existed && (dwCreationDisposition == CREATE_ALWAYS || dwCreationDisposition == TRUNCATE_EXISTING)) {
    if (ftruncate(fd, 0) != 0) {
      // The error is translated first, because the cleanup on the next line closes the descriptor
      // and may overwrite errno. That cleanup also takes the file out of the sharing table.
      DWORD e = ErrorFromErrno(errno, native);
      file->OnLastHandleClosed();
      SetLastError(e);
      return INVALID_HANDLE_VALUE;
    }
  }
  HANDLE h = tarvole_posix::InsertHandle(file);
  SetLastError(existed && (dwCreationDisposition == CREATE_ALWAYS || dwCreationDisposition == OPEN_ALWAYS)
                   ? ERROR_ALREADY_EXISTS
                   : ERROR_SUCCESS);
  return h;
}

BOOL WINAPI ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
                     LPOVERLAPPED lpOverlapped) {
  // Cleared first, so that the early failures below report zero bytes.
  if (lpNumberOfBytesRead) *lpNumberOfBytesRead = 0;
  auto file = FileFromHandle(hFile);
  if (!file) return FALSE;
  if (lpOverlapped) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (file->isDirectory) {
    SetLastError(ERROR_INVALID_FUNCTION);
    return FALSE;
  }
  if (!file->canRead) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (!lpBuffer && nNumberOfBytesToRead) {
    SetLastError(ERROR_INVALID_USER_BUFFER);
    return FALSE;
  }
  std::lock_guard<std::mutex> hold(file->ioLock);
  DWORD done = 0;
  // read may return less than was asked, so the loop goes on until the buffer is full or the file
  // ends. Asking for 100 bytes with 30 left reads 30, then 0, and returns TRUE with a count of 30:
  // the end of the file is a success.
  while (done < nNumberOfBytesToRead) {
    ssize_t n = read(file->fd, static_cast<char*>(lpBuffer) + done, nNumberOfBytesToRead - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Bytes that arrived before the error are still reported.
      if (lpNumberOfBytesRead) *lpNumberOfBytesRead = done;
      SetLastError(ErrorFromErrno(errno, ""));
      return FALSE;
    }
    if (n == 0) break;
    done += static_cast<DWORD>(n);
    // Without this a console read would wait until the whole buffer was full, not just for the
    // next line.
    if (file->ownsFd == false) break;  // a console or pipe answers what it has
  }
  if (lpNumberOfBytesRead) *lpNumberOfBytesRead = done;
  return TRUE;
}

BOOL WINAPI WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
                      LPOVERLAPPED lpOverlapped) {
  if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = 0;
  auto file = FileFromHandle(hFile);
  if (!file) return FALSE;
  if (lpOverlapped) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (file->isDirectory || !(file->canWrite || file->canAppend)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (!lpBuffer && nNumberOfBytesToWrite) {
    SetLastError(ERROR_INVALID_USER_BUFFER);
    return FALSE;
  }
  std::lock_guard<std::mutex> hold(file->ioLock);
  DWORD done = 0;
  while (done < nNumberOfBytesToWrite) {
    ssize_t n = write(file->fd, static_cast<const char*>(lpBuffer) + done, nNumberOfBytesToWrite - done);
    if (n < 0 && errno == EINTR) continue;
    // A result of zero is taken as a full disk; retrying it could keep the loop running without
    // progress.
    if (n <= 0) {
      if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = done;
      SetLastError(n < 0 ? ErrorFromErrno(errno, "") : ERROR_DISK_FULL);
      return FALSE;
    }
    done += static_cast<DWORD>(n);
  }
  if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = done;
  return TRUE;
}

DWORD WINAPI SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh, DWORD dwMoveMethod) {
  auto file = FileFromHandle(hFile);
  if (!file) return INVALID_SET_FILE_POINTER;
  // The standard streams are refused even when they are redirected to a file that could seek.
  if (file->isDirectory || !file->ownsFd) {
    SetLastError(file->isDirectory ? ERROR_INVALID_FUNCTION : ERROR_INVALID_HANDLE);
    return INVALID_SET_FILE_POINTER;
  }
  // With a high half, the low half is joined as unsigned, so its top bit does not spill upwards:
  // high 0 and low -1 mean 4294967295. Without a high half the distance is signed, and -1 moves
  // back one byte.
  int64_t distance =
      lpDistanceToMoveHigh
          ? static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(*lpDistanceToMoveHigh)) << 32) |
                                 static_cast<uint32_t>(lDistanceToMove))
          : static_cast<int64_t>(lDistanceToMove);
  // Held from reading the old position to setting the new one, so no read or write through this
  // handle moves it in between.
  std::lock_guard<std::mutex> hold(file->ioLock);
  int64_t base = 0;
  if (dwMoveMethod == FILE_BEGIN) {
    base = 0;
  } else if (dwMoveMethod == FILE_CURRENT) {
    base = lseek(file->fd, 0, SEEK_CUR);
  } else if (dwMoveMethod == FILE_END) {
    struct stat st {};
    fstat(file->fd, &st);
    base = st.st_size;
  } else {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  int64_t target = base + distance;
  if (target < 0) {
    SetLastError(ERROR_NEGATIVE_SEEK);
    return INVALID_SET_FILE_POINTER;
  }
  // Without a place for the high half, 0xFFFFFFFE is the largest position that can be returned, as
  // 0xFFFFFFFF is the failure value. The check comes before the move, so the pointer stays where
  // it was.
  if (!lpDistanceToMoveHigh && target > 0xFFFFFFFELL) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  if (lseek(file->fd, target, SEEK_SET) < 0) {
    SetLastError(ErrorFromErrno(errno, ""));
    return INVALID_SET_FILE_POINTER;
  }
  if (lpDistanceToMoveHigh) *lpDistanceToMoveHigh = static_cast<LONG>(target >> 32);
  DWORD low = static_cast<DWORD>(target);
  // A position whose low half reads as the failure value tells the caller so by a clear error.
  if (low == INVALID_SET_FILE_POINTER) SetLastError(NO_ERROR);
  return low;
}

// Splits the size into two halves: 5368709120 bytes give high 1 and low 1073741824. It takes no
// lock because the file pointer is not involved.
DWORD WINAPI GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh) {
  auto file = FileFromHandle(hFile);
  if (!file) return INVALID_FILE_SIZE;
  struct stat st {};
  if (file->isDirectory || fstat(file->fd, &st) != 0) {
    SetLastError(file->isDirectory ? ERROR_INVALID_FUNCTION : ErrorFromErrno(errno, ""));
    return INVALID_FILE_SIZE;
  }
  uint64_t size = static_cast<uint64_t>(st.st_size);
  if (lpFileSizeHigh) *lpFileSizeHigh = static_cast<DWORD>(size >> 32);
  // Here the low half of a real size equals the failure value, and a last error of NO_ERROR is how
  // the caller tells them apart.
  if (static_cast<DWORD>(size) == INVALID_FILE_SIZE) SetLastError(NO_ERROR);
  return static_cast<DWORD>(size);
}

// Makes the current file pointer the end of the file, cutting it or extending it with zero bytes.
// The right to append alone is not enough.
BOOL WINAPI SetEndOfFile(HANDLE hFile) {
  auto file = FileFromHandle(hFile);
  if (!file) return FALSE;
  if (file->isDirectory || !file->canWrite) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  std::lock_guard<std::mutex> hold(file->ioLock);
  off_t at = lseek(file->fd, 0, SEEK_CUR);
  if (at < 0 || ftruncate(file->fd, at) != 0) {
    SetLastError(ErrorFromErrno(errno, ""));
    return FALSE;
  }
  return TRUE;
}

BOOL WINAPI FlushFileBuffers(HANDLE hFile) {
  auto file = FileFromHandle(hFile);
  if (!file) return FALSE;
  // A handle opened for reading alone cannot flush.
  if (file->isDirectory || !(file->canWrite || file->canAppend)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // Pipes and terminals have nothing to flush.
  if (fsync(file->fd) != 0 && errno != EINVAL && errno != EROFS) {
    SetLastError(ErrorFromErrno(errno, ""));
    return FALSE;
  }
  return TRUE;
}

BOOL WINAPI CreateDirectoryW(LPCWSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes) {
  std::string native;
  DWORD error = 0;
  if (!MapPath(lpPathName, &native, &error)) {
    SetLastError(error);
    return FALSE;
  }
  // A descriptor that is not one is refused before anything is made, as Windows refuses it.
  std::u16string sddl;
  if (lpSecurityAttributes != nullptr && lpSecurityAttributes->lpSecurityDescriptor != nullptr &&
      !tarvole_posix::ReadSecurityDescriptorSddl(lpSecurityAttributes->lpSecurityDescriptor, &sddl)) {
    SetLastError(ERROR_INVALID_SECURITY_DESCR);
    return FALSE;
  }
  // Parents are not created, apart from the drive directory that MapPath makes.
  if (mkdir(native.c_str(), 0777) != 0) {
    int e = errno;
    // Two codes differ from ErrorFromErrno, which would answer ERROR_FILE_EXISTS for an existing
    // name and could answer ERROR_FILE_NOT_FOUND where a parent is missing.
    SetLastError(e == EEXIST ? ERROR_ALREADY_EXISTS : e == ENOENT ? ERROR_PATH_NOT_FOUND : ErrorFromErrno(e, native));
    return FALSE;
  }
  // The descriptor goes to the new directory only; one that already existed kept its own above.
  RecordDirectoryDescriptor(native, sddl);
  return TRUE;
}

BOOL WINAPI RemoveDirectoryW(LPCWSTR lpPathName) {
  std::string native;
  DWORD error = 0;
  if (!MapPath(lpPathName, &native, &error)) {
    SetLastError(error);
    return FALSE;
  }
  struct stat before {};
  // Looked up before the removal, since the descriptor table is keyed by device and inode.
  const bool known = stat(native.c_str(), &before) == 0;
  if (rmdir(native.c_str()) != 0) {
    int e = errno;
    // ENOTDIR has two causes. If "a.txt" is a file, removing "a.txt" gives ERROR_DIRECTORY because
    // the path itself exists, while "a.txt\b" gives ERROR_PATH_NOT_FOUND. A directory with
    // contents may be reported by rmdir as EEXIST or ENOTEMPTY, and both end as
    // ERROR_DIR_NOT_EMPTY.
    SetLastError(e == ENOTDIR && !IsDirectoryPath(native) && access(native.c_str(), F_OK) == 0 ? ERROR_DIRECTORY
                 : e == EEXIST                                                                 ? ERROR_DIR_NOT_EMPTY
                               : ErrorFromErrno(e, native));
    return FALSE;
  }
  if (known) ForgetDirectoryDescriptor(before);
  return TRUE;
}

BOOL WINAPI DeleteFileW(LPCWSTR lpFileName) {
  std::string native;
  DWORD error = 0;
  if (!MapPath(lpFileName, &native, &error)) {
    SetLastError(error);
    return FALSE;
  }
  struct stat st {};
  // Looks at a link itself, which is also what unlink removes.
  if (lstat(native.c_str(), &st) != 0) {
    SetLastError(ErrorFromErrno(errno, native));
    return FALSE;
  }
  if (S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // Held until after unlink, so that CreateFileW cannot register a handle between the check and
  // the removal.
  std::lock_guard<std::mutex> hold(g_shareLock);
  // Linux would remove the name of an open file without complaint. This request shares everything
  // and wants just deletion, so it fails exactly when an open handle lacks FILE_SHARE_DELETE.
  if (!ShareAllows({st.st_dev, st.st_ino},
                   ShareEntry{false, false, true, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE})) {
    SetLastError(ERROR_SHARING_VIOLATION);
    return FALSE;
  }
  if (unlink(native.c_str()) != 0) {
    SetLastError(ErrorFromErrno(errno, native));
    return FALSE;
  }
  return TRUE;
}

DWORD WINAPI GetFileAttributesW(LPCWSTR lpFileName) {
  std::string native;
  DWORD error = 0;
  if (!MapPath(lpFileName, &native, &error)) {
    SetLastError(error);
    return INVALID_FILE_ATTRIBUTES;
  }
  struct stat st {};
  // Follows links, so one whose target is gone is reported as missing.
  if (stat(native.c_str(), &st) != 0) {
    SetLastError(ErrorFromErrno(errno, native));
    return INVALID_FILE_ATTRIBUTES;
  }
  DWORD attributes = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
  // Looks at the owner's write bit, whoever is calling: mode 0644 gives the archive attribute
  // alone, 0444 adds read-only.
  if (!(st.st_mode & S_IWUSR)) attributes |= FILE_ATTRIBUTE_READONLY;
  return attributes;
}

// True for directories as well. When it is false, the last error is the one GetFileAttributesW
// set.
BOOL WINAPI PathFileExistsW(LPCWSTR pszPath) { return GetFileAttributesW(pszPath) != INVALID_FILE_ATTRIBUTES; }

DWORD WINAPI GetTempPathW(DWORD nBufferLength, LPWSTR lpBuffer) {
  static const char16_t kTemp[] = u"C:\\Temp\\";
  std::string native;
  DWORD error = 0;
  // The result is ignored because from the second call on the directory normally exists.
  if (MapPath(kTemp, &native, &error)) mkdir(native.c_str(), 0777);
  DWORD length = static_cast<DWORD>(sizeof(kTemp) / sizeof(kTemp[0]) - 1);
  // The path has 8 characters. A null buffer, or one of 8 or fewer, gets the size needed with the
  // terminating zero, 9; success answers 8, without it.
  if (!lpBuffer || nBufferLength <= length) return length + 1;
  memcpy(lpBuffer, kTemp, sizeof(kTemp));
  return length;
}

HANDLE WINAPI GetStdHandle(DWORD nStdHandle) {
  static std::mutex lock;
  // Made on first request and kept, so repeated calls answer the same handle for a stream.
  static HANDLE handles[3] = {nullptr, nullptr, nullptr};
  int fd = nStdHandle == STD_INPUT_HANDLE    ? 0
           : nStdHandle == STD_OUTPUT_HANDLE ? 1
           : nStdHandle == STD_ERROR_HANDLE  ? 2
                                             : -1;
  if (fd < 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return INVALID_HANDLE_VALUE;
  }
  std::lock_guard<std::mutex> hold(lock);
  if (!handles[fd]) {
    auto file = std::make_shared<FileObject>(fd, false);
    file->canRead = fd == 0;
    file->canWrite = fd != 0;
    handles[fd] = tarvole_posix::InsertHandle(file);
  }
  return handles[fd];
}

namespace tarvole_testing {

// Takes effect with the next path mapped; files already open stay where they are. An empty
// directory brings back the default root.
void SetDriveRoot(const std::string& directory) {
  std::lock_guard<std::mutex> hold(tarvole_posix::g_rootLock);
  tarvole_posix::g_rootOverride = directory;
}

std::string GetDriveRoot() { return tarvole_posix::DriveRoot(); }

// Answers an empty string for a path that cannot be mapped. Like other uses of MapPath, it may
// create the drive's directory.
std::string NativePath(const std::u16string& path) {
  std::string native;
  DWORD error = 0;
  return tarvole_posix::MapPath(path.c_str(), &native, &error) ? native : std::string();
}

std::u16string DirectorySddl(const std::u16string& path) {
  std::string native;
  DWORD error = 0;
  struct stat st {};
  if (!tarvole_posix::MapPath(path.c_str(), &native, &error) || stat(native.c_str(), &st) != 0) return std::u16string();
  std::lock_guard<std::mutex> hold(g_descriptorLock);
  auto found = g_descriptors.find({st.st_dev, st.st_ino});
  // Both the inode and the mapped path must match, so asking through a link to the directory finds
  // nothing.
  return found != g_descriptors.end() && found->second.native == native ? found->second.sddl : std::u16string();
}

}  // namespace tarvole_testing
