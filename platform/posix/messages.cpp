// Linux stand-in: FormatMessage over the system message table.
#include "platform/posix/sysinfo.h"

#include "platform/posix/base.h"
#include "platform/posix/internal.h"
#include "platform/posix/kernel.h"

#include <cstring>
#include <string>

namespace {

// Turns Win32 error numbers into English message text. FormatMessageW and FormatMessageA both hand
// their arguments to one template, which asks SystemMessageText to check the flags and language
// and find the text in a constant table. The template then converts the text to the caller's
// character type and delivers it in the caller's buffer or in a newly allocated block. A failure
// at any stage sets the last error and returns 0. The table is only read, so calls share no
// changing state here.
struct SystemMessage {
  // Compared for exact equality, so an error wrapped in an HRESULT, such as 0x80070005, does not
  // find entry 5.
  DWORD id;
  const char* text;  // without the final "\r\n"
};

// Searched from the top, so the ascending order only helps readers, and a second entry with the
// same id would never be reached. Texts must stay plain ASCII because they are widened one char at
// a time. A '%' in a text also matters: it makes the entry subject to the insert check in
// SystemMessageText.
const SystemMessage kSystemMessages[] = {
    {0, "The operation completed successfully."},
    {1, "Incorrect function."},
    {2, "The system cannot find the file specified."},
    {3, "The system cannot find the path specified."},
    {4, "The system cannot open the file."},
    {5, "Access is denied."},
    {6, "The handle is invalid."},
    {8, "Not enough memory resources are available to process this command."},
    {9, "The storage control block address is invalid."},
    {10, "The environment is incorrect."},
    {11, "An attempt was made to load a program with an incorrect format."},
    {12, "The access code is invalid."},
    {13, "The data is invalid."},
    {14, "Not enough storage is available to complete this operation."},
    {15, "The system cannot find the drive specified."},
    {18, "There are no more files."},
    {19, "The media is write protected."},
    {20, "The system cannot find the device specified."},
    {21, "The device is not ready."},
    {22, "The device does not recognize the command."},
    {23, "Data error (cyclic redundancy check)."},
    {24, "The program issued a command but the command length is incorrect."},
    {25, "The drive cannot locate a specific area or track on the disk."},
    {29, "The system cannot write to the specified device."},
    {30, "The system cannot read from the specified device."},
    {31, "A device attached to the system is not functioning."},
    {32, "The process cannot access the file because it is being used by another process."},
    {33, "The process cannot access the file because another process has locked a portion of the file."},
    {38, "Reached the end of the file."},
    {39, "The disk is full."},
    {50, "The request is not supported."},
    {53, "The network path was not found."},
    {54, "The network is busy."},
    {59, "An unexpected network error occurred."},
    {63, "Your file waiting to be printed was deleted."},
    {80, "The file exists."},
    {82, "The directory or file cannot be created."},
    {87, "The parameter is incorrect."},
    {100, "Cannot create another system semaphore."},
    {102, "The semaphore is set and cannot be closed."},
    {103, "The semaphore cannot be set again."},
    {109, "The pipe has been ended."},
    {110, "The system cannot open the device or file specified."},
    {111, "The file name is too long."},
    {112, "There is not enough space on the disk."},
    {120, "This function is not supported on this system."},
    {121, "The semaphore timeout period has expired."},
    {122, "The data area passed to a system call is too small."},
    {123, "The filename, directory name, or volume label syntax is incorrect."},
    {124, "The system call level is not correct."},
    {126, "The specified module could not be found."},
    {127, "The specified procedure could not be found."},
    {131, "An attempt was made to move the file pointer before the beginning of the file."},
    {145, "The directory is not empty."},
    {158, "The segment is already unlocked."},
    {161, "The specified path is invalid."},
    {167, "Unable to lock a region of a file."},
    {170, "The requested resource is in use."},
    {183, "Cannot create a file when that file already exists."},
    {187, "The specified system semaphore name was not found."},
    {193, "%1 is not a valid Win32 application."},
    {203, "The system could not find the environment option that was entered."},
    {206, "The filename or extension is too long."},
    {230, "The pipe state is invalid."},
    {231, "All pipe instances are busy."},
    {232, "The pipe is being closed."},
    {234, "More data is available."},
    {258, "The wait operation timed out."},
    {259, "No more data is available."},
    {267, "The directory name is invalid."},
    {288, "Attempt to release mutex not owned by caller."},
    {298, "Too many posts were made to a semaphore."},
    {299, "Only part of a ReadProcessMemory or WriteProcessMemory request was completed."},
    {317, "The system cannot find message text for message number 0x%1 in the message file for %2."},
    {487, "Attempt to access invalid address."},
    {534, "Arithmetic result exceeded 32 bits."},
    {535, "There is a process on other end of the pipe."},
    {735, "ERROR_ABANDONED_WAIT_0"},
    {995, "The I/O operation has been aborted because of either a thread exit or an application request."},
    {996, "Overlapped I/O event is not in a signaled state."},
    {997, "Overlapped I/O operation is in progress."},
    {998, "Invalid access to memory location."},
    {1001, "Recursion too deep; the stack overflowed."},
    {1004, "Invalid flags."},
    {1005,
     "The volume does not contain a recognized file system. Please make sure that all required file system "
     "drivers are loaded and that the volume is not corrupted."},
    {1008, "An attempt was made to reference a token that does not exist."},
    {1009, "The configuration registry database is corrupt."},
    {1010, "The configuration registry key is invalid."},
    {1011, "The configuration registry key could not be opened."},
    {1012, "The configuration registry key could not be read."},
    {1013, "The configuration registry key could not be written."},
    {1015,
     "The registry is corrupted. The structure of one of the files containing registry data is corrupted, or "
     "the system's memory image of the file is corrupted, or the file could not be recovered because the "
     "alternate copy or log was absent or corrupted."},
    {1016,
     "An I/O operation initiated by the registry failed unrecoverably. The registry could not read in, or "
     "write out, or flush, one of the files that contain the system's image of the registry."},
    {1018, "Illegal operation attempted on a registry key that has been marked for deletion."},
    {1020, "Cannot create a symbolic link in a registry key that already has subkeys or values."},
    {1060, "The specified service does not exist as an installed service."},
    {1064, "An exception occurred in the service when handling the control request."},
    {1067, "The process terminated unexpectedly."},
    {1100, "The physical end of the tape has been reached."},
    {1113, "No mapping for the Unicode character exists in the target multi-byte code page."},
    {1114, "A dynamic link library (DLL) initialization routine failed."},
    {1117, "The request could not be performed because of an I/O device error."},
    {1121,
     "A serial I/O operation completed because the timeout period expired. (The IOCTL_SERIAL_XOFF_COUNTER "
     "reached zero.)"},
    {1168, "Element not found."},
    {1200, "The specified device name is invalid."},
    {1223, "The operation was canceled by the user."},
    {1225, "The remote computer refused the network connection."},
    {1226, "The network connection was gracefully closed."},
    {1229, "An operation was attempted on a nonexistent network connection."},
    {1230, "An invalid operation was attempted on an active network connection."},
    {1231,
     "The network location cannot be reached. For information about network troubleshooting, see Windows "
     "Help."},
    {1232,
     "The network location cannot be reached. For information about network troubleshooting, see Windows "
     "Help."},
    {1236, "The network connection was aborted by the local system."},
    {1237, "The operation could not be completed. A retry should be performed."},
    {1287, "Insufficient information exists to identify the cause of failure."},
    {1305, "The revision level is unknown."},
    {1307, "This security ID may not be assigned as the owner of this object."},
    {1313, "A specified privilege does not exist."},
    {1314, "A required privilege is not held by the client."},
    {1332, "No mapping between account names and security IDs was done."},
    {1336, "The access control list (ACL) structure is invalid."},
    {1337, "The security ID structure is invalid."},
    {1338, "The security descriptor structure is invalid."},
    {1340, "The inherited access control list (ACL) or access control entry (ACE) could not be built."},
    {1359, "An internal error occurred."},
    {1392, "The file or directory is corrupted and unreadable."},
    {1393, "The disk structure is corrupted and unreadable."},
    {1400, "Invalid window handle."},
    {1413, "Invalid index."},
    {1460, "This operation returned because the timeout period expired."},
    {1500, "The event log file is corrupted."},
    {1501, "No event log file could be opened, so the event logging service did not start."},
    {1502, "The event log file is full."},
    {1629, "Data supplied is of wrong type."},
    {1722, "The RPC server is unavailable."},
    {1784, "The supplied user buffer is not valid for the requested operation."},
    {1796, "The specified port is unknown."},
    {1797, "The printer driver is unknown."},
    {1798, "The print processor is unknown."},
    {1799, "The specified separator file is invalid."},
    {1800, "The specified priority is invalid."},
    {1801, "The printer name is invalid."},
    {1802, "The printer already exists."},
    {1803, "The printer command is invalid."},
    {1804, "The specified datatype is invalid."},
    {1805, "The environment specified is invalid."},
    {1812, "The specified image file did not contain a resource section."},
    {1813, "The specified resource type cannot be found in the image file."},
    {1814, "The specified resource name cannot be found in the image file."},
    {1815, "The specified resource language ID cannot be found in the image file."},
    {1816, "Not enough quota is available to process this command."},
    {1905, "The printer has been deleted."},
    {1906, "The state of the printer is invalid."},
    {3001, "The specified printer driver is currently in use."},
    {3002, "The spool file was not found."},
    {3012, "No printers were found."},
};

// The result points at a string literal, so it stays valid for the life of the program and must
// not be freed. Callers must test for null and not for id 0, since 0 is a real entry; 7, for
// example, is not listed and gives null.
const char* FindSystemMessage(DWORD id) {
  for (const auto& m : kSystemMessages)
    if (m.id == id) return m.text;
  return nullptr;
}

// Fills `out` with the message text, or answers the error.
DWORD SystemMessageText(DWORD dwFlags, DWORD dwMessageId, DWORD dwLanguageId, va_list* Arguments, std::string* out) {
  // The system table is the one source served. A request that also names a caller's format string
  // is refused, even with the system flag set, rather than having one of the two sources ignored.
  if (!(dwFlags & FORMAT_MESSAGE_FROM_SYSTEM) || (dwFlags & FORMAT_MESSAGE_FROM_STRING)) return ERROR_INVALID_PARAMETER;
  // The system table holds English texts: neutral, default and English languages have them.
  WORD primary = static_cast<WORD>(dwLanguageId & 0x3FF);
  // The low ten bits of a language id are its primary language. 0x0409 and 0x0809 both reduce to
  // 0x09 and pass, 0x0400 reduces to 0 and passes, while 0x0407 gives 0x07 and is refused. The
  // check runs before the lookup, so an unknown message in a refused language reports the language
  // error.
  if (dwLanguageId != 0 && primary != 0x00 && primary != 0x09) return ERROR_RESOURCE_LANG_NOT_FOUND;
  const char* text = FindSystemMessage(dwMessageId);
  // Reported separately from a bad parameter, so a caller can tell an unlisted number from a wrong
  // call and fall back to printing the number.
  if (!text) return ERROR_MR_MID_NOT_FOUND;
  // Inserts are not substituted here. A text with a '%', such as 193 with its %1, is refused when
  // the caller passes arguments and expects them to be filled in. With
  // FORMAT_MESSAGE_IGNORE_INSERTS, or with null Arguments, the text goes out with %1 left as it
  // stands. Texts without a '%' pass whatever the arguments are.
  if (!(dwFlags & FORMAT_MESSAGE_IGNORE_INSERTS) && strchr(text, '%') && Arguments) return ERROR_INVALID_PARAMETER;
  *out = std::string(text) + "\r\n";
  // Has the value 0, which the caller relies on when it tests the result as a condition.
  return ERROR_SUCCESS;
}

// The system's text of the message for the caller: into a LocalAlloc block of at least nSize
// characters that buffer receives, or into the caller's buffer of nSize characters.
template <typename Char>
DWORD FormatSystemMessage(DWORD flags, DWORD messageId, DWORD languageId, va_list* arguments, Char* buffer,
                          DWORD nSize) {
  // Filled only when the lookup succeeds; on the error path it is still empty and is not used.
  std::string narrow;
  DWORD error = SystemMessageText(flags, messageId, languageId, arguments, &narrow);
  if (error) {
    SetLastError(error);
    // A return of 0 means failure and nothing else, since a delivered text has at least its final
    // "\r\n".
    return 0;
  }
  // The iterator constructor converts each char to Char on its own, which lets one template serve
  // both widths without a code page conversion.
  const std::basic_string<Char> text(narrow.begin(), narrow.end());  // the table is ASCII
  // Counts characters without the terminator, which is why the sizes below add 1. Message 5,
  // "Access is denied.", has 17 characters and becomes 19 with the line end, so it needs room for
  // 20.
  const DWORD length = static_cast<DWORD>(text.size());
  // Checked before the two delivery modes part, because both write through this pointer. It comes
  // after the lookup, so a call with an unknown id and a null buffer reports the missing message.
  if (!buffer) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // In this mode the argument is not a text buffer but the address of a pointer variable, passed
  // under the buffer's type. The caller must set the flag and the argument to match: the same
  // address is written as a pointer here and as characters below.
  if (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
    // Takes the larger of the two sizes, so nSize is a minimum and not a limit. For message 5,
    // nSize 0 allocates 20 characters and nSize 256 allocates 256.
    const DWORD chars = length + 1 > nSize ? length + 1 : nSize;
    // The size is in bytes, hence the multiplication: 20 characters take 40 bytes in the wide
    // form. LMEM_FIXED makes the returned handle the memory address itself, so it can be used
    // without locking. Ownership passes to the caller, who releases the block with LocalFree.
    auto* block = static_cast<Char*>(LocalAlloc(LMEM_FIXED, chars * sizeof(Char)));
    // The caller's pointer variable has not been written yet, so after this failure it keeps its
    // former value and must not be freed as if it held a block.
    if (!block) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return 0;
    }
    // The extra character is the terminator that c_str() guarantees. When nSize asked for a larger
    // block, the rest of it stays uninitialised.
    memcpy(block, text.c_str(), (length + 1) * sizeof(Char));
    *reinterpret_cast<Char**>(buffer) = block;
    // The text length, not the size of the block, so a caller that asked for spare room cannot
    // learn the capacity from it.
    return length;
  }
  // The text must fit whole, terminator included: message 5 fails with nSize 19 and succeeds with
  // 20. Nothing is copied on failure, so the buffer keeps its old contents and there is no
  // truncated text to use.
  if (nSize < length + 1) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // Runs only once the size has been checked, and copies the terminator with the text.
  memcpy(buffer, text.c_str(), (length + 1) * sizeof(Char));
  return length;
}

}  // namespace

// The type of lpBuffer selects the wide form of the template. nSize and the result therefore count
// UTF-16 units, not bytes.
DWORD WINAPI FormatMessageW(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId, LPWSTR lpBuffer,
                            DWORD nSize, va_list* Arguments) {
  (void)lpSource;
  // lpSource is dropped because the text comes from the built-in table alone. Arguments is only
  // tested for null on the way down; the list is not read or advanced.
  return FormatSystemMessage(dwFlags, dwMessageId, dwLanguageId, Arguments, lpBuffer, nSize);
}

// Gives the same characters and the same count as the wide form for the same message, one byte
// each. With FORMAT_MESSAGE_ALLOCATE_BUFFER, lpBuffer must be the address of an LPSTR.
DWORD WINAPI FormatMessageA(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId, LPSTR lpBuffer,
                            DWORD nSize, va_list* Arguments) {
  (void)lpSource;
  return FormatSystemMessage(dwFlags, dwMessageId, dwLanguageId, Arguments, lpBuffer, nSize);
}
