/*
 * Rates printer status codes, maps them to message ids and turns a set of them into display text.
 * A sorted table answers StatusCodeToEventId, with a fallback by top byte for codes that carry a
 * parameter; FormatStatusText takes that id, fetches the text through the locale's interface and
 * fills in the parameter. Severity follows rules of its own and does not consult the table. Work
 * on two existing sets takes both locks through StatusCodeSetPairLock, while the copy constructor
 * locks only its source.
 */
#include "monitor/status/StatusCodeSet.h"

#include <algorithm>
#include <cstring>

#include "core/OTextUtilities.h"

namespace {

// Ordered by code, for the binary search.
const StatusCodeMessage kStatusCodeMessages[] = {
    {0x1u, 14000},        {0x2u, 14001},        {0x3u, 14002},        {0x4u, 14003},        {0x5u, 14004},
    {0x6u, 14005},        {0x7u, 14158},        {0x8u, 14057},        {0x9u, 14063},        {0xAu, 14060},
    {0xBu, 14064},        {0xCu, 14066},        {0xDu, 14035},        {0xEu, 14117},        {0xFu, 14142},
    {0x10u, 14143},       {0x11u, 14144},       {0x12u, 14145},       {0x13u, 14159},       {0x14u, 14004},
    {0x15u, 14173},       {0x16u, 14175},       {0x17u, 14177},       {0x18u, 14183},       {0x19u, 14190},
    {0x1Au, 14193},       {0x1Bu, 14195},       {0x1Cu, 14197},       {0x1Du, 14200},       {0x10000u, 14006},
    {0x10001u, 14007},    {0x10002u, 14008},    {0x10003u, 14009},    {0x10004u, 14010},    {0x10005u, 14011},
    {0x10006u, 14138},    {0x10007u, 14140},    {0x10008u, 14146},    {0x10009u, 14073},    {0x1000Au, 14188},
    {0x1000Bu, 14212},    {0x1000Cu, 14206},    {0x1000Du, 14309},    {0x1000Eu, 14311},    {0x10010u, 14012},
    {0x10011u, 14013},    {0x10012u, 14014},    {0x10013u, 14034},    {0x10014u, 14029},    {0x10015u, 14036},
    {0x10016u, 14033},    {0x10017u, 14032},    {0x10018u, 14096},    {0x10019u, 14104},    {0x1001Au, 14151},
    {0x1001Bu, 14147},    {0x1001Cu, 14157},    {0x1001Du, 14305},    {0x1001Eu, 14207},    {0x1001Fu, 14308},
    {0x10020u, 14015},    {0x10021u, 14016},    {0x10022u, 14017},    {0x10023u, 14053},    {0x10024u, 14058},
    {0x10025u, 14068},    {0x10026u, 14069},    {0x10027u, 14078},    {0x10028u, 14085},    {0x10029u, 14097},
    {0x1002Au, 14105},    {0x1002Bu, 14108},    {0x10030u, 14018},    {0x10031u, 14019},    {0x10032u, 14080},
    {0x10033u, 14062},    {0x10034u, 14022},    {0x10035u, 14023},    {0x10036u, 14024},    {0x10037u, 14025},
    {0x10038u, 14054},    {0x10039u, 14055},    {0x1003Au, 14056},    {0x1003Bu, 14059},    {0x1003Cu, 14061},
    {0x1003Du, 14077},    {0x1003Eu, 14065},    {0x1003Fu, 14030},    {0x10040u, 14031},    {0x10041u, 14037},
    {0x10042u, 14020},    {0x10043u, 14079},    {0x10044u, 14089},    {0x10045u, 14082},    {0x10046u, 14081},
    {0x10047u, 14060},    {0x10048u, 14084},    {0x10049u, 14090},    {0x1004Au, 14091},    {0x1004Bu, 14092},
    {0x1004Cu, 14093},    {0x1004Du, 14083},    {0x1004Eu, 14086},    {0x1004Fu, 14088},    {0x10050u, 14103},
    {0x10051u, 14109},    {0x10052u, 14110},    {0x10053u, 14111},    {0x10054u, 14118},    {0x10055u, 14132},
    {0x10056u, 14133},    {0x10057u, 14134},    {0x10058u, 14135},    {0x10059u, 14136},    {0x1005Au, 14119},
    {0x1005Bu, 14141},    {0x1005Cu, 14148},    {0x1005Du, 14163},    {0x1005Eu, 14164},    {0x1005Fu, 14165},
    {0x10060u, 14162},    {0x10061u, 14161},    {0x10062u, 14160},    {0x10063u, 14205},    {0x10064u, 14182},
    {0x10065u, 14172},    {0x10066u, 14174},    {0x10067u, 14213},    {0x10068u, 14201},    {0x10069u, 14209},
    {0x1006Au, 14310},    {0x10070u, 14120},    {0x10071u, 14121},    {0x10072u, 14122},    {0x10073u, 14123},
    {0x10074u, 14124},    {0x10075u, 14125},    {0x10076u, 14126},    {0x10077u, 14127},    {0x10078u, 14128},
    {0x10079u, 14129},    {0x1007Au, 14130},    {0x1007Bu, 14131},    {0x1007Cu, 14149},    {0x10080u, 14094},
    {0x10081u, 14095},    {0x10090u, 14051},    {0x10091u, 14052},    {0x10092u, 14087},    {0x100A0u, 14067},
    {0x100A1u, 14067},    {0x100A2u, 14067},    {0x100B0u, 14208},    {0x100B1u, 14306},    {0x100B2u, 14307},
    {0x20000u, 14070},    {0x20001u, 14071},    {0x20002u, 14072},    {0x20003u, 14073},    {0x20004u, 14074},
    {0x20005u, 14137},    {0x20006u, 14139},    {0x20007u, 14150},    {0x20008u, 14166},    {0x20009u, 14167},
    {0x2000Au, 14168},    {0x2000Bu, 14169},    {0x2000Cu, 14196},    {0x2000Du, 14198},    {0x2000Eu, 14199},
    {0x2000Fu, 14176},    {0x20010u, 14194},    {0x20011u, 14191},    {0x20012u, 14192},    {0x20013u, 14186},
    {0x20014u, 14187},    {0x20015u, 14189},    {0x20016u, 14077},    {0x20017u, 14203},    {0x20018u, 14312},
    {0x20040u, 14102},    {0x20041u, 14098},    {0x20042u, 14099},    {0x20043u, 14100},    {0x20044u, 14101},
    {0x20045u, 14106},    {0x20046u, 14107},    {0x20047u, 14112},    {0x20048u, 14113},    {0x20049u, 14114},
    {0x2004Au, 14115},    {0x2004Bu, 14116},    {0x20050u, 14171},    {0x20051u, 14178},    {0x20052u, 14179},
    {0x20053u, 14180},    {0x20054u, 14181},    {0x20055u, 14210},    {0x20056u, 14185},    {0x20057u, 14202},
    {0x20058u, 14204},    {0x20059u, 14211},    {0x10000000u, 14026}, {0x10000001u, 14027}, {0x20000000u, 14152},
    {0x20000001u, 14154}, {0x20000003u, 14155}, {0x20020002u, 14153},
};

// Independent of severity: 5 and 0x10001 are on the list although StatusSeverity rates them as
// errors. Decimal 12 and 20 are the rows 0xC and 0x14 of the message table.
bool Omitted(DWORD code) {
  static const DWORD kRoutine[] = {1,       2,       3,       5,       6,       7,       12,      20,     0x10001,
                                   0x10003, 0x10011, 0x10013, 0x10021, 0x10031, 0x10042, 0x10059, 0x20002};
  for (DWORD c : kRoutine)
    if (c == code) return true;
  return false;
}

bool IsCleaningCode(DWORD code) {
  return code == 0x20000000u || code == 0x20000001u || code == 0x20000003u || code == 0x20020002u;
}

}  // namespace

