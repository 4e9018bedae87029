// Named text values with integer accessors. The set owns the strings its slots point to.
#pragma once

#include "core/OHashMap.h"
#include "core/OString.h"

class OPropertySet : public OStringMap<OString*> {
 public:
  OPropertySet() = default;
  ~OPropertySet() override;

  void SetString(const OString& key, const OString& value);
  // An absent key or an empty slot reads as an empty text.
  OString GetString(const OString& key) const;

  // The value read as atoi reads it; the default when the value is absent or empty.
  INT32 GetInt(const OString& key, INT32 nDefault) const;
  void SetInt(const OString& key, INT32 nValue);

  // Deletes every value string and empties the set.
  void RemoveAll();
};
