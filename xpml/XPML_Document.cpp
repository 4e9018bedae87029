#include "xpml/XPML_Document.h"

#include "xpml/elements/XPML_Element_Encode.h"
#include "xpml/elements/XPML_Element_Sleep.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace {

const BYTE kBlockStart[6] = {'<', 'x', 'p', 'm', 'l', '>'};

bool IsWhiteSpace(BYTE c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

bool IsNameEnd(BYTE c) { return c == ' ' || c == '\r' || c == '\n' || c == '\t'; }

bool EqualsNoCase(const BYTE* text, INT32 length, const char* name) {
  for (INT32 i = 0; i < length; i++) {
    BYTE c = text[i];
    if (c >= 'A' && c <= 'Z') c = (BYTE)(c - 'A' + 'a');
    if (name[i] == 0 || c != (BYTE)name[i]) return false;
  }
  return name[length] == 0;
}

bool IsXpmlName(const OString& name) { return strcmp(name.GetNarrow(), "xpml") == 0; }

// Whether path equals "/" followed by name, by the rules of OString::Compare; narrow texts are
// compared where they stand, so that closing a tag builds no text.
bool IsClosingPath(const OString& path, const OString& name) {
  if (!path.IsWideMode() && !name.IsWideMode() && path.GetCodePage() == name.GetCodePage()) {
    const char* text = path.GetNarrow();
    return text[0] == '/' && strcmp(text + 1, name.GetNarrow()) == 0;
  }
  return path.Compare("/" + name) == 0;
}

}  // namespace

XPML_Document::XPML_Document(XPML_RequestRoad road_)
    : pendingOutput{nullptr, 0, 0},
      outputHandler(nullptr),
      currentText(&rootText),
      readState(kOutsideXpml),
      startMatch{0, 0, 0, 0, 0, 0},
      startMatchCount(0),
      resumeOffset(0),
      continueFlag(1),
      road(road_) {
  // The document's own element handlers, ahead of every handler that the owner adds: they touch
  // nothing but the document, so they take no context.
  try {
    AddHandler(OString("/encode"), XPML_Element_Encode::Handle, nullptr);
    AddHandler(OString("/sleep"), XPML_Element_Sleep::Handle, nullptr);
  } catch (...) {
    // No destructor runs for a document that was never made.
    for (INT32 i = 0; i < handlers.GetSize(); i++) delete handlers[i];
    throw;
  }
}

XPML_Document::~XPML_Document() {
  FreePendingOutput();
  ClearElements();
  for (INT32 i = 0; i < handlers.GetSize(); i++) delete handlers[i];
  handlers.RemoveAll();
  delete outputHandler;
}

void XPML_Document::AddHandler(const OString& path, XPML_HandlerFunction function, void* context) {
  XPML_Handler* record = new XPML_Handler(path, function, context);
  INT32 before = handlers.GetSize();
  handlers.Add(record);
  if (handlers.GetSize() != before + 1) {
    // The list could not grow and says so only by staying as it was.
    delete record;
    throw std::bad_alloc();
  }
}

void XPML_Document::SetOutputHandler(XPML_OutputFunction function, void* context) {
  // The record keeps the element-handler type; Flush converts the pointer back before calling.
  XPML_Handler* record = new XPML_Handler(
      OString(), reinterpret_cast<XPML_HandlerFunction>(reinterpret_cast<void (*)()>(function)), context);
  delete outputHandler;
  outputHandler = record;
}

void XPML_Document::FreePendingOutput() {
  free(pendingOutput.data);
  pendingOutput.data = nullptr;
  pendingOutput.remaining = 0;
  pendingOutput.offset = 0;
}

void XPML_Document::ClearElements() {
  for (INT32 i = 0; i < elements.GetSize(); i++) delete elements[i];
  elements.RemoveAll();
  currentText = &rootText;
}

void XPML_Document::Reset() {
  readState = kOutsideXpml;
  memset(startMatch, 0, sizeof(startMatch));
  startMatchCount = 0;
  tagText.Empty();
  entityText.Empty();
  rootText.Empty();
  currentText = &rootText;
  resumeOffset = 0;
  continueFlag = 1;
  FreePendingOutput();
  ClearElements();
}

bool XPML_Document::Flush() {
  if (currentText != &rootText || rootText.length == 0 || outputHandler == nullptr ||
      outputHandler->function == nullptr)
    return true;
  XPML_OutputFunction function =
      reinterpret_cast<XPML_OutputFunction>(reinterpret_cast<void (*)()>(outputHandler->function));
  if (!function(this, outputHandler->context)) return false;
  rootText.Empty();
  return true;
}