const StatusCodeMessage* GetStatusCodeMessageTable(int* count) {
  if (count != nullptr) *count = static_cast<int>(sizeof kStatusCodeMessages / sizeof kStatusCodeMessages[0]);
  return kStatusCodeMessages;
}

// ---- Pair lock ----

StatusCodeSetPairLock::StatusCodeSetPairLock(const StatusCodeSet& a, const StatusCodeSet& b)
    : m_first(&a.lock), m_second(&b.lock) {
  // std::less orders pointers to unrelated objects, which a plain < does not promise. One fixed
  // order keeps two threads, one comparing A with B and the other B with A, from each holding one
  // lock and waiting for the other.
  if (std::less<const OCriticalSection*>()(m_second, m_first)) std::swap(m_first, m_second);
  m_first->Lock();
  // The same set given twice is locked once here and unlocked once in the destructor.
  if (m_second != m_first) m_second->Lock();
}

StatusCodeSetPairLock::~StatusCodeSetPairLock() {
  if (m_second != m_first) m_second->Unlock();
  m_first->Unlock();
}

// ---- StatusCodeSet ----

StatusCodeSet::StatusCodeSet(DWORD code)
    : firstCounter(-1), secondCounter(-1), batchCount(-1), totalCount(-1), eventMessageId(0) {
  Add(code);
}

