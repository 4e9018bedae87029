// Linux stand-in: mutexes. An unnamed mutex lives in this process only; a named one is shared by every
// process of the machine through a file in a shared-memory directory.
#include "platform/posix/base.h"
#include "platform/posix/kernel.h"
#include "platform/posix/kernel_internal.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace tarvole_posix {

namespace {

// Named-mutex ownership must tell apart threads of different processes, and a process that was
// given the id of one that died owning a mutex must not take itself for that owner: the process
// part of the token is drawn at random, afresh in a forked child.
uint32_t ProcessStamp() {
  static std::atomic<uint64_t> stamp{0};  // pid << 32 | random part
  const uint64_t pid = static_cast<uint32_t>(getpid());
  uint64_t seen = stamp.load(std::memory_order_acquire);
  if ((seen >> 32) == pid) return static_cast<uint32_t>(seen);
  uint32_t random = 0;
  if (getrandom(&random, sizeof(random), GRND_NONBLOCK) != static_cast<ssize_t>(sizeof(random))) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    random = static_cast<uint32_t>(now.tv_nsec) ^ static_cast<uint32_t>(now.tv_sec << 20) ^ static_cast<uint32_t>(pid);
  }
  const uint64_t mine = (pid << 32) | random;
  // The first thread of this process to get here decides; the others take its value.
  if (stamp.compare_exchange_strong(seen, mine, std::memory_order_acq_rel)) return random;
  return static_cast<uint32_t>(seen);
}

uint64_t OwnerToken() { return (static_cast<uint64_t>(ProcessStamp()) << 32) | CurrentThreadId(); }

// ---------------------------------------------------------------------------------------------
// Unnamed mutexes live in this process only.

class LocalMutex : public MutexBase {
 public:
  bool TryAcquire(DWORD tid, bool* abandoned) override {
    if (owner == 0) {
      owner = tid;
      count = 1;
      *abandoned = abandonedFlag;
      abandonedFlag = false;
      NoteOwned(std::static_pointer_cast<MutexBase>(shared_from_this()));
      return true;
    }
    if (owner != tid) return false;
    ++count;
    return true;
  }
  void UndoAcquire(DWORD, bool abandoned) override {
    if (--count == 0) {
      owner = 0;
      abandonedFlag = abandoned;
    }
  }
  void AbandonByEndingThread() override {
    if (owner == CurrentThreadId()) {
      owner = 0;
      count = 0;
      abandonedFlag = true;
    }
  }
  BOOL Release() override {
    {
      std::lock_guard<std::mutex> lk(WaitLock());
      if (owner != CurrentThreadId() || count == 0) {
        SetLastError(ERROR_NOT_OWNER);
        return FALSE;
      }
      if (--count == 0) owner = 0;
    }
    NotifyWaiters();
    return TRUE;
  }

 private:
  DWORD owner = 0;  // all guarded by WaitLock
  DWORD count = 0;
  bool abandonedFlag = false;
};

// ---------------------------------------------------------------------------------------------
// Named mutexes: one file per name in a shared-memory directory, holding a robust process-shared
// mutex (its owner's death shows as EOWNERDEAD) and the owner's recursion count. Every process
// that has the name open holds a read lock on byte 0 of the file; a process that finds nobody
// holding it starts the object afresh, so the name lives exactly as long as some handle to it.

constexpr uint32_t kSharedMagic = 0x544D5458;  // "TMTX"

struct SharedMutex {
  uint32_t magic;
  uint32_t reserved;
  pthread_mutex_t lock;
  uint64_t owner;             // OwnerToken of the owner, 0 when free (atomic)
  uint32_t count;             // recursion count, touched by the owner only (atomic)
  uint32_t abandonedPending;  // an abandonment not yet reported to an acquirer (atomic)
};

std::string SharedDirectory() {
  const char* dir = getenv("TARVOLE_SHM_DIR");
  return dir && *dir ? std::string(dir) : std::string("/dev/shm");
}

// File-name-safe form of an object name: no '/' or other special character reaches the path.
std::string EncodeName(const std::u16string& name) {
  std::string out;
  static const char* hex = "0123456789ABCDEF";
  for (char16_t c : name) {
    if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_' || c == u'-') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      for (int shift = 12; shift >= 0; shift -= 4) out += hex[(c >> shift) & 0xF];
    }
  }
  if (out.size() > 200) {
    uint64_t h = 1469598103934665603ull;
    for (char16_t c : name) {
      h ^= c;
      h *= 1099511628211ull;
    }
    out.resize(120);
    out += '~';
    for (int shift = 60; shift >= 0; shift -= 4) out += hex[(h >> shift) & 0xF];
  }
  return out;
}