void XPML_Document::AppendEntity() {
  // Only the first six bytes of the name were kept.
  const BYTE* name = entityText.data;
  INT32 length = entityText.length;
  BYTE value = '?';
  if (length > 0 && name[0] == '#') {
    INT32 i = 1;
    bool negative = false;
    if (i < length && (name[i] == '+' || name[i] == '-')) {
      negative = name[i] == '-';
      i++;
    }
    INT32 number = 0;
    for (; i < length && name[i] >= '0' && name[i] <= '9'; i++) number = number * 10 + (name[i] - '0');
    value = (BYTE)((negative ? -number : number) & 0xFF);
  } else if (EqualsNoCase(name, length, "lt"))
    value = '<';
  else if (EqualsNoCase(name, length, "gt"))
    value = '>';
  else if (EqualsNoCase(name, length, "quot"))
    value = '"';
  else if (EqualsNoCase(name, length, "amp"))
    value = '&';
  entityText.Empty();
  currentText->AppendByte(value);
}

bool XPML_Document::Parse(const BYTE* data, INT32 length, INT32* consumed) {
  INT32 ignored;
  if (consumed == nullptr) consumed = &ignored;
  if (data == nullptr || length < 0) length = 0;

  if (resumeOffset >= length) {
    *consumed = length;
    resumeOffset -= length;
    return true;
  }
  INT32 pos = resumeOffset;
  resumeOffset = 0;

  if (!Flush()) {
    *consumed = pos;
    if (IsPendingOutputSet()) resumeOffset = pos;
    return false;
  }

  const BYTE* const dataEnd = data + length;
  const BYTE* p = data + pos;
  while (p < dataEnd) {
    // Runs of plain bytes call no handler, so the stop state cannot change inside one; when
    // it is already set, one byte is handled before the document stops.
    const BYTE* end = MustStop() ? p + 1 : dataEnd;
    switch (readState) {
      case kMatchingStart:
        p = ReadStartMatch(p);
        break;
      case kInsideTag:
        p = ReadTag(p, end);
        break;
      case kInsideEntity:
        p = ReadEntity(p, end);
        break;
      case kInsideXpml:
        p = ReadInsideXpml(p, end);
        break;
      case kOutsideXpml:
        p = ReadOutsideXpml(p, end, dataEnd);
        break;
    }
    if (MustStop()) {
      resumeOffset = (INT32)(p - data);
      *consumed = 0;
      return false;
    }
  }

  *consumed = length;
  return Flush();
}

const BYTE* XPML_Document::ReadStartMatch(const BYTE* p) {
  BYTE c = *p++;
  startMatch[startMatchCount++] = c;
  if (c != kBlockStart[startMatchCount - 1]) {
    currentText->Append(startMatch, startMatchCount);
    readState = kOutsideXpml;
    startMatchCount = 0;
  } else if (startMatchCount == 6) {
    readState = kInsideXpml;
    startMatchCount = 0;
  }
  return p;
}

const BYTE* XPML_Document::ReadTag(const BYTE* p, const BYTE* end) {
  const BYTE* close = (const BYTE*)memchr(p, '>', (size_t)(end - p));
  if (close == nullptr) {
    tagText.Append(p, (INT32)(end - p));
    return end;
  }
  tagText.Append(p, (INT32)(close - p));
  // Back inside the block before the tag runs: an "xpml" tag may leave it.
  readState = kInsideXpml;
  ProcessTag(tagText.data, tagText.length);
  tagText.Empty();
  return close + 1;
}

const BYTE* XPML_Document::ReadEntity(const BYTE* p, const BYTE* end) {
  const BYTE* close = (const BYTE*)memchr(p, ';', (size_t)(end - p));
  const BYTE* stop = close ? close : end;
  // Only the first six bytes of a name count: the rest is never stored.
  INT32 room = 6 - entityText.length;
  if (room > 0) entityText.Append(p, stop - p < room ? (INT32)(stop - p) : room);
  if (close == nullptr) return end;
  readState = kInsideXpml;
  AppendEntity();
  return close + 1;
}

const BYTE* XPML_Document::ReadInsideXpml(const BYTE* p, const BYTE* end) {
  const BYTE* q = p;
  while (q < end && *q != '<' && *q != '&') q++;
  if (q > p) {
    currentText->Append(p, (INT32)(q - p));
    return q;
  }
  if (*p == '<') {
    Flush();
    readState = kInsideTag;
  } else {
    readState = kInsideEntity;
  }
  return p + 1;
}

