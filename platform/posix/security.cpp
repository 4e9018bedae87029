// Linux stand-in: security descriptors from SDDL text. Linux enforces none of it; the descriptor
// keeps the text so that the objects made with it can show what was asked for.
#include "platform/posix/security.h"

#include "platform/posix/base.h"
#include "platform/posix/internal.h"
#include "platform/posix/kernel.h"
#include "platform/posix/testing/security.h"

#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <string>

namespace {

// Turns SDDL text into a descriptor block after checking its form, and reads the text back out of
// such a block. CheckSddl walks the parts of the text and hands SIDs and access entries to the
// helpers above it; memory is allocated only once the text has passed. The text is stored as
// given, not translated into binary lists. The magic number at the front marks a block as made
// here, and the length query and the test control both depend on that mark through
// ReadSecurityDescriptorSddl.
constexpr uint32_t kDescriptorMagic = 0x53444431;  // "SDD1"

// A fixed head of 8 bytes with the text running on past the declared array. A block for n
// characters takes 8 + (n + 1) * 2 bytes, so 10 characters need 30.
struct DescriptorBlock {
  uint32_t magic;
  uint32_t length;  // characters of text, without the terminator
  char16_t text[1];
};

bool IsUpper(char16_t c) { return c >= u'A' && c <= u'Z'; }
bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
bool IsHex(char16_t c) { return IsDigit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'); }

bool OneOf(const std::u16string& token, std::initializer_list<const char16_t*> set) {
  for (const char16_t* item : set) {
    if (token == item) return true;
  }
  return false;
}

// Two-letter tokens run together ("OICI", "GAGR"), each from the set.
bool PairsOf(const std::u16string& text, std::initializer_list<const char16_t*> set) {
  // An odd length cannot be split into pairs. Empty text passes, which is how an access entry may
  // leave its flags or rights out.
  if (text.size() % 2 != 0) return false;
  for (size_t i = 0; i < text.size(); i += 2) {
    if (!OneOf(text.substr(i, 2), set)) return false;
  }
  return true;
}

// Accepts two capital letters as an alias, without looking them up, or the numeric form beginning
// with S-1-.
bool ValidSid(const std::u16string& sid) {
  if (sid.size() == 2) return IsUpper(sid[0]) && IsUpper(sid[1]);
  if (sid.compare(0, 4, u"S-1-") != 0 || sid.size() == 4) return false;
  // A dash needs a digit before it and the text must end in a digit: S-1-5-32 passes, while S-1--5
  // and S-1-5- fail.
  bool digitBefore = false;
  for (size_t i = 4; i < sid.size(); ++i) {
    if (IsDigit(sid[i])) {
      digitBefore = true;
    } else if (sid[i] == u'-' && digitBefore) {
      digitBefore = false;
    } else {
      return false;
    }
  }
  return digitBefore;
}

bool ValidRights(const std::u16string& rights) {
  if (rights.size() > 2 && rights[0] == u'0' && (rights[1] == u'x' || rights[1] == u'X')) {
    for (size_t i = 2; i < rights.size(); ++i) {
      if (!IsHex(rights[i])) return false;
    }
    // The prefix and at most eight digits make ten characters, which is a 32-bit mask.
    return rights.size() <= 10;
  }
  return PairsOf(rights,
                 {u"GA", u"GR", u"GW", u"GX", u"RC", u"SD", u"WD", u"WO", u"RP", u"WP", u"CC", u"DC", u"LC", u"SW",
                  u"LO", u"DT", u"CR", u"FA", u"FR", u"FW", u"FX", u"KA", u"KR", u"KW", u"KX", u"NR", u"NW", u"NX"});
}

bool ValidGuid(const std::u16string& guid) {
  // The two GUID fields of an access entry are optional, so an empty one is valid.
  if (guid.empty()) return true;
  if (guid.size() != 36) return false;
  for (size_t i = 0; i < guid.size(); ++i) {
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? guid[i] != u'-' : !IsHex(guid[i])) return false;
  }
  return true;
}

// One access entry, the text between its parentheses.
bool ValidAce(const std::u16string& ace) {
  // An entry has six fields and may have a seventh. A;;GA;;;WD splits into A, empty, GA, empty,
  // empty and WD.
  std::u16string fields[7];
  size_t count = 0;
  size_t start = 0;
  for (;;) {
    size_t semi = ace.find(u';', start);
    // Checked before the store, so that an eighth field is refused instead of being written past
    // the array.
    if (count == 7) return false;
    fields[count++] = ace.substr(start, semi == std::u16string::npos ? std::u16string::npos : semi - start);
    if (semi == std::u16string::npos) break;
    start = semi + 1;
  }
  if (count < 6) return false;
  return OneOf(fields[0], {u"A", u"D", u"OA", u"OD", u"AU", u"AL", u"OU", u"OL", u"ML", u"XA", u"XD", u"ZA", u"XU",
                           u"SP", u"RA", u"SA"}) &&
         PairsOf(fields[1], {u"CI", u"OI", u"NP", u"IO", u"ID", u"SA", u"FA", u"TP", u"CR"}) &&
         ValidRights(fields[2]) && ValidGuid(fields[3]) && ValidGuid(fields[4]) && ValidSid(fields[5]);
}

// The form of the whole text: owner, group, DACL and SACL parts in any order. Answers 0, or the
// error Windows gives: ERROR_INVALID_ACL for a faulty access entry, ERROR_INVALID_PARAMETER else.
DWORD CheckSddl(const std::u16string& text) {
  // At the top of each round i stands on the letter of a part, with its colon next.
  size_t i = 0;
  while (i < text.size()) {
    if (i + 1 >= text.size() || text[i + 1] != u':') return ERROR_INVALID_PARAMETER;
    const char16_t part = text[i];
    i += 2;
    if (part == u'O' || part == u'G') {
      size_t colon = text.find(u':', i);
      // A SID holds no colon, so the next colon belongs to the following part, whose letter stands
      // just before it. In O:BAG:SY the colon found is at 5, the end is 4 and the SID is BA.
      size_t end = colon == std::u16string::npos ? text.size() : colon - 1;
      // With O:: the end would fall before the start, and the length passed to substr would wrap
      // around.
      if (end < i) return ERROR_INVALID_PARAMETER;
      if (!ValidSid(text.substr(i, end - i))) return ERROR_INVALID_PARAMETER;
      i = end;
    } else if (part == u'D' || part == u'S') {
      // Flags may follow each other without a separator, as in D:PAI, and end at the first
      // parenthesis or at the letter of the next part.
      while (i < text.size() && text[i] != u'(') {
        if (text.compare(i, 17, u"NO_ACCESS_CONTROL") == 0) {
          i += 17;
        } else if (text.compare(i, 2, u"AI") == 0 || text.compare(i, 2, u"AR") == 0) {
          i += 2;
        } else if (text[i] == u'P') {
          i += 1;
        } else {
          break;  // the next part
        }
      }
      // Entries follow one another directly. None at all is accepted too, so D: alone is a valid
      // part.
      while (i < text.size() && text[i] == u'(') {
        size_t close = text.find(u')', i);
        if (close == std::u16string::npos || !ValidAce(text.substr(i + 1, close - i - 1))) return ERROR_INVALID_ACL;
        i = close + 1;
      }
    } else {
      return ERROR_INVALID_PARAMETER;
    }
  }
  return 0;
}

}  // namespace

