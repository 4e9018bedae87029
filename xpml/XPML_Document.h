// Streaming reader of XPML inside print data and request texts.
#pragma once
#include "core/OArray.h"
#include "core/OString.h"
#include "xpml/XPML_Buffer.h"
#include "xpml/XPML_Element.h"

class XPML_Document;
class XPML_Handler;

// An element handler: called with the document, the registration's context and the registration
// itself; the document ignores its result.
typedef bool (*XPML_HandlerFunction)(XPML_Document* document, void* context, XPML_Handler* record);
// The output handler: true when it took the bytes of the document's current text.
typedef bool (*XPML_OutputFunction)(XPML_Document* document, void* context);

class XPML_Handler {
 public:
  OString path;  // "name" for the opening tag, "/name" for the closing tag
  XPML_HandlerFunction function;
  void* context;

  XPML_Handler(const OString& path_, XPML_HandlerFunction function_, void* context_)
      : path(path_), function(function_), context(context_) {}
};

// Bytes that the output handler could not pass on. The block comes from malloc; the owner of the
// output handler sends it and frees it, the document only frees it (Reset, destruction).
struct XPML_PendingOutput {
  BYTE* data;
  INT32 remaining;  // bytes still to send
  INT32 offset;     // position of the first of them
};

// Where the bytes a document reads come from. Elements run as the print service, and two of the
// roads are open to anyone who can open the printer or reach the web host: element handlers
// decide from it what a request may do.
enum XPML_RequestRoad : BYTE {
  kRoadPrintData,    // the print data of a job (the port's own document)
  kRoadPrinterData,  // the spooler's printer-data channel
  kRoadHttp,         // the web-server host
};

class XPML_Document {
 public:
  XPML_PendingOutput pendingOutput;
  OPointerArray<XPML_Element*> elements;  // open elements, outermost first; owned
  OPointerArray<XPML_Handler*> handlers;  // in registration order; owned
  XPML_Handler* outputHandler;            // owned, empty path; null until set
  XPML_Buffer rootText;                   // bytes bound for the output
  XPML_Buffer* currentText;               // innermost open element's text, or the root text
  XPML_Buffer entityText;
  XPML_Buffer tagText;
  // Where the byte reader stands: outside a block, matching a partly seen "<xpml>", inside a
  // block, or inside a tag or an entity of a block. Open elements are independent of it.
  enum ReadState : BYTE { kOutsideXpml, kMatchingStart, kInsideXpml, kInsideTag, kInsideEntity };
  ReadState readState;
  BYTE startMatch[6];
  INT32 startMatchCount;
  INT32 resumeOffset;  // bytes of the caller's data that a stopped call already handled
  BYTE continueFlag;   // the output handler clears it to stop the document
  // Set by whoever makes the document; Reset keeps it.
  XPML_RequestRoad road;

  explicit XPML_Document(XPML_RequestRoad road = kRoadPrintData);
  virtual ~XPML_Document();
  XPML_Document(const XPML_Document&) = delete;
  XPML_Document& operator=(const XPML_Document&) = delete;

  // Appends a registration; the first one with a path wins, later equal paths are never called.
  void AddHandler(const OString& path, XPML_HandlerFunction function, void* context);
  void SetOutputHandler(XPML_OutputFunction function, void* context);

  // Feeds a block. False when the output handler refused bytes or the document stopped; after a
  // stop (false with *consumed 0) the caller feeds the same bytes again from their first byte.
  bool Parse(const BYTE* data, INT32 length, INT32* consumed);
  void Reset();

  // The value of the attribute on the outermost open element of that name, or the default.
  const char* GetAttribute(const OString& elementName, const char* attributeName, const char* defaultValue);

  void ProcessTag(const BYTE* text, INT32 length);
  void CloseElement(const OString& name);
  bool DispatchOpenHandler(const OString& name);

  // Frees the pending output.
  void FreePendingOutput();
  bool IsPendingOutputSet() const { return pendingOutput.data != nullptr; }

 private:
  // Hands the root text to the output handler; false only when the handler refused it.
  bool Flush();
  bool MustStop() const { return pendingOutput.data != nullptr || !continueFlag; }
  void ClearElements();
  void AppendEntity();
  // The reader's step in each state: takes bytes from p up to at most end and returns the first
  // byte not taken; dataEnd is the end of the caller's block.
  const BYTE* ReadOutsideXpml(const BYTE* p, const BYTE* end, const BYTE* dataEnd);
  const BYTE* ReadStartMatch(const BYTE* p);
  const BYTE* ReadInsideXpml(const BYTE* p, const BYTE* end);
  const BYTE* ReadTag(const BYTE* p, const BYTE* end);
  const BYTE* ReadEntity(const BYTE* p, const BYTE* end);
};
