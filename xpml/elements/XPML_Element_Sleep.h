// "/sleep": pauses the thread that feeds the document. Registered by every document itself.
#pragma once
#include "xpml/XPML_Document.h"

class XPML_Element_Sleep {
 public:
  // The longest pause one element may ask for: the feeding thread is a spooler or web-host
  // thread, which must not be held for longer.
  static const DWORD kMaxMilliseconds = 60000;

  static bool Handle(XPML_Document* document, void* context, XPML_Handler* record);
  // The pause that a "time" attribute asks for: 0 for none, at most kMaxMilliseconds.
  static DWORD PauseFor(const char* time);
};
