// Linux stand-in: kernel objects, waits, threads, thread-local slots, MulDiv, local memory.
#include "platform/posix/kernel.h"

#include "platform/posix/base.h"
#include "platform/posix/handles.h"
#include "platform/posix/internal.h"
#include "platform/posix/security.h"
#include "platform/posix/testing/kernel.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tarvole_posix {

namespace {

// ---------------------------------------------------------------------------------------------
// Handle table.

struct HandleTable {
  std::mutex lock;
  std::unordered_map<uintptr_t, std::shared_ptr<HandleObject>> entries;
  uintptr_t next = 0x100;  // like Windows: small multiples of 4, never 0 or -1
};

HandleTable& Table() {
  static HandleTable* table = new HandleTable;  // outlives static destructors that close handles
  return *table;
}

const HANDLE kCurrentProcess = reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1));
const HANDLE kCurrentThread = reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-2));

struct WaitEngine {
  std::mutex lock;
  std::condition_variable changed;
};

WaitEngine& Engine() {
  static WaitEngine* engine = new WaitEngine;
  return *engine;
}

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

class MutexBase : public HandleObject {
 public:
  MutexBase() : HandleObject(HandleKind::Mutex) {}
  bool IsWaitable() const override { return true; }
  // Under WaitLock, on the ending thread: leave the mutex abandoned if the thread owns it.
  virtual void AbandonByEndingThread() = 0;
  virtual BOOL Release() = 0;
};

// ---------------------------------------------------------------------------------------------
// Per-thread state and thread objects.

class ThreadObject : public HandleObject {
 public:
  ThreadObject() : HandleObject(HandleKind::Thread) {}
  bool IsWaitable() const override { return true; }
  bool TryAcquire(DWORD, bool*) override { return done; }
  // Guarded by WaitLock.
  bool done = false;
  DWORD exitCode = STILL_ACTIVE;
  DWORD tid = 0;
  DWORD suspendCount = 0;
};

class ProcessObject : public HandleObject {
 public:
  ProcessObject() : HandleObject(HandleKind::Process) {}
  bool IsWaitable() const override { return true; }  // the own process never ends while it waits
};

constexpr DWORD kTlsSlots = TLS_MINIMUM_AVAILABLE + 1024;

struct ThreadState {
  struct Slot {
    uint64_t generation = 0;
    LPVOID value = nullptr;
  };
  std::vector<Slot> tls;
  std::vector<std::weak_ptr<MutexBase>> owned;
  std::shared_ptr<ThreadObject> self;
  bool finished = false;
  ~ThreadState();
};

thread_local ThreadState t_state;

std::vector<void (*)()>& ExitHooks() {
  static std::vector<void (*)()>* hooks = new std::vector<void (*)()>;
  return *hooks;
}
std::mutex& ExitHooksLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}

std::shared_ptr<ThreadObject> CurrentThreadObject() {
  if (!t_state.self) {
    auto self = std::make_shared<ThreadObject>();
    self->tid = CurrentThreadId();
    t_state.self = self;
  }
  return t_state.self;
}

void FinishThread(ThreadState& state, DWORD exitCode) {
  if (state.finished) return;
  state.finished = true;
  if (static_cast<pid_t>(CurrentThreadId()) != getpid()) {
    std::vector<void (*)()> hooks;
    {
      std::lock_guard<std::mutex> lk(ExitHooksLock());
      hooks = ExitHooks();
    }
    for (auto hook : hooks) hook();
  }
  {
    std::lock_guard<std::mutex> lk(WaitLock());
    for (auto& weak : state.owned) {
      if (auto mutex = weak.lock()) mutex->AbandonByEndingThread();
    }
    state.owned.clear();
    if (state.self) {
      state.self->done = true;
      state.self->exitCode = exitCode;
    }
  }
  NotifyWaiters();
  state.tls.clear();
}

ThreadState::~ThreadState() { FinishThread(*this, 0); }

