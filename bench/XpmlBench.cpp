// The XPML reader over print data without XPML (beside memchr over the same bytes), over binary
// print data whose '<' bytes start no block, and over data dense with small elements (beside expat
// reading the same text as XML).
#include <benchmark/benchmark.h>
#include <expat.h>

#include <cstring>
#include <string>
#include <vector>

#include "xpml/XPML_Document.h"

namespace {

// 100 MiB is 104,857,600 bytes, which fits an INT32, so the whole buffer can also go to Parse as
// one block.
const size_t kPrintDataSize = 100u << 20;

// Built on the first call and shared by later ones. The benchmarks fetch it before their timed
// loops, so filling it is not measured, and the fixed seed gives the same bytes on each run.
const std::vector<BYTE>& PrintData() {
  static std::vector<BYTE> data = [] {
    std::vector<BYTE> bytes(kPrintDataSize);
    UINT32 seed = 12345;
    for (BYTE& b : bytes) {
      seed = seed * 1103515245u + 12345u;
      // The top byte is taken because the low bits of such a generator modulo 2^32 repeat after
      // short periods.
      b = (BYTE)(seed >> 24);
      if (b == '<') b = '>';
    }
    return bytes;
  }();
  return data;
}

// Binary print data as it comes (raster rows, compressed images): a '<' every 256 bytes or so.
const std::vector<BYTE>& BinaryData() {
  static std::vector<BYTE> data = [] {
    std::vector<BYTE> bytes(kPrintDataSize);
    UINT32 seed = 54321;
    for (BYTE& b : bytes) {
      seed = seed * 1103515245u + 12345u;
      b = (BYTE)(seed >> 24);
    }
    return bytes;
  }();
  return data;
}

const std::string& DenseXpml() {
  static std::string text = [] {
    std::string t = "<xpml>\n";
    while (t.size() < (10u << 20)) t += "<e a='1' b=\"two\">text &amp; more</e><page/>\n";
    t += "</xpml>";
    return t;
  }();
  return text;
}

struct Sink {
  size_t bytes = 0;
  size_t elements = 0;
};

bool TakeOutput(XPML_Document* document, void* context) {
  ((Sink*)context)->bytes += (size_t)document->currentText->length;
  return true;
}

bool CountElement(XPML_Document*, void* context, XPML_Handler*) {
  ((Sink*)context)->elements++;
  return true;
}

// Document and sink are new in each iteration, so no parser state or count carries over, and their
// set-up is part of the measured time. The last block is shorter when size is no multiple of
// block.
void ParseInBlocks(benchmark::State& state, const BYTE* data, size_t size, size_t block) {
  for (auto _ : state) {
    Sink sink;
    XPML_Document document;
    document.SetOutputHandler(TakeOutput, &sink);
    document.AddHandler(OString("/e"), CountElement, &sink);
    document.AddHandler(OString("/page"), CountElement, &sink);
    for (size_t offset = 0; offset < size; offset += block) {
      INT32 consumed = 0;
      document.Parse(data + offset, (INT32)std::min(block, size - offset), &consumed);
    }
    benchmark::DoNotOptimize(sink.bytes);
    benchmark::DoNotOptimize(sink.elements);
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)size);
}

void BM_PrintData_Memchr(benchmark::State& state) {
  const std::vector<BYTE>& data = PrintData();
  for (auto _ : state) {
    // PrintData holds no '<', so memchr finds nothing and has to read the whole buffer.
    const void* found = memchr(data.data(), '<', data.size());
    benchmark::DoNotOptimize(found);
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)data.size());
}
BENCHMARK(BM_PrintData_Memchr)->Unit(benchmark::kMillisecond);

void BM_PrintData_Xpml(benchmark::State& state) {
  const std::vector<BYTE>& data = PrintData();
  ParseInBlocks(state, data.data(), data.size(), (size_t)state.range(0));
}
// The argument is the block size: 1600, 100 and 1 calls of Parse per iteration.
BENCHMARK(BM_PrintData_Xpml)->Arg(64 << 10)->Arg(1 << 20)->Arg(kPrintDataSize)->Unit(benchmark::kMillisecond);

void BM_BinaryData_Xpml(benchmark::State& state) {
  const std::vector<BYTE>& data = BinaryData();
  ParseInBlocks(state, data.data(), data.size(), 64 << 10);
}
BENCHMARK(BM_BinaryData_Xpml)->Unit(benchmark::kMillisecond);

void BM_DenseElements_Xpml(benchmark::State& state) {
  const std::string& text = DenseXpml();
  ParseInBlocks(state, (const BYTE*)text.data(), text.size(), 64 << 10);
}
BENCHMARK(BM_DenseElements_Xpml)->Unit(benchmark::kMillisecond);

void XMLCALL ExpatStart(void* context, const XML_Char*, const XML_Char**) { ((Sink*)context)->elements++; }

// Expat reports an empty element as a start and an end, so each row adds four to elements.
void XMLCALL ExpatEnd(void* context, const XML_Char*) { ((Sink*)context)->elements++; }

// Expat may split one run of text, for instance at the entity, so the lengths are summed: 12 for
// each row, line feed included.
void XMLCALL ExpatText(void* context, const XML_Char*, int length) { ((Sink*)context)->bytes += (size_t)length; }

void BM_DenseElements_Expat(benchmark::State& state) {
  const std::string& text = DenseXpml();
  const size_t block = 64 << 10;
  for (auto _ : state) {
    Sink sink;
    XML_Parser parser = XML_ParserCreate(nullptr);
    XML_SetUserData(parser, &sink);
    XML_SetElementHandler(parser, ExpatStart, ExpatEnd);
    XML_SetCharacterDataHandler(parser, ExpatText);
    for (size_t offset = 0; offset < text.size(); offset += block) {
      size_t size = std::min(block, text.size() - offset);
      // The last argument is true just for the block that reaches the end of the text; it tells
      // expat that the document is complete.
      XML_Parse(parser, text.data() + offset, (int)size, offset + size == text.size());
    }
    XML_ParserFree(parser);
    benchmark::DoNotOptimize(sink.bytes);
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
}
BENCHMARK(BM_DenseElements_Expat)->Unit(benchmark::kMillisecond);

}  // namespace
