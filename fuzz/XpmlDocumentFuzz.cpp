// Feeds the same bytes to two documents, once whole and once in pieces of random sizes, through
// the loop that the port's write path runs (pending output sent first, stopped calls fed again),
// and checks that both hand out the same bytes and call the same handlers with the same texts.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "xpml/XPML_Document.h"

namespace {

struct Run {
  std::string output;
  std::vector<std::string> calls;
  unsigned flushes = 0;
};

std::string Text(const XPML_Buffer& buffer) { return std::string((const char*)buffer.data, (size_t)buffer.length); }

// Takes every third run whole, refuses every third and leaves part of the others pending.
bool Output(XPML_Document* document, void* context) {
  Run* run = (Run*)context;
  const XPML_Buffer& text = *document->currentText;
  switch (run->flushes++ % 3) {
    case 0:
      run->output += Text(text);
      return true;
    case 1:
      return false;
    default: {
      INT32 half = text.length / 2;
      run->output.append((const char*)text.data, (size_t)half);
      INT32 rest = text.length - half;
      document->pendingOutput.data = (BYTE*)malloc((size_t)rest);
      memcpy(document->pendingOutput.data, text.data + half, (size_t)rest);
      document->pendingOutput.remaining = rest;
      document->pendingOutput.offset = 0;
      return true;
    }
  }
}

bool Record(XPML_Document* document, void* context, XPML_Handler* record) {
  Run* run = (Run*)context;
  run->calls.push_back(std::string(record->path.GetNarrow()) + "|" + Text(*document->currentText));
  return true;
}

bool Replace(XPML_Document* document, void* context, XPML_Handler* record) {
  Record(document, context, record);
  document->currentText->Empty();
  document->currentText->Append("R");
  return true;
}

bool AppendAttribute(XPML_Document* document, void* context, XPML_Handler* record) {
  Record(document, context, record);
  INT32 count = document->elements.GetSize();
  if (count > 0) document->currentText->Append(document->GetAttribute(document->elements[count - 1]->name, "v", "-"));
  document->currentText->AppendNumber(count);
  return true;
}

bool Stop(XPML_Document* document, void* context, XPML_Handler* record) {
  Record(document, context, record);
  document->continueFlag = 0;
  return true;
}

void SendPending(XPML_Document& document, Run& run) {
  if (!document.IsPendingOutputSet()) return;
  run.output.append((const char*)document.pendingOutput.data + document.pendingOutput.offset,
                    (size_t)document.pendingOutput.remaining);
  document.FreePendingOutput();
}

Run Feed(const uint8_t* data, const std::vector<size_t>& pieces) {
  Run run;
  XPML_Document document;
  // The document's own "/sleep" would hold the fuzzer for up to a minute: it keeps its place
  // (the first record of a path wins) without a function.
  for (INT32 i = 0; i < document.handlers.GetSize(); i++)
    if (strcmp(document.handlers[i]->path.GetNarrow(), "/sleep") == 0) document.handlers[i]->function = nullptr;
  document.SetOutputHandler(Output, &run);
  document.AddHandler(OString("a"), Record, &run);
  document.AddHandler(OString("/a"), AppendAttribute, &run);
  document.AddHandler(OString("/r"), Replace, &run);
  document.AddHandler(OString("s"), Stop, &run);
  document.AddHandler(OString("/s"), Stop, &run);
  size_t offset = 0;
  for (size_t piece : pieces) {
    size_t end = offset + piece;
    while (offset < end) {
      SendPending(document, run);
      document.continueFlag = 1;
      INT32 consumed = 0;
      document.Parse(data + offset, (INT32)(end - offset), &consumed);
      offset += (size_t)consumed;
    }
  }
  SendPending(document, run);
  run.output += Text(document.rootText);
  return run;
}

// A start tag cut by a piece boundary and then broken by a '<' is read differently on purpose:
// fed whole, that '<' could start the block; fed in pieces, it is text of the broken start.
bool BoundaryBreaksAStart(const uint8_t* data, size_t size, size_t boundary) {
  static const char start[] = "<xpml>";
  for (size_t k = 1; k <= 5 && k <= boundary; k++) {
    size_t from = boundary - k;
    if (memcmp(data + from, start, k) != 0) continue;
    for (size_t j = boundary; j < from + 6 && j < size; j++) {
      if (data[j] != (uint8_t)start[j - from]) {
        if (data[j] == '<') return true;
        break;
      }
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  uint32_t seed = data[0] * 2654435761u + 1;
  data++;
  size--;

  std::vector<size_t> pieces;
  bool comparable = true;
  for (size_t offset = 0; offset < size;) {
    seed = seed * 1103515245u + 12345u;
    size_t piece = 1 + (seed >> 16) % 16;
    if (piece > size - offset) piece = size - offset;
    pieces.push_back(piece);
    offset += piece;
    if (offset < size && BoundaryBreaksAStart(data, size, offset)) comparable = false;
  }

  Run whole = Feed(data, {size});
  Run split = Feed(data, pieces);
  if (comparable && (whole.output != split.output || whole.calls != split.calls)) abort();
  return 0;
}