void NoteOwned(const std::shared_ptr<MutexBase>& mutex) {
  for (auto& weak : t_state.owned) {
    if (weak.lock() == mutex) return;
  }
  t_state.owned.erase(std::remove_if(t_state.owned.begin(), t_state.owned.end(),
                                     [](const std::weak_ptr<MutexBase>& w) { return w.expired(); }),
                      t_state.owned.end());
  t_state.owned.push_back(mutex);
}

// ---------------------------------------------------------------------------------------------
// Events.

class EventObject : public HandleObject {
 public:
  EventObject(bool manual, bool signalled) : HandleObject(HandleKind::Event), manual(manual), signalled(signalled) {}
  bool IsWaitable() const override { return true; }
  bool TryAcquire(DWORD, bool*) override {
    if (!signalled) return false;
    if (!manual) signalled = false;
    return true;
  }
  void UndoAcquire(DWORD, bool) override {
    if (!manual) signalled = true;
  }
  const bool manual;
  bool signalled;  // guarded by WaitLock
};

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
  DWORD WaitAlone(DWORD ms) {
    if (Recurse()) return WAIT_OBJECT_0;
    bool abandoned = false;
    int rc;
    if (ms == INFINITE) {
      rc = pthread_mutex_lock(&shared_->lock);
    } else if (ms == 0) {
      rc = pthread_mutex_trylock(&shared_->lock);
    } else {
      struct timespec until;
      clock_gettime(CLOCK_REALTIME, &until);
      until.tv_sec += ms / 1000;
      until.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
      if (until.tv_nsec >= 1000000000L) {
        until.tv_sec += 1;
        until.tv_nsec -= 1000000000L;
      }
      do {
        rc = pthread_mutex_timedlock(&shared_->lock, &until);
      } while (rc == EINTR);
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

// ---------------------------------------------------------------------------------------------
// The namespace of named objects in this process.

std::mutex& NamesLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}
std::map<std::u16string, std::weak_ptr<HandleObject>>& Names() {
  static auto* names = new std::map<std::u16string, std::weak_ptr<HandleObject>>;
  return *names;
}

// The name without its namespace prefix; false with the last error for a name Windows refuses.
bool NormaliseName(LPCWSTR lpName, std::u16string* name) {
  std::u16string text(lpName);
  for (const char16_t* prefixText : {u"Global\\", u"Local\\"}) {
    const std::u16string prefix(prefixText);
    if (text.compare(0, prefix.size(), prefix) == 0) {
      text.erase(0, prefix.size());
      break;
    }
  }
  if (text.size() >= MAX_PATH) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  *name = text;
  return true;
}

// The SDDL text the attributes carry; false with the last error for a descriptor that is not one.
bool AttributesSddl(LPSECURITY_ATTRIBUTES attributes, std::u16string* sddl) {
  sddl->clear();
  if (!attributes || !attributes->lpSecurityDescriptor) return true;
  if (!ReadSecurityDescriptorSddl(attributes->lpSecurityDescriptor, sddl)) {
    SetLastError(ERROR_INVALID_SECURITY_DESCR);
    return false;
  }
  return true;
}

HANDLE OpenNamed(LPCWSTR lpName, HandleKind kind) {
  if (!lpName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::u16string name;
  if (!NormaliseName(lpName, &name)) return nullptr;
  std::shared_ptr<HandleObject> object;
  {
    std::lock_guard<std::mutex> lk(NamesLock());
    auto it = Names().find(name);
    if (it != Names().end()) object = it->second.lock();
  }
  if (!object && kind == HandleKind::Mutex && !name.empty()) {
    // Another process may hold it: open only when the file already lives.
    std::string path = SharedDirectory() + "/tarvole-mutex-" + EncodeName(name);
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0) {
      struct flock fl;
      memset(&fl, 0, sizeof(fl));
      fl.l_type = F_WRLCK;
      fl.l_whence = SEEK_SET;
      fl.l_start = 0;
      fl.l_len = 1;
      bool nobody = fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type == F_UNLCK;
      close(fd);
      if (!nobody) {
        DWORD before = GetLastError();
        HANDLE handle = CreateMutexW(nullptr, FALSE, lpName);
        if (handle) SetLastError(before);
        return handle;
      }
    }
  }
  if (!object) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  if (object->Kind() != kind) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return InsertHandle(object);
}

// ---------------------------------------------------------------------------------------------
// Waits.

DWORD WaitOn(const std::vector<std::shared_ptr<HandleObject>>& objects, bool all, DWORD ms) {
  using Clock = std::chrono::steady_clock;
  const DWORD tid = CurrentThreadId();
  const bool polling = std::any_of(objects.begin(), objects.end(), [](auto& o) { return o->NeedsPolling(); });
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ms == INFINITE ? 0 : ms);
  // A wait for all tries the objects of this process first: their state cannot change under
  // WaitLock, and a named mutex is taken only when nothing here stands in the way. Each attempt
  // that fails gives back what it took, but another process may see a named mutex taken for
  // that moment.
  std::vector<size_t> order;
  if (all) {
    order.reserve(objects.size());
    for (bool named : {false, true}) {
      for (size_t i = 0; i < objects.size(); ++i) {
        if (objects[i]->NeedsPolling() == named) order.push_back(i);
      }
    }
  }
  std::unique_lock<std::mutex> lk(WaitLock());
  for (;;) {
    if (!all) {
      for (size_t i = 0; i < objects.size(); ++i) {
        bool abandoned = false;
        if (objects[i]->TryAcquire(tid, &abandoned)) {
          return static_cast<DWORD>((abandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) + i);
        }
      }
    } else {
      std::vector<char> abandoned(objects.size(), 0);
      size_t taken = 0;
      for (; taken < order.size(); ++taken) {
        bool ab = false;
        if (!objects[order[taken]]->TryAcquire(tid, &ab)) break;
        abandoned[taken] = ab;
      }
      if (taken == order.size()) {
        // A wait for all names no index: WAIT_ABANDONED_0 says some mutex among them was abandoned.
        bool any = std::find(abandoned.begin(), abandoned.end(), 1) != abandoned.end();
        return any ? WAIT_ABANDONED_0 : WAIT_OBJECT_0;
      }
      while (taken > 0) {
        --taken;
        objects[order[taken]]->UndoAcquire(tid, abandoned[taken] != 0);
      }
    }
    if (ms == 0) return WAIT_TIMEOUT;
    Clock::time_point now = Clock::now();
    if (ms != INFINITE && now >= deadline) return WAIT_TIMEOUT;
    if (polling) {
      auto step = std::chrono::milliseconds(2);
      auto until = now + step;
      if (ms != INFINITE && deadline < until) until = deadline;
      Engine().changed.wait_until(lk, until);
    } else if (ms == INFINITE) {
      Engine().changed.wait(lk);
    } else {
      Engine().changed.wait_until(lk, deadline);
    }
  }
}

