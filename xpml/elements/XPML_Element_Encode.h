// "/encode": turns the element's text from one byte encoding into another (Base64, the "lz77"
// compressed block, a formatted hexadecimal dump), so that binary printer data can travel inside
// XPML. Registered by every document itself.
#pragma once
#include "xpml/XPML_Document.h"

class XPML_Element_Encode {
 public:
  // The largest raw length a compressed block may claim: a block is data for one printer job,
  // and a claim above it is refused before anything is inflated.
  static const DWORD kMaxRawLength = 64u * 1024u * 1024u;

  static bool Handle(XPML_Document* document, void* context, XPML_Handler* record);
};