const BYTE* XPML_Document::ReadOutsideXpml(const BYTE* p, const BYTE* end, const BYTE* dataEnd) {
  if (*p != '<') {
    // One run up to the next '<' that may start a block: binary print data holds a '<' every few
    // hundred bytes, and each would otherwise cost an append and a pass through the reader.
    const BYTE* q = p;
    for (;;) {
      q = (const BYTE*)memchr(q, '<', (size_t)(end - q));
      if (q == nullptr) {
        q = end;
        break;
      }
      size_t ahead = dataEnd - q < 6 ? (size_t)(dataEnd - q) : 6;
      if (ahead == 1 || (q[1] == kBlockStart[1] && memcmp(q, kBlockStart, ahead) == 0)) break;
      ++q;
    }
    currentText->Append(p, (INT32)(q - p));
    return q;
  }
  // A '<' starts a block only when what follows of it in this block agrees with the start tag;
  // a start that this block cuts short goes on in the next one.
  size_t ahead = dataEnd - p < 6 ? (size_t)(dataEnd - p) : 6;
  if (memcmp(p, kBlockStart, ahead) == 0) {
    Flush();
    readState = kMatchingStart;
    startMatch[0] = *p;
    startMatchCount = 1;
  } else {
    currentText->AppendByte(*p);
  }
  return p + 1;
}

void XPML_Document::ProcessTag(const BYTE* text, INT32 length) {
  INT32 start = 0;
  INT32 end = length > 0 && text != nullptr ? length : 0;
  while (start < end && IsWhiteSpace(text[start])) start++;
  bool closing = false;
  if (start < end && text[start] == '/') {
    closing = true;
    start++;
    while (start < end && IsWhiteSpace(text[start])) start++;
  }
  if (start == end) return;
  while (end > start && IsWhiteSpace(text[end - 1])) end--;
  bool selfClosing = false;
  if (end > start && text[end - 1] == '/') {
    selfClosing = true;
    end--;
    while (end > start && IsWhiteSpace(text[end - 1])) end--;
  }
  INT32 nameEnd = start;
  while (nameEnd < end && !IsNameEnd(text[nameEnd])) nameEnd++;
  if (nameEnd == start) return;
  OString name;
  name.Assign((const char*)text + start, (size_t)(nameEnd - start));
  if (name.IsEmpty()) return;
  INT32 attributes = nameEnd;
  if (attributes < end) {
    attributes++;
    while (attributes < end && IsWhiteSpace(text[attributes])) attributes++;
  }

  if (!closing || selfClosing) {
    if (IsXpmlName(name)) {
      readState = kInsideXpml;
    } else {
      std::unique_ptr<XPML_Element> element(new XPML_Element(name, text + attributes, end - attributes));
      INT32 before = elements.GetSize();
      elements.Add(element.get());
      if (elements.GetSize() != before + 1) throw std::bad_alloc();
      currentText = &element.release()->text;
      DispatchOpenHandler(name);
    }
  }
  if (closing || selfClosing) CloseElement(name);
}

bool XPML_Document::DispatchOpenHandler(const OString& name) {
  for (INT32 i = 0; i < handlers.GetSize(); i++) {
    XPML_Handler* record = handlers[i];
    if (record->path.Compare(name) == 0)
      return record->function == nullptr || record->function(this, record->context, record);
  }
  return true;
}

void XPML_Document::CloseElement(const OString& name) {
  if (IsXpmlName(name)) {
    readState = kOutsideXpml;
    return;
  }
  if (elements.GetSize() == 0) return;

  for (INT32 i = 0; i < handlers.GetSize(); i++) {
    XPML_Handler* record = handlers[i];
    if (IsClosingPath(record->path, name)) {
      if (record->function != nullptr) record->function(this, record->context, record);
      break;
    }
  }

  // The closing name is not checked: the innermost element closes, whatever was written.
  INT32 count = elements.GetSize();
  if (count == 0) return;
  std::unique_ptr<XPML_Element> element(elements[count - 1]);
  elements.RemoveAt(count - 1);
  currentText = count > 1 ? &elements[count - 2]->text : &rootText;
  currentText->Append(element->text);
}

const char* XPML_Document::GetAttribute(const OString& elementName, const char* attributeName,
                                        const char* defaultValue) {
  if (attributeName == nullptr) return defaultValue;
  for (INT32 i = 0; i < elements.GetSize(); i++) {
    XPML_Element* element = elements[i];
    if (element->name.Compare(elementName) != 0) continue;
    for (INT32 j = 0; j < element->attributes.GetSize(); j++) {
      XPML_Attribute* attribute = element->attributes[j];
      if (strcmp(attribute->name, attributeName) == 0) return attribute->value;
    }
  }
  return defaultValue;
}