// Mappings stay for the life of the process: the kernel's robust-mutex list of a thread that
// owns one refers to it by address.
std::mutex& MappingsLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}
std::map<std::pair<dev_t, ino_t>, SharedMutex*>& Mappings() {
  static auto* mappings = new std::map<std::pair<dev_t, ino_t>, SharedMutex*>;
  return *mappings;
}

bool LockByte(int fd, short type, off_t at, bool wait) {
  struct flock fl;
  memset(&fl, 0, sizeof(fl));
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = at;
  fl.l_len = 1;
  for (;;) {
    if (fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) == 0) return true;
    if (errno != EINTR) return false;
  }
}

class NamedMutex : public MutexBase {
 public:
  ~NamedMutex() override {
    if (fd_ < 0) return;
    // The last holder on the machine removes the name, under the same guard that openers take.
    struct stat mine, named;
    if (LockByte(fd_, F_WRLCK, 1, true) && LockByte(fd_, F_WRLCK, 0, false) && fstat(fd_, &mine) == 0 &&
        stat(path_.c_str(), &named) == 0 && mine.st_dev == named.st_dev && mine.st_ino == named.st_ino) {
      unlink(path_.c_str());
    }
    close(fd_);
  }

  // Opens or creates the shared object; false with the last error set.
  bool Open(const std::u16string& name, bool* existed) {
    path_ = SharedDirectory() + "/tarvole-mutex-" + EncodeName(name);
    const std::string& path = path_;
    for (int attempt = 0;; ++attempt) {
      fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
      if (fd_ < 0) {
        SetLastError(errno == EACCES || errno == EPERM ? ERROR_ACCESS_DENIED : ERROR_INVALID_HANDLE);
        return false;
      }
      if (!LockByte(fd_, F_WRLCK, 1, true)) return Fail();
      // The last holder may have removed the name while this open waited for the guard.
      struct stat opened, named;
      if (fstat(fd_, &opened) == 0 && stat(path.c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
          opened.st_ino == named.st_ino) {
        break;
      }
      close(fd_);
      fd_ = -1;
      if (attempt == 100) return Fail();
    }
    bool fresh = LockByte(fd_, F_WRLCK, 0, false);
    if (!fresh && !LockByte(fd_, F_RDLCK, 0, true)) return Fail();
    struct stat st;
    if (fstat(fd_, &st) != 0) return Fail();
    if (fresh && st.st_size < static_cast<off_t>(sizeof(SharedMutex)) && ftruncate(fd_, sizeof(SharedMutex)) != 0) {
      return Fail();
    }
    if (!fresh && st.st_size < static_cast<off_t>(sizeof(SharedMutex))) return Fail();
    {
      std::lock_guard<std::mutex> lk(MappingsLock());
      auto key = std::make_pair(st.st_dev, st.st_ino);
      auto it = Mappings().find(key);
      if (it != Mappings().end()) {
        shared_ = it->second;
      } else {
        // Mapped through an open file of its own: a mapping keeps its file open, and with it
        // any lock taken through that file.
        int mapFd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
        if (mapFd < 0) return Fail();
        struct stat mapSt;
        void* mem = MAP_FAILED;
        if (fstat(mapFd, &mapSt) == 0 && mapSt.st_dev == st.st_dev && mapSt.st_ino == st.st_ino) {
          mem = mmap(nullptr, sizeof(SharedMutex), PROT_READ | PROT_WRITE, MAP_SHARED, mapFd, 0);
        }
        close(mapFd);
        if (mem == MAP_FAILED) return Fail();
        shared_ = static_cast<SharedMutex*>(mem);
        Mappings()[key] = shared_;
      }
    }
    if (fresh) {
      memset(static_cast<void*>(shared_), 0, sizeof(SharedMutex));
      pthread_mutexattr_t attr;
      pthread_mutexattr_init(&attr);
      pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
      pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
      pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ERRORCHECK);
      int rc = pthread_mutex_init(&shared_->lock, &attr);
      pthread_mutexattr_destroy(&attr);
      if (rc != 0) return Fail();
      __atomic_store_n(&shared_->magic, kSharedMagic, __ATOMIC_RELEASE);
      LockByte(fd_, F_RDLCK, 0, false);  // converts the write lock atomically
    } else if (__atomic_load_n(&shared_->magic, __ATOMIC_ACQUIRE) != kSharedMagic) {
      return Fail();
    }
    LockByte(fd_, F_UNLCK, 1, false);
    *existed = !fresh;
    return true;
  }

