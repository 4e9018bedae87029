// One open element of an XPML document, with its attributes and the text collected for it.
#pragma once
#include "core/OArray.h"
#include "core/OString.h"
#include "xpml/XPML_Buffer.h"

class XPML_Attribute {
 public:
  char* name;   // owned, zero-terminated
  char* value;  // owned, zero-terminated, already unescaped

  // A null name or value is kept as the empty text.
  XPML_Attribute(const char* name, const char* value);
  ~XPML_Attribute();
  XPML_Attribute(const XPML_Attribute&) = delete;
  XPML_Attribute& operator=(const XPML_Attribute&) = delete;
};

class XPML_Element {
 public:
  OString name;                               // as written
  OPointerArray<XPML_Attribute*> attributes;  // in the order written; owned
  XPML_Buffer text;

  // Reads the attribute text of the tag (the bytes behind the name).
  XPML_Element(const OString& name, const BYTE* attributeText, INT32 attributeLength);
  ~XPML_Element();
  XPML_Element(const XPML_Element&) = delete;
  XPML_Element& operator=(const XPML_Element&) = delete;

 private:
  void AddAttribute(const char* name, const char* value);
};