std::shared_ptr<HandleObject> WaitableOrFail(HANDLE handle) {
  std::shared_ptr<HandleObject> object = ReferenceHandle(handle);
  if (!object || !object->IsWaitable()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return object;
}

// ---------------------------------------------------------------------------------------------
// Thread-local slots.

struct TlsTable {
  std::mutex lock;
  bool used[kTlsSlots] = {};
  std::atomic<uint64_t> generation[kTlsSlots] = {};
};

TlsTable& Tls() {
  static TlsTable* table = new TlsTable;
  return *table;
}

struct StartBlock {
  std::shared_ptr<ThreadObject> self;
  unsigned(__stdcall* start)(void*);
  void* arg;
};

void* ThreadMain(void* raw) {
  StartBlock* block = static_cast<StartBlock*>(raw);
  t_state.self = block->self;
  {
    std::unique_lock<std::mutex> lk(WaitLock());
    block->self->tid = CurrentThreadId();
    Engine().changed.notify_all();
    Engine().changed.wait(lk, [&] { return block->self->suspendCount == 0; });
  }
  unsigned (*start)(void*) = block->start;
  void* arg = block->arg;
  delete block;
  unsigned code = start(arg);
  FinishThread(t_state, code);
  return nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Internal interface (handles.h).

HANDLE InsertHandle(std::shared_ptr<HandleObject> object) {
  HandleTable& table = Table();
  std::lock_guard<std::mutex> lk(table.lock);
  uintptr_t value = table.next;
  table.next += 4;
  ++object->handleCount_;
  table.entries.emplace(value, std::move(object));
  return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<HandleObject> ReferenceHandle(HANDLE handle) {
  if (handle == kCurrentThread) return CurrentThreadObject();
  if (handle == kCurrentProcess) {
    static std::shared_ptr<HandleObject>* process =
        new std::shared_ptr<HandleObject>(std::make_shared<ProcessObject>());
    return *process;
  }
  HandleTable& table = Table();
  std::lock_guard<std::mutex> lk(table.lock);
  auto it = table.entries.find(reinterpret_cast<uintptr_t>(handle));
  return it == table.entries.end() ? nullptr : it->second;
}

BOOL CloseTableHandle(HANDLE handle) {
  std::shared_ptr<HandleObject> object;
  bool last = false;
  {
    HandleTable& table = Table();
    std::lock_guard<std::mutex> lk(table.lock);
    auto it = table.entries.find(reinterpret_cast<uintptr_t>(handle));
    if (it == table.entries.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    object = std::move(it->second);
    table.entries.erase(it);
    last = --object->handleCount_ == 0;
  }
  if (last) object->OnLastHandleClosed();
  return TRUE;
}

size_t OpenHandleCount() {
  HandleTable& table = Table();
  std::lock_guard<std::mutex> lk(table.lock);
  return table.entries.size();
}

std::mutex& WaitLock() { return Engine().lock; }

void NotifyWaiters() { Engine().changed.notify_all(); }

DWORD CurrentThreadId() { return static_cast<DWORD>(gettid()); }

void AddThreadExitHook(void (*hook)()) {
  std::lock_guard<std::mutex> lk(ExitHooksLock());
  ExitHooks().push_back(hook);
}

}  // namespace tarvole_posix

using namespace tarvole_posix;

// ---------------------------------------------------------------------------------------------
// Critical sections: a recursive pthread mutex kept in the structure's own storage.

static_assert(sizeof(pthread_mutex_t) <= sizeof(CRITICAL_SECTION::Opaque), "room for the lock");
static_assert(alignof(pthread_mutex_t) <= alignof(ULONG_PTR), "alignment of the lock");

static pthread_mutex_t* CsLock(LPCRITICAL_SECTION cs) { return reinterpret_cast<pthread_mutex_t*>(cs->Opaque); }

void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  memset(lpCriticalSection, 0, sizeof(*lpCriticalSection));
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(CsLock(lpCriticalSection), &attr);
  pthread_mutexattr_destroy(&attr);
}

BOOL WINAPI InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION lpCriticalSection, DWORD) {
  InitializeCriticalSection(lpCriticalSection);
  return TRUE;
}

void WINAPI EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  pthread_mutex_lock(CsLock(lpCriticalSection));
}