  bool NeedsPolling() const override { return true; }

  bool TryAcquire(DWORD, bool* abandoned) override {
    if (Recurse()) return true;
    return Took(pthread_mutex_trylock(&shared_->lock), abandoned);
  }

  // Blocks outside WaitLock; WAIT_OBJECT_0, WAIT_ABANDONED or WAIT_TIMEOUT.
  DWORD WaitAlone(DWORD ms) override {
    if (Recurse()) return WAIT_OBJECT_0;
    bool abandoned = false;
    int rc;
    if (ms == INFINITE) {
      rc = pthread_mutex_lock(&shared_->lock);
    } else if (ms == 0) {
      rc = pthread_mutex_trylock(&shared_->lock);
    } else {
      // In slices, with the tick count read between them: the wait ends at its time-out by the
      // machine's clock, or sooner when the stand-in's clock is moved past it.
      const ULONGLONG tickDeadline = GetTickCount64() + ms;
      const auto end = std::chrono::system_clock::now() + std::chrono::milliseconds(ms);
      for (;;) {
        const auto sliceEnd = std::min(end, std::chrono::system_clock::now() + std::chrono::milliseconds(20));
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(sliceEnd.time_since_epoch()).count();
        struct timespec until;
        until.tv_sec = static_cast<time_t>(ns / 1000000000);
        until.tv_nsec = static_cast<long>(ns % 1000000000);
        rc = pthread_mutex_timedlock(&shared_->lock, &until);
        if (rc == EINTR) continue;
        if (rc != ETIMEDOUT || sliceEnd == end || GetTickCount64() >= tickDeadline) break;
      }
    }
    if (!Took(rc, &abandoned)) return WAIT_TIMEOUT;
    return abandoned ? WAIT_ABANDONED : WAIT_OBJECT_0;
  }

  void UndoAcquire(DWORD, bool abandoned) override {
    uint32_t left = __atomic_sub_fetch(&shared_->count, 1, __ATOMIC_RELAXED);
    if (left == 0) {
      if (abandoned) __atomic_store_n(&shared_->abandonedPending, 1, __ATOMIC_RELAXED);
      __atomic_store_n(&shared_->owner, 0, __ATOMIC_RELAXED);
      pthread_mutex_unlock(&shared_->lock);
    }
  }

  void AbandonByEndingThread() override {
    // Given up here, on the ending thread, rather than left to the lock's robustness: that only
    // acts once the thread is gone, after its handle is signalled, and a wait that follows the
    // thread's end must find the mutex free. The lock's robustness covers a process that dies.
    if (__atomic_load_n(&shared_->owner, __ATOMIC_RELAXED) == OwnerToken()) {
      __atomic_store_n(&shared_->abandonedPending, 1, __ATOMIC_RELAXED);
      __atomic_store_n(&shared_->count, 0, __ATOMIC_RELAXED);
      __atomic_store_n(&shared_->owner, 0, __ATOMIC_RELAXED);
      pthread_mutex_unlock(&shared_->lock);
    }
  }

  BOOL Release() override {
    if (__atomic_load_n(&shared_->owner, __ATOMIC_RELAXED) != OwnerToken()) {
      SetLastError(ERROR_NOT_OWNER);
      return FALSE;
    }
    if (__atomic_sub_fetch(&shared_->count, 1, __ATOMIC_RELAXED) == 0) {
      __atomic_store_n(&shared_->owner, 0, __ATOMIC_RELAXED);
      pthread_mutex_unlock(&shared_->lock);
    }
    NotifyWaiters();  // waits of this process that poll the mutex among other objects
    return TRUE;
  }

