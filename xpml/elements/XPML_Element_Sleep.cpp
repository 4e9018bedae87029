/*
 * Holds the calling thread for the time named by the last element on the document's list: 250
 * waits 250 milliseconds, 90000 is cut to 60000, and -5 or 0 returns at once.
 */
#include "xpml/elements/XPML_Element_Sleep.h"

#include "core/OTextUtilities.h"

DWORD XPML_Element_Sleep::PauseFor(const char* time) {
  INT32 milliseconds = AsciiToInt(time);
  if (milliseconds < 1) return 0;
  return (DWORD)milliseconds > kMaxMilliseconds ? kMaxMilliseconds : (DWORD)milliseconds;
}

bool XPML_Element_Sleep::Handle(XPML_Document* document, void*, XPML_Handler*) {
  INT32 count = document->elements.GetSize();
  if (count == 0) return true;
  DWORD pause = PauseFor(document->GetAttribute(document->elements[count - 1]->name, "time", ""));
  if (pause != 0) Sleep(pause);
  return true;
}