namespace tarvole_posix {

bool ReadSecurityDescriptorSddl(PSECURITY_DESCRIPTOR descriptor, std::u16string* sddl) {
  // On false the output string is left as it was, which SecurityDescriptorSddl uses to answer with
  // an empty string.
  if (!descriptor) return false;
  const DescriptorBlock* block = static_cast<const DescriptorBlock*>(descriptor);
  if (block->magic != kDescriptorMagic) return false;
  sddl->assign(block->text, block->length);
  return true;
}

}  // namespace tarvole_posix

BOOL WINAPI ConvertStringSecurityDescriptorToSecurityDescriptorW(LPCWSTR StringSecurityDescriptor,
                                                                 DWORD StringSDRevision,
                                                                 PSECURITY_DESCRIPTOR* SecurityDescriptor,
                                                                 PULONG SecurityDescriptorSize) {
  if (!StringSecurityDescriptor || !SecurityDescriptor) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (StringSDRevision != SDDL_REVISION_1) {
    SetLastError(ERROR_UNKNOWN_REVISION);
    return FALSE;
  }
  std::u16string text(StringSecurityDescriptor);
  if (DWORD error = CheckSddl(text)) {
    SetLastError(error);
    return FALSE;
  }
  const size_t bytes = offsetof(DescriptorBlock, text) + (text.size() + 1) * sizeof(char16_t);
  // The block comes from LocalAlloc because callers release it with LocalFree. No error is set
  // here when the allocation fails.
  DescriptorBlock* block = static_cast<DescriptorBlock*>(LocalAlloc(LPTR, bytes));
  if (!block) return FALSE;
  block->magic = kDescriptorMagic;
  block->length = static_cast<uint32_t>(text.size());
  memcpy(block->text, text.c_str(), (text.size() + 1) * sizeof(char16_t));
  *SecurityDescriptor = block;
  if (SecurityDescriptorSize) *SecurityDescriptorSize = static_cast<ULONG>(bytes);
  return TRUE;
}

DWORD WINAPI GetSecurityDescriptorLength(PSECURITY_DESCRIPTOR pSecurityDescriptor) {
  std::u16string sddl;
  if (!tarvole_posix::ReadSecurityDescriptorSddl(pSecurityDescriptor, &sddl)) return 0;
  // The same sum as in the conversion, so both report the same size for a descriptor.
  return static_cast<DWORD>(offsetof(DescriptorBlock, text) + (sddl.size() + 1) * sizeof(char16_t));
}

namespace tarvole_testing {

std::u16string SecurityDescriptorSddl(PSECURITY_DESCRIPTOR descriptor) {
  std::u16string sddl;
  tarvole_posix::ReadSecurityDescriptorSddl(descriptor, &sddl);
  return sddl;
}

}  // namespace tarvole_testing