void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  pthread_mutex_unlock(CsLock(lpCriticalSection));
}

BOOL WINAPI TryEnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  return pthread_mutex_trylock(CsLock(lpCriticalSection)) == 0 ? TRUE : FALSE;
}

void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  pthread_mutex_destroy(CsLock(lpCriticalSection));
  memset(lpCriticalSection, 0, sizeof(*lpCriticalSection));
}

// ---------------------------------------------------------------------------------------------
// Events.

HANDLE WINAPI CreateEventW(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset, BOOL bInitialState,
                           LPCWSTR lpName) {
  std::u16string sddl;
  if (!AttributesSddl(lpEventAttributes, &sddl)) return nullptr;
  std::u16string name;
  if (lpName && !NormaliseName(lpName, &name)) return nullptr;
  std::lock_guard<std::mutex> lk(NamesLock());
  if (!name.empty()) {
    auto it = Names().find(name);
    std::shared_ptr<HandleObject> existing = it == Names().end() ? nullptr : it->second.lock();
    if (existing) {
      if (existing->Kind() != HandleKind::Event) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
      }
      HANDLE handle = InsertHandle(existing);
      SetLastError(ERROR_ALREADY_EXISTS);
      return handle;
    }
  }
  auto event = std::make_shared<EventObject>(bManualReset != FALSE, bInitialState != FALSE);
  event->sddl = sddl;
  if (!name.empty()) Names()[name] = event;
  HANDLE handle = InsertHandle(event);
  SetLastError(ERROR_SUCCESS);
  return handle;
}