StatusCodeSet::StatusCodeSet(const StatusCodeSet& other)
    : OTypedArray<DWORD>(), firstCounter(-1), secondCounter(-1), batchCount(-1), totalCount(-1), eventMessageId(0) {
  // Only the source is locked, as no other thread can know the new object yet. The lock itself is
  // not copied; each set has its own.
  OSynchronizerLock hold(other.lock);
  CopyFrom(other);
}

StatusCodeSet& StatusCodeSet::operator=(const StatusCodeSet& other) {
  if (this == &other) return *this;
  StatusCodeSetPairLock hold(*this, other);
  CopyFrom(other);
  return *this;
}

StatusCodeSet::~StatusCodeSet() {}

void StatusCodeSet::CopyFrom(const StatusCodeSet& other) {
  SetSize(other.GetSize());
  // The codes are copied only if SetSize reached the wanted size, so memcpy stays inside both
  // arrays.
  if (GetSize() == other.GetSize() && GetSize() > 0)
    memcpy(GetData(), other.GetData(), sizeof(DWORD) * static_cast<size_t>(GetSize()));
  firstCounter = other.firstCounter;
  secondCounter = other.secondCounter;
  batchCount = other.batchCount;
  totalCount = other.totalCount;
  eventName = other.eventName;
  selectedJob = other.selectedJob;
  eventMessageId = other.eventMessageId;
}

// Codes are compared in order, so {1, 5} and {5, 1} differ. firstCounter and secondCounter are not
// compared: a change in those alone is reported as no difference.
bool StatusCodeSet::IsDifferent(const StatusCodeSet& other) const {
  if (this == &other) return false;
  StatusCodeSetPairLock hold(*this, other);
  if (GetSize() != other.GetSize()) return true;
  if (GetSize() > 0 && memcmp(GetData(), other.GetData(), sizeof(DWORD) * static_cast<size_t>(GetSize())) != 0)
    return true;
  return batchCount != other.batchCount || totalCount != other.totalCount || eventName.Compare(other.eventName) != 0 ||
         eventMessageId != other.eventMessageId || selectedJob.Compare(other.selectedJob) != 0;
}

// Replaces the codes only; the counters, event name, event message id and selected job stay as
// they were.
void StatusCodeSet::SetSingle(DWORD code) {
  OSynchronizerLock hold(lock);
  SetSize(1);
  if (GetSize() == 1) (*this)[0] = code;
}

void StatusCodeSet::Clear() {
  OSynchronizerLock hold(lock);
  // Leaves the single code 0 rather than an empty set. IsReady is then false, since it wants an
  // empty set or a first code of 1, and FormatStatusText gives nothing, since 0 has no message.
  SetSize(1);
  if (GetSize() == 1) (*this)[0] = 0;
  firstCounter = secondCounter = batchCount = totalCount = -1;
  eventName.Release();
  selectedJob.Release();
  eventMessageId = 0;
}

bool StatusCodeSet::IsReady() const {
  OSynchronizerLock hold(lock);
  return GetSize() == 0 || GetAt(0) == 1;
}

bool StatusCodeSet::IsNotResponding() const {
  OSynchronizerLock hold(lock);
  return GetSize() > 0 && GetAt(0) == 5;
}

INT32 StatusCodeSet::GetOverallSeverity() const {
  OSynchronizerLock hold(lock);
  INT32 result = kSeverityOk;
  for (int i = 0; i < GetSize(); ++i) {
    const INT32 severity = StatusSeverity(GetAt(i));
    // The constants are not ranked by value (error is 2, warning is 3), so a plain maximum would
    // let a warning hide an error. An error wins wherever it stands; a warning replaces only OK.
    if (severity == kSeverityError)
      result = kSeverityError;
    else if (severity == kSeverityWarning && result == kSeverityOk)
      result = kSeverityWarning;
  }
  return result;
}