 private:
  bool Fail() {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  bool Recurse() {
    if (__atomic_load_n(&shared_->owner, __ATOMIC_RELAXED) != OwnerToken()) return false;
    __atomic_add_fetch(&shared_->count, 1, __ATOMIC_RELAXED);
    return true;
  }
  bool Took(int rc, bool* abandoned) {
    if (rc == EOWNERDEAD) {
      pthread_mutex_consistent(&shared_->lock);
      *abandoned = true;
    } else if (rc != 0) {
      return false;
    }
    if (__atomic_exchange_n(&shared_->abandonedPending, 0, __ATOMIC_RELAXED) != 0) *abandoned = true;
    __atomic_store_n(&shared_->owner, OwnerToken(), __ATOMIC_RELAXED);
    __atomic_store_n(&shared_->count, 1, __ATOMIC_RELAXED);
    NoteOwned(std::static_pointer_cast<MutexBase>(shared_from_this()));
    return true;
  }

  std::string path_;
  int fd_ = -1;
  SharedMutex* shared_ = nullptr;
};

// Whether a process other than this one has the named mutex open: its file lives and someone holds
// the lock that marks a live name.
bool HeldByAnotherProcess(const std::u16string& name) {
  std::string path = SharedDirectory() + "/tarvole-mutex-" + EncodeName(name);
  int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  struct flock fl;
  memset(&fl, 0, sizeof(fl));
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 1;
  bool nobody = fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type == F_UNLCK;
  close(fd);
  return !nobody;
}

}  // namespace

}  // namespace tarvole_posix

using namespace tarvole_posix;

HANDLE WINAPI CreateMutexExW(LPSECURITY_ATTRIBUTES lpMutexAttributes, LPCWSTR lpName, DWORD dwFlags, DWORD) {
  if (dwFlags & ~CREATE_MUTEX_INITIAL_OWNER) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const bool initialOwner = (dwFlags & CREATE_MUTEX_INITIAL_OWNER) != 0;
  std::u16string sddl;
  if (!AttributesSddl(lpMutexAttributes, &sddl)) return nullptr;
  std::u16string name;
  if (lpName && !NormaliseName(lpName, &name)) return nullptr;

  std::shared_ptr<MutexBase> mutex;
  bool existed = false;
  {
    std::lock_guard<std::mutex> lk(NamesLock());
    if (!name.empty()) {
      auto it = Names().find(name);
      std::shared_ptr<HandleObject> found = it == Names().end() ? nullptr : it->second.lock();
      if (found) {
        if (found->Kind() != HandleKind::Mutex) {
          SetLastError(ERROR_INVALID_HANDLE);
          return nullptr;
        }
        HANDLE handle = InsertHandle(found);
        SetLastError(ERROR_ALREADY_EXISTS);
        return handle;
      }
      auto named = std::make_shared<NamedMutex>();
      if (!named->Open(name, &existed)) return nullptr;
      Names()[name] = named;
      mutex = named;
    } else {
      mutex = std::make_shared<LocalMutex>();
    }
  }
  mutex->sddl = sddl;
  HANDLE handle = InsertHandle(mutex);
  if (initialOwner && !existed) {
    if (name.empty()) {
      std::lock_guard<std::mutex> lk(WaitLock());
      bool abandoned = false;
      mutex->TryAcquire(CurrentThreadId(), &abandoned);
    } else {
      mutex->WaitAlone(INFINITE);
    }
  }
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

HANDLE WINAPI CreateMutexW(LPSECURITY_ATTRIBUTES lpMutexAttributes, BOOL bInitialOwner, LPCWSTR lpName) {
  return CreateMutexExW(lpMutexAttributes, lpName, bInitialOwner ? CREATE_MUTEX_INITIAL_OWNER : 0, MUTEX_ALL_ACCESS);
}

HANDLE WINAPI OpenMutexW(DWORD, BOOL, LPCWSTR lpName) {
  const DWORD before = GetLastError();
  HANDLE handle = OpenNamed(lpName, HandleKind::Mutex);
  if (handle || GetLastError() != ERROR_FILE_NOT_FOUND) return handle;
  // Not open in this process, but another process may hold it: open it only when its file lives.
  std::u16string name;
  if (!NormaliseName(lpName, &name) || name.empty() || !HeldByAnotherProcess(name)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  handle = CreateMutexW(nullptr, FALSE, lpName);
  if (handle) SetLastError(before);
  return handle;
}

BOOL WINAPI ReleaseMutex(HANDLE hMutex) {
  auto mutex = ReferenceHandleAs<MutexBase>(hMutex, HandleKind::Mutex);
  if (!mutex) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return mutex->Release();
}