HANDLE WINAPI OpenEventW(DWORD, BOOL, LPCWSTR lpName) { return OpenNamed(lpName, HandleKind::Event); }

static BOOL SetEventState(HANDLE hEvent, bool signalled) {
  auto event = ReferenceHandleAs<EventObject>(hEvent, HandleKind::Event);
  if (!event) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  {
    std::lock_guard<std::mutex> lk(WaitLock());
    event->signalled = signalled;
  }
  if (signalled) NotifyWaiters();
  return TRUE;
}

BOOL WINAPI SetEvent(HANDLE hEvent) { return SetEventState(hEvent, true); }

BOOL WINAPI ResetEvent(HANDLE hEvent) { return SetEventState(hEvent, false); }

// ---------------------------------------------------------------------------------------------
// Mutexes.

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
      std::static_pointer_cast<NamedMutex>(mutex)->WaitAlone(INFINITE);
    }
  }
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

HANDLE WINAPI CreateMutexW(LPSECURITY_ATTRIBUTES lpMutexAttributes, BOOL bInitialOwner, LPCWSTR lpName) {
  return CreateMutexExW(lpMutexAttributes, lpName, bInitialOwner ? CREATE_MUTEX_INITIAL_OWNER : 0, MUTEX_ALL_ACCESS);
}

HANDLE WINAPI OpenMutexW(DWORD, BOOL, LPCWSTR lpName) { return OpenNamed(lpName, HandleKind::Mutex); }

BOOL WINAPI ReleaseMutex(HANDLE hMutex) {
  auto mutex = ReferenceHandleAs<MutexBase>(hMutex, HandleKind::Mutex);
  if (!mutex) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return mutex->Release();
}

// ---------------------------------------------------------------------------------------------
// Waits and handles.

DWORD WINAPI WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
  std::shared_ptr<HandleObject> object = WaitableOrFail(hHandle);
  if (!object) return WAIT_FAILED;
  // A wait that may block on a named mutex blocks on its lock; one that may not tries it under
  // WaitLock, where no wait for all of this process is caught holding it for a moment.
  if (object->Kind() == HandleKind::Mutex && object->NeedsPolling() && dwMilliseconds != 0) {
    return std::static_pointer_cast<NamedMutex>(object)->WaitAlone(dwMilliseconds);
  }
  return WaitOn({object}, false, dwMilliseconds);
}

