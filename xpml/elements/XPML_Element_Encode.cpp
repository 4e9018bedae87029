#include "xpml/elements/XPML_Element_Encode.h"

#include <climits>
#include <cstring>
#include <new>

#include "core/OCompressedBlock.h"
#include "core/OTextUtilities.h"

namespace {

DWORD ReadLE32(const BYTE* p) { return (DWORD)p[0] | (DWORD)p[1] << 8 | (DWORD)p[2] << 16 | (DWORD)p[3] << 24; }

bool EqualsAsciiNoCase(const char* text, size_t length, const char* name) {
  size_t n = strlen(name);
  if (length != n) return false;
  for (size_t i = 0; i < n; i++) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
    if (c != name[i]) return false;
  }
  return true;
}

// Calls step(entry, length) for every entry of the list split at each ";", empty ones included.
template <class Step>
void ForEachEntry(const char* list, Step step) {
  const char* start = list;
  for (;;) {
    const char* end = strchr(start, ';');
    size_t length = end ? (size_t)(end - start) : strlen(start);
    step(start, length);
    if (!end) break;
    start = end + 1;
  }
}

// The element's text replaced, in one piece, by the bytes; a result that no XPML text can hold
// is out of memory.
void ReplaceText(XPML_Buffer& text, const BYTE* bytes, size_t count) {
  if (count > (size_t)INT_MAX) throw std::bad_alloc();
  text.Empty();
  text.Append(bytes, (INT32)count);
}

void SetSizeVariable(const WCHAR* name, INT32 length) {
  // The platform's own call: the environment is process-wide and other threads may read or set
  // it at the same time.
  SetEnvironmentVariableW(name, IntToString(length).GetWide());
}

// Reads the text as a compressed block; a text that is no valid block, or claims more raw bytes
// than a block may carry, stays as it was.
void ReadBlock(XPML_Buffer& text) {
  if (text.length < (INT32)kCompressedBlockHeaderSize || memcmp(text.data, "ZLIB", 4) != 0) return;
  if (ReadLE32(text.data + 4) > XPML_Element_Encode::kMaxRawLength) return;
  OBuffer<unsigned char> raw;
  if (!InflateBlock(text.data, (size_t)text.length, raw)) return;
  ReplaceText(text, raw.data, raw.count);
}

void ReadBase64(XPML_Buffer& text) {
  OBuffer<unsigned char> in(text.data, (size_t)text.length);
  OBuffer<unsigned char> out;
  if (!Base64Decode(in, out)) return;
  ReplaceText(text, out.data, out.count);
}

void WriteBlock(XPML_Buffer& text) {
  OBuffer<unsigned char> block(text.data, (size_t)text.length);
  if (!DeflateBuffer(block)) throw std::bad_alloc();
  ReplaceText(text, block.data, block.count);
}

void WriteBase64(XPML_Buffer& text) {
  OBuffer<unsigned char> block(text.data, (size_t)text.length);
  if (!Base64Encode(block)) throw std::bad_alloc();
  ReplaceText(text, block.data, block.count);
}

void WriteHex(XPML_Buffer& text, const char* header, const char* footer, INT32 lineLength, const char* space,
              const char* segment) {
  static const char kDigits[] = "0123456789ABCDEF";
  // Wide enough that the most negative setting less one still counts.
  const INT64 lastColumn = (INT64)lineLength - 1;
  const INT64 lastInGroup = *segment != 0 ? (INT64)AsciiToInt(segment) - 1 : 0;
  XPML_Buffer out;
  INT64 column = 0;
  INT64 group = 0;
  for (INT32 i = 0; i < text.length; i++) {
    if (column == 0) out.Append(header);
    const BYTE byte = text.data[i];
    out.AppendByte((BYTE)kDigits[byte >> 4]);
    out.AppendByte((BYTE)kDigits[byte & 0xF]);
    if (column == lastColumn) {
      out.Append(footer);
      column = 0;
      group = 0;
    } else {
      column++;
      if (group == lastInGroup) {
        out.Append(space);
        group = 0;
      } else {
        group++;
      }
    }
  }
  out.Append(footer);
  ReplaceText(text, out.data, (size_t)out.length);
}

}  // namespace

bool XPML_Element_Encode::Handle(XPML_Document* document, void*, XPML_Handler*) {
  INT32 count = document->elements.GetSize();
  if (count == 0) return true;
  XPML_Element* element = document->elements[count - 1];
  const OString& name = element->name;
  XPML_Buffer& text = element->text;

  SetSizeVariable(TEXT("encode_size_in"), text.length);

  ForEachEntry(document->GetAttribute(name, "in", "binary"), [&](const char* entry, size_t length) {
    if (EqualsAsciiNoCase(entry, length, "lz77"))
      ReadBlock(text);
    else if (EqualsAsciiNoCase(entry, length, "base64"))
      ReadBase64(text);
  });

  ForEachEntry(document->GetAttribute(name, "out", "binary"), [&](const char* entry, size_t length) {
    if (EqualsAsciiNoCase(entry, length, "lz77"))
      WriteBlock(text);
    else if (EqualsAsciiNoCase(entry, length, "base64"))
      WriteBase64(text);
    else if (EqualsAsciiNoCase(entry, length, "hex"))
      WriteHex(text, document->GetAttribute(name, "line_header", ""), document->GetAttribute(name, "line_footer", ""),
               AsciiToInt(document->GetAttribute(name, "line_length", "")), document->GetAttribute(name, "space", ""),
               document->GetAttribute(name, "hex_segment", ""));
  });

  SetSizeVariable(TEXT("encode_size_out"), text.length);
  return true;
}
