// Linux stand-in: the test controls of testing/sysinfo.h and the state they set, which the version,
// shell folders, message boxes, clock, computer name and dumps read.
#include "platform/posix/testing/sysinfo.h"

#include "platform/posix/base.h"
#include "platform/posix/internal.h"
#include "platform/posix/sysinfo.h"

#include <mutex>

namespace tarvole_posix {

// Holds one process-wide state object and lets tests overwrite the answers that the system calls
// give. Each control except the dump count takes the state's lock and then sets, clears or copies
// fields, so a reader holding the same lock sees a whole change. Nothing is undone automatically:
// a setting lasts until another control replaces or resets it.
SystemState& System() {
  static SystemState* state = new SystemState;  // never destroyed: late threads may still read the clock
  return *state;
}

}  // namespace tarvole_posix

namespace tarvole_testing {

void SetVersion(const VersionInfo& version) {
  tarvole_posix::SystemState& state = tarvole_posix::System();
  std::lock_guard<std::mutex> hold(state.lock);
  state.version = version;
}

// Leaves the stored version alone, so passing 0 later brings back whatever SetVersion last gave.
void FailGetVersion(DWORD error) {
  tarvole_posix::SystemState& state = tarvole_posix::System();
  std::lock_guard<std::mutex> hold(state.lock);
  state.versionFailure = error;
}

void ResetVersion() {
  tarvole_posix::SystemState& state = tarvole_posix::System();
  std::lock_guard<std::mutex> hold(state.lock);
  state.version = VersionInfo();
  state.versionFailure = 0;
}

void SetSystemTime(const SYSTEMTIME& utc) {
  FILETIME ft{};
  // A date that cannot be converted leaves the clock exactly as it was.
  if (!SystemTimeToFileTime(&utc, &ft)) return;
  tarvole_posix::SystemState& state = tarvole_posix::System();
  std::lock_guard<std::mutex> hold(state.lock);
  state.clockFrozen = true;
  // Joins the two halves into one count of 100-nanosecond units: high 1 and low 5 give 4294967301.
  state.frozenTime = (static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  // Earlier moves must not shift the time just set.
  state.clockOffset = 0;
}

void MoveSystemTime(LONGLONG milliseconds) {
  tarvole_posix::SystemState& state = tarvole_posix::System();
  std::lock_guard<std::mutex> hold(state.lock);
  // Moves add up: 5000 and then -2000 leave 3000. This is in milliseconds, while frozenTime counts
  // units 10000 times smaller.
  state.clockOffset += milliseconds;
}

void SetLocalTimeBias(LONG minutes) {
  tarvole_posix::SystemState& state = tarvole_posix::System();
  std::lock_guard<std::mutex> hold(state.lock);
  // A separate flag is needed because a bias of 0 is a valid setting, meaning local time equals
  // UTC.
  state.biasSet = true;
  state.bias = minutes;
}

void ResetSystemTime() {
  tarvole_posix::SystemState& state = tarvole_posix::System();
  std::lock_guard<std::mutex> hold(state.lock);
  state.clockFrozen = false;
  state.clockOffset = 0;
  state.biasSet = false;
}

void SetComputerName(const std::u16string& name) {
  tarvole_posix::SystemState& state = tarvole_posix::System();
  std::lock_guard<std::mutex> hold(state.lock);
  state.computerName = name;
}

std::vector<MessageBoxRecord> MessageBoxes() {
  tarvole_posix::SystemState& state = tarvole_posix::System();
  std::lock_guard<std::mutex> hold(state.lock);
  // The copy is made before the lock is released, so the caller's list does not change when later
  // boxes are recorded.
  return state.messageBoxes;
}

void ClearMessageBoxes() {
  tarvole_posix::SystemState& state = tarvole_posix::System();
  std::lock_guard<std::mutex> hold(state.lock);
  state.messageBoxes.clear();
}

void SetCommonAppDataFolder(const std::u16string& path) {
  tarvole_posix::SystemState& state = tarvole_posix::System();
  std::lock_guard<std::mutex> hold(state.lock);
  state.commonAppData = path;
}

void FailShellFolders(HRESULT result) {
  tarvole_posix::SystemState& state = tarvole_posix::System();
  std::lock_guard<std::mutex> hold(state.lock);
  state.shellFailure = result;
}

void ResetShellFolders() {
  tarvole_posix::SystemState& state = tarvole_posix::System();
  std::lock_guard<std::mutex> hold(state.lock);
  state.commonAppData = u"C:\\ProgramData";
  // Clears the injected failure too, not just the path.
  state.shellFailure = S_OK;
}

void FailMiniDump(DWORD error) {
  tarvole_posix::SystemState& state = tarvole_posix::System();
  std::lock_guard<std::mutex> hold(state.lock);
  state.dumpFailure = error;
}

// Reads the counter without the lock. No control here sets it back, so a test should compare
// counts from before and after.
size_t MiniDumpCount() { return tarvole_posix::System().dumpCount.load(); }

}  // namespace tarvole_testing