DWORD WINAPI WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll, DWORD dwMilliseconds) {
  if (nCount == 0 || nCount > MAXIMUM_WAIT_OBJECTS) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  if (!lpHandles) {
    SetLastError(ERROR_NOACCESS);
    return WAIT_FAILED;
  }
  std::vector<std::shared_ptr<HandleObject>> objects;
  for (DWORD i = 0; i < nCount; ++i) {
    std::shared_ptr<HandleObject> object = WaitableOrFail(lpHandles[i]);
    if (!object) return WAIT_FAILED;
    if (bWaitAll && std::find(objects.begin(), objects.end(), object) != objects.end()) {
      SetLastError(ERROR_INVALID_PARAMETER);  // one object twice in a wait for all
      return WAIT_FAILED;
    }
    objects.push_back(std::move(object));
  }
  return WaitOn(objects, bWaitAll != FALSE, dwMilliseconds);
}

BOOL WINAPI CloseHandle(HANDLE hObject) {
  if (hObject == kCurrentProcess || hObject == kCurrentThread) return TRUE;
  return CloseTableHandle(hObject);
}

HANDLE WINAPI GetCurrentProcess() { return kCurrentProcess; }

HANDLE WINAPI GetCurrentThread() { return kCurrentThread; }

BOOL WINAPI DuplicateHandle(HANDLE hSourceProcessHandle, HANDLE hSourceHandle, HANDLE hTargetProcessHandle,
                            LPHANDLE lpTargetHandle, DWORD, BOOL, DWORD dwOptions) {
  if (hSourceProcessHandle != kCurrentProcess || hTargetProcessHandle != kCurrentProcess) {
    SetLastError(ERROR_INVALID_HANDLE);  // the stand-in has no other process's handle table
    return FALSE;
  }
  std::shared_ptr<HandleObject> object = ReferenceHandle(hSourceHandle);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (lpTargetHandle) *lpTargetHandle = InsertHandle(object);
  if (dwOptions & DUPLICATE_CLOSE_SOURCE) CloseHandle(hSourceHandle);
  return TRUE;
}

// ---------------------------------------------------------------------------------------------
// Threads.

uintptr_t __cdecl _beginthreadex(void*, unsigned stack_size, unsigned(__stdcall* start_address)(void*), void* arglist,
                                 unsigned initflag, unsigned* thrdaddr) {
  if (!start_address) {
    errno = EINVAL;
    return 0;
  }
  auto self = std::make_shared<ThreadObject>();
  self->suspendCount = (initflag & CREATE_SUSPENDED) ? 1 : 0;
  auto* block = new StartBlock{self, start_address, arglist};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  if (stack_size != 0) pthread_attr_setstacksize(&attr, std::max<size_t>(stack_size, PTHREAD_STACK_MIN));
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, ThreadMain, block);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete block;
    errno = rc;
    return 0;
  }
  DWORD tid;
  {
    std::unique_lock<std::mutex> lk(WaitLock());
    Engine().changed.wait(lk, [&] { return self->tid != 0; });
    tid = self->tid;
  }
  if (thrdaddr) *thrdaddr = tid;
  return reinterpret_cast<uintptr_t>(InsertHandle(self));
}

DWORD WINAPI ResumeThread(HANDLE hThread) {
  auto thread = ReferenceHandleAs<ThreadObject>(hThread, HandleKind::Thread);
  if (!thread) {
    SetLastError(ERROR_INVALID_HANDLE);
    return static_cast<DWORD>(-1);
  }
  DWORD previous;
  {
    std::lock_guard<std::mutex> lk(WaitLock());
    previous = thread->suspendCount;
    if (thread->suspendCount > 0) --thread->suspendCount;
  }
  NotifyWaiters();
  return previous;
}

BOOL WINAPI GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode) {
  auto thread = ReferenceHandleAs<ThreadObject>(hThread, HandleKind::Thread);
  if (!thread) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!lpExitCode) {
    SetLastError(ERROR_NOACCESS);
    return FALSE;
  }
  std::lock_guard<std::mutex> lk(WaitLock());
  *lpExitCode = thread->done ? thread->exitCode : STILL_ACTIVE;
  return TRUE;
}

DWORD WINAPI GetCurrentThreadId() { return CurrentThreadId(); }