OString StatusCodeSet::FormatStatusText(const StatusLocale& locale, DWORD flags) const {
  OString result;
  // Held to the end, because eventName and eventMessageId are read along with the codes and must
  // belong to the same snapshot.
  OSynchronizerLock hold(lock);
  for (int i = 0; i < GetSize(); ++i) {
    const DWORD code = GetAt(i);
    if ((flags & kStatusTextOmitRoutine) && Omitted(code)) continue;
    // With this flag the four cleaning codes alone pass. Without it 0x20000000 and 0x20000001 are
    // dropped, while 0x20000003 and 0x20020002 can still show.
    if (flags & kStatusTextCleaningOnly) {
      if (!IsCleaningCode(code)) continue;
    } else if (code == 0x20000000u || code == 0x20000001u) {
      continue;
    }
    const INT32 id = StatusCodeToEventId(code);
    // Must come before the separator, or a code without a message would leave an empty place in
    // the text.
    if (id == 0) continue;
    if (!result.IsEmpty()) {
      if (flags & kStatusTextDashSeparated)
        result += " - ";
      else if (flags & kStatusTextCommaSeparated)
        result += ", ";
    }
    const DWORD nibble = code >> 28;
    // A message id that came with the event replaces the code's general message, and no parameter
    // is filled in.
    if (nibble == 0xC && eventMessageId != 0) {
      result += GetStatusMessageById(locale, eventMessageId);
      continue;
    }
    // The parameter goes into this code's own message only, never into text already there.
    OString message = GetStatusMessageById(locale, static_cast<DWORD>(id));
    // The low bits carry the parameter. 0xA1000123 shows its low 24 bits as a number, 291;
    // 0xB100002A shows its low 16 bits as four hex digits, 002A; a code starting with 0xC shows
    // the event name instead.
    if (nibble == 0xA) {
      message.Replace(TEXT("%1"), UIntToString(code & 0xFFFFFFu).GetWide());
    } else if (nibble == 0xB) {
      OString digits;
      digits.Format("%04X", static_cast<unsigned>(code & 0xFFFFu));
      message.Replace(TEXT("%1"), digits.GetWide());
    } else if (nibble == 0xC) {
      // The result carries UTF-8 in its narrow form, so the event name keeps its characters.
      result.SetCodePage(OSTRING_CP_UTF8);
      message.Replace(TEXT("%1"), eventName.GetWide());
    }
    result += message;
  }
  return result;
}

// ---- Free functions ----

INT32 StatusSeverity(DWORD code) {
  // 5, 10, 11 and 20 must be picked out before the test for a zero high half, which rates the
  // other small codes OK.
  if (code == 5) return kSeverityError;
  if (code == 10 || code == 11) return kSeverityWarning;
  if (code == 20) return kSeverityError;
  const DWORD high = code & 0xFFFF0000u;
  if (high == 0) return kSeverityOk;
  if (high == 0x00010000u) return kSeverityError;
  if (high == 0x00020000u) return kSeverityWarning;
  // The top four bits are masked off, so a top byte of 0xA1, 0xB1 or 0xC1 rates as an error and
  // 0xA2, 0xB2 or 0xC2 as a warning, the same split as the fallback in StatusCodeToEventId.
  if ((code & 0x0F000000u) == 0x01000000u) return kSeverityError;
  if ((code & 0x0F000000u) == 0x02000000u) return kSeverityWarning;
  // Codes such as 0x10000001 have 0 in the masked bits and so get past the two tests above.
  // 0x20000000 matches none of the tests and ends as OK.
  if (high == 0x10000000u) return kSeverityError;
  if (high == 0x20010000u) return kSeverityError;
  if (high == 0x20020000u) return kSeverityWarning;
  return kSeverityOk;
}

INT32 StatusCodeToEventId(DWORD code) {
  const StatusCodeMessage* begin = kStatusCodeMessages;
  const StatusCodeMessage* end = begin + sizeof kStatusCodeMessages / sizeof kStatusCodeMessages[0];
  // lower_bound gives the first row not below the code, which may be another code or the end. For
  // 0x1E it stops at 0x10000, so the equality test is needed. A new row must keep the table in
  // order, or codes can be missed.
  const StatusCodeMessage* found =
      std::lower_bound(begin, end, code, [](const StatusCodeMessage& row, DWORD c) { return row.code < c; });
  if (found != end && found->code == code) return static_cast<INT32>(found->messageId);
  // Codes with a parameter have no row of their own; the top byte picks one of two shared
  // messages, so 0xB2000010 gives 14076.
  const DWORD top = code >> 24;
  if (top == 0xA1 || top == 0xB1 || top == 0xC1) return 14075;
  if (top == 0xA2 || top == 0xB2 || top == 0xC2) return 14076;
  return 0;
}

OString GetStatusMessageById(const StatusLocale& locale, DWORD messageId) {
  if (messageId == 0 || locale.localeInterface == nullptr) return OString();
  return locale.localeInterface->GetMessageText(messageId);
}

// A code without a message gives id 0 and so an empty string. Any %1 in the text is left in place,
// as FormatStatusText does the filling.
OString GetStatusMessage(const StatusLocale& locale, DWORD code) {
  return GetStatusMessageById(locale, static_cast<DWORD>(StatusCodeToEventId(code)));
}
