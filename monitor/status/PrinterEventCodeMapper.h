// Printer event words ("RibbonBreak") turned into message ids of the driver's status module, one
// table per printer family, made once per family name and shared by every port of that family.
#pragma once

#include <map>
#include <memory>

#include "core/OString.h"
#include "core/OSynchronizer.h"
#include "platform/win32.h"

struct OStringCompareLess {
  bool operator()(const OString& a, const OString& b) const { return a.Compare(b) < 0; }
};

class PrinterEventCodeMapper {
 public:
  PrinterEventCodeMapper() = default;
  virtual ~PrinterEventCodeMapper();
  PrinterEventCodeMapper(const PrinterEventCodeMapper&) = delete;
  PrinterEventCodeMapper& operator=(const PrinterEventCodeMapper&) = delete;

  // True, with the id, when the word is in the table (compared with case); id untouched otherwise.
  virtual bool Map(const OString& word, DWORD* id);
  virtual OSynchronizer& GetLock() = 0;

  int GetCount() const { return static_cast<int>(m_map.size()); }

 protected:
  std::map<OString, DWORD, OStringCompareLess> m_map;
};

// The built-in family "VJT".
class PrinterEventCodeMapper_VJT : public PrinterEventCodeMapper {
 public:
  PrinterEventCodeMapper_VJT();
  ~PrinterEventCodeMapper_VJT() override;

  OSynchronizer& GetLock() override { return m_lock; }

 private:
  OCriticalSection m_lock;
};

// One row of a built-in table: the word, its message id, four bytes of zero.
struct PrinterEventCodeRow {
  const char* word;
  DWORD messageId;
  DWORD zero;
};
// The built-in table of "VJT" and its number of rows.
const PrinterEventCodeRow* GetVjtEventCodeTable(int* count);

// The mapper of the family, made on first use and kept until the process ends; empty when the
// family has none. The family is looked up exactly as given ("VJT" and "vjt" get separate but
// equal mappers).
std::shared_ptr<PrinterEventCodeMapper> GetEventCodeMapper(const OString& family);