// ---------------------------------------------------------------------------------------------
// Thread-local slots. A slot's generation changes when it is freed or allocated, so a value set
// under an earlier allocation reads as NULL, as Windows clears the slot in every thread.

DWORD WINAPI TlsAlloc() {
  TlsTable& tls = Tls();
  std::lock_guard<std::mutex> lk(tls.lock);
  for (DWORD i = 0; i < kTlsSlots; ++i) {
    if (!tls.used[i]) {
      tls.used[i] = true;
      tls.generation[i].fetch_add(1);
      return i;
    }
  }
  SetLastError(ERROR_NO_MORE_ITEMS);
  return TLS_OUT_OF_INDEXES;
}

LPVOID WINAPI TlsGetValue(DWORD dwTlsIndex) {
  if (dwTlsIndex >= kTlsSlots) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  SetLastError(ERROR_SUCCESS);
  if (dwTlsIndex >= t_state.tls.size()) return nullptr;
  const ThreadState::Slot& slot = t_state.tls[dwTlsIndex];
  return slot.generation == Tls().generation[dwTlsIndex].load() ? slot.value : nullptr;
}

BOOL WINAPI TlsSetValue(DWORD dwTlsIndex, LPVOID lpTlsValue) {
  if (dwTlsIndex >= kTlsSlots) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (dwTlsIndex >= t_state.tls.size()) t_state.tls.resize(dwTlsIndex + 1);
  t_state.tls[dwTlsIndex] = {Tls().generation[dwTlsIndex].load(), lpTlsValue};
  return TRUE;
}

BOOL WINAPI TlsFree(DWORD dwTlsIndex) {
  TlsTable& tls = Tls();
  std::lock_guard<std::mutex> lk(tls.lock);
  if (dwTlsIndex >= kTlsSlots || !tls.used[dwTlsIndex]) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  tls.used[dwTlsIndex] = false;
  tls.generation[dwTlsIndex].fetch_add(1);
  return TRUE;
}

// ---------------------------------------------------------------------------------------------

int WINAPI MulDiv(int nNumber, int nNumerator, int nDenominator) {
  if (nDenominator == 0) return -1;
  const int64_t product = static_cast<int64_t>(nNumber) * nNumerator;
  const bool negative = (product < 0) != (nDenominator < 0);
  const uint64_t magnitude = product < 0 ? 0 - static_cast<uint64_t>(product) : static_cast<uint64_t>(product);
  const uint64_t divisor = nDenominator < 0 ? 0 - static_cast<uint64_t>(static_cast<int64_t>(nDenominator))
                                            : static_cast<uint64_t>(nDenominator);
  const uint64_t quotient = (magnitude + divisor / 2) / divisor;  // halves away from zero
  if (quotient > static_cast<uint64_t>(INT_MAX)) return -1;       // -2^31 too counts as out of range
  return negative ? static_cast<int>(0 - static_cast<int64_t>(quotient)) : static_cast<int>(quotient);
}

HLOCAL WINAPI LocalAlloc(UINT uFlags, SIZE_T uBytes) {
  void* block = (uFlags & LMEM_ZEROINIT) ? calloc(1, uBytes ? uBytes : 1) : malloc(uBytes ? uBytes : 1);
  if (!block) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return block;
}

HLOCAL WINAPI LocalFree(HLOCAL hMem) {
  free(hMem);
  return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Test controls.

namespace tarvole_testing {

std::u16string KernelObjectSddl(HANDLE handle) {
  std::shared_ptr<HandleObject> object = ReferenceHandle(handle);
  return object ? object->sddl : std::u16string();
}

size_t OpenHandleCount() { return tarvole_posix::OpenHandleCount(); }

void AddThreadExitHook(void (*hook)()) { tarvole_posix::AddThreadExitHook(hook); }

}  // namespace tarvole_testing

DWORD WINAPI GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }
