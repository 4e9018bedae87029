/*
 * Drives XPML_Document with byte streams and checks what comes out, what the element handlers see
 * and how much input each Parse call takes. Install registers handlers that log into a Recorder,
 * which they get back as their context and which must outlive the parsing; Feed passes text to
 * Parse whole or in pieces. Handlers read, and may rewrite, document->currentText. An output
 * handler refuses a flush by returning false, which keeps the text in the document. A stopped call
 * is offered the same bytes again, and resumeOffset tells how many of them were already handled.
 */
#include <gtest/gtest.h>
#include "tests/support/Xpml.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "xpml/XPML_Document.h"

namespace {

// Records what the output handler is handed and what the element handlers see.
struct Recorder {
  std::string output;
  std::vector<std::string> flushes;  // one entry per accepted flush
  std::vector<std::string> calls;    // "path|innermost element|its text"
  int refusals = 0;                  // flushes still to refuse
  std::string replaceOnClose;        // text left by the "/r" handler
};

// Counts refusals down and records nothing while any are left; after that each flush is copied to
// both output and flushes.
bool CollectOutput(XPML_Document* document, void* context) {
  Recorder* recorder = (Recorder*)context;
  if (recorder->refusals > 0) {
    recorder->refusals--;
    return false;
  }
  std::string bytes = Text(*document->currentText);
  recorder->output += bytes;
  recorder->flushes.push_back(bytes);
  return true;
}

// The element is still on the stack when its closing handler runs, so the last entry of elements
// is the innermost one on opening and closing alike. An empty stack logs an empty name.
bool RecordCall(XPML_Document* document, void* context, XPML_Handler* record) {
  Recorder* recorder = (Recorder*)context;
  INT32 count = document->elements.GetSize();
  std::string innermost = count ? document->elements[count - 1]->name.GetNarrow() : "";
  recorder->calls.push_back(std::string(record->path.GetNarrow()) + "|" + innermost + "|" +
                            Text(*document->currentText));
  return true;
}

// Logs the old text first, because Empty discards it. Returning false does not withdraw the new
// text: AnswersTakeTheElementsPlace expects it in the output.
bool ReplaceText(XPML_Document* document, void* context, XPML_Handler* record) {
  RecordCall(document, context, record);
  document->currentText->Empty();
  document->currentText->Append(((Recorder*)context)->replaceOnClose.c_str());
  return false;
}

// Paths without a slash fire when an element opens, those with one when it closes. "/r" has a
// closing handler alone, so the opening of r logs nothing.
void Install(XPML_Document& document, Recorder& recorder) {
  document.SetOutputHandler(CollectOutput, &recorder);
  for (const char* path : {"a", "/a", "b", "/b", "?xml", "/?xml"})
    document.AddHandler(OString(path), RecordCall, &recorder);
  document.AddHandler(OString("/r"), ReplaceText, &recorder);
}

// Feeds text in pieces of the given size (0: whole); every call must take all it is given.
void Feed(XPML_Document& document, const std::string& text, size_t piece = 0) {
  size_t offset = 0;
  // The condition comes last so that empty text still makes one Parse call, with size 0.
  do {
    size_t size = piece == 0 ? text.size() - offset : std::min(piece, text.size() - offset);
    // Starting from -1 makes the check below fail if Parse leaves consumed unset.
    INT32 consumed = -1;
    document.Parse((const BYTE*)text.data() + offset, (INT32)size, &consumed);
    // A failed ASSERT_EQ returns from Feed alone; the test that called it goes on.
    ASSERT_EQ((INT32)size, consumed);
    offset += size;
  } while (offset < text.size());
}

struct OutputCase {
  const char* input;
  // A std::string, because some expected outputs contain a zero byte, where a C string would end.
  std::string output;
};

TEST(XPML_DocumentTest, OutputOfByteStreamsFedWholeAndInPieces) {
  // A numeric entity gives the low byte of its value: &#300; is 300 - 256 = 44, a comma, and &#-1;
  // is 0xFF. Six bytes of an entity count, so &#1234567; is read as #12345, and 12345 & 0xFF is
  // 0x39. With no decimal digits after the '#', as in &#x41;, the value is 0, and an unknown name
  // gives '?'.
  const OutputCase cases[] = {
      {"plain print data", "plain print data"},
      {"a<b>c</b>\x01\xff", "a<b>c</b>\x01\xff"},
      {"a<b<<c<x<p<>\x01<xpml>in</xpml><y", "a<b<<c<x<p<>\x01in<y"},
      {"x<xpml>in</xpml>y", "xiny"},
      {"<XPML>x</XPML>", "<XPML>x</XPML>"},
      {"<xpml >x", "<xpml >x"},
      {"<xpm", ""},
      {"<xpml>\r\n<a>t</a>\r\n</xpml>\r\n", "\r\nt\r\n\r\n"},
      {"<xpml>&AMP;&lt;&Gt;&quot;&amp;&#65;&#300;&#-1;&#+66;&#;&;</xpml>", std::string("&<>\"&A,\xff"
                                                                                       "B") +
                                                                               '\0' + "?"},
      {"<xpml>&#x41;|&ampersand;|&unknown;|&#1234567;</xpml>", std::string(1, '\0') + "|?|?|" + "\x39"},
      {"<xpml>a&b<c>d</c>e;f</xpml>", "a?f"},
      {"<xpml>1&#5", "1"},
      {"<xpml><a>1<b>2</b>3</a></xpml>", "123"},
      {"<xpml></a>text<></><  / >", "text"},
      {"<xpml><a></xpml>after", ""},
      {"<xpml><a></XPML>x</xpml>y", "xy"},
      {"<xpml><?xml version='1.0'?>x</xpml>y", ""},
      {"<xpml><!-- note -->x", ""},
      {"<xpml><xpml>x</xpml>y", "xy"},
      {"<xpml><xpml/>x<xpml>y", "xy"},
      {"<xpml><a/><b/></xpml>", ""},
      {"<xpml><a k='1>2'>z</a>", "2'>z"},
  };
  // Text in an element left open stays out of the output: "<?xml version='1.0'?>" opens an element
  // that nothing closes, so its row expects nothing. A '>' ends a tag even between quotes, which
  // is why "<a k='1>2'>z</a>" outputs "2'>z".
  for (const OutputCase& c : cases) {
    // Each piece size gets a fresh document and must give the same output, since the result may
    // not depend on where the input is split; 0 feeds it whole.
    for (size_t piece : {0, 1, 2, 3, 7}) {
      SCOPED_TRACE(std::string(c.input) + " in pieces of " + std::to_string(piece));
      XPML_Document document;
      Recorder recorder;
      Install(document, recorder);
      Feed(document, c.input, piece);
      EXPECT_EQ(c.output, recorder.output);
    }
  }
}

// A '<' that breaks off a start can begin a new one within the same call: "<xp<xpml>x</xpml>"
// gives "<xpx". When the broken start was held back from an earlier call, that '<' is plain text,
// so "ab<xp" and then "<xpml>c" come out unchanged.
TEST(XPML_DocumentTest, AStartSplitAcrossCallsIsFoundAndABrokenOneIsText) {
  struct Split {
    std::vector<std::string> pieces;
    std::string output;
  } cases[] = {
      {{"ab<xp", "ml>c&amp;d</xpml>e"}, "abc&de"},
      {{"<", "x", "p", "m", "l", ">", "z", "<", "/xpml>!"}, "z!"},
      {{"ab<xp", "<xpml>c"}, "ab<xp<xpml>c"},
      {{"<xpm", "L>c"}, "<xpmL>c"},
      {{"<xpml", "<a>"}, "<xpml<a>"},
      {{"<xp<xpml>x</xpml>"}, "<xpx"},
      {{"<<xpml>x</xpml>"}, "<x"},
      {{"<", "<xpml>x</xpml>"}, "<<xpml>x</xpml>"},
  };
  for (const Split& c : cases) {
    SCOPED_TRACE(c.output);
    XPML_Document document;
    Recorder recorder;
    Install(document, recorder);
    for (const std::string& piece : c.pieces) Feed(document, piece);
    EXPECT_EQ(c.output, recorder.output);
  }
}

TEST(XPML_DocumentTest, HandlersSeeTheirElementAndItsTextInOrder) {
  XPML_Document document;
  Recorder recorder;
  Install(document, recorder);
  Feed(document, "<xpml><a>x<b>y</b>z</a><a/></b><b></a>q");
  const std::vector<std::string> expected = {
      "a|a|",  // opening: the new element's empty text
      "b|b|",
      "/b|b|y",             // closing: the element's own text
      "/a|a|xyz",           // the child's text took its place
      "a|a|",     "/a|a|",  // self-closing: opening, then closing
      "b|b|",
      "/a|b|",  // a closing tag closes the innermost element, whatever its name
  };
  // The sizes are asserted first because the loop indexes calls by the length of expected.
  ASSERT_EQ(expected.size(), recorder.calls.size());
  for (size_t i = 0; i < expected.size(); i++) EXPECT_EQ(expected[i], recorder.calls[i]) << i;
  // "</b>" with nothing open was ignored; b closed into the root text and "q" followed.
  EXPECT_EQ("xyzq", recorder.output);
  EXPECT_EQ(0, document.elements.GetSize());
}

TEST(XPML_DocumentTest, TheCloseOfAnInnerElementLeavesTheOuterOneOpen) {
  XPML_Document document;
  Recorder recorder;
  Install(document, recorder);
  // The tag's own name picks the path "/a", but the element it closes is b. The "t" of b moves
  // into a, "u" follows it there, and nothing is output because a is still open.
  Feed(document, "<xpml><a><b>t</a>u");
  ASSERT_EQ(3u, recorder.calls.size());
  EXPECT_EQ("/a|b|t", recorder.calls[2]);
  ASSERT_EQ(1, document.elements.GetSize());
  EXPECT_STREQ("a", document.elements[0]->name.GetNarrow());
  EXPECT_EQ("tu", Text(document.elements[0]->text));
  EXPECT_EQ("", recorder.output);
}

TEST(XPML_DocumentTest, AnswersTakeTheElementsPlace) {
  XPML_Document document;
  Recorder recorder;
  Install(document, recorder);
  recorder.replaceOnClose = "ANSWER";
  // The second answer first joins the text of a, making "(ANSWER)", and reaches the root text when
  // a closes.
  Feed(document, "<xpml>[<r>question</r>]<a>(<r/>)</a></xpml>");
  EXPECT_EQ("[ANSWER](ANSWER)", recorder.output);
}

TEST(XPML_DocumentTest, TheFirstRegistrationOfAPathWins) {
  XPML_Document document;
  Recorder first;
  Recorder second;
  document.SetOutputHandler(CollectOutput, &first);
  document.AddHandler(OString("/x"), RecordCall, &first);
  // Just the first handler added for "/x" runs; this one is called neither instead of it nor after
  // it.
  document.AddHandler(OString("/x"), RecordCall, &second);
  document.AddHandler(OString("/X"), RecordCall, &second);
  Feed(document, "<xpml><x/></xpml>");
  EXPECT_EQ(1u, first.calls.size());
  EXPECT_EQ(0u, second.calls.size());
}

TEST(XPML_DocumentTest, TagsAreReadAsWritten) {
  XPML_Document document;
  Recorder recorder;
  Install(document, recorder);
  // Blanks, tabs and line breaks around the name and the slash are skipped. "<  /  b>" finds
  // nothing open and logs nothing. "</ a/>" has a slash at both ends and counts as self-closing,
  // which gives the last two calls.
  Feed(document, "<xpml>< a\tk=1 >1</a ><\r\na\n/><  /  b><b / ></ a/></xpml>");
  const std::vector<std::string> expected = {
      "a|a|", "/a|a|1", "a|a|", "/a|a|", "b|b|", "/b|b|", "a|a|", "/a|a|",
  };
  EXPECT_EQ(expected, recorder.calls);
  EXPECT_EQ("1", recorder.output);
}

TEST(XPML_DocumentTest, GetAttributeSearchesFromTheOutermostElement) {
  struct Lookup {
    std::vector<std::string> seen;
    // A static member can be registered like a free function; the object itself comes back as
    // context.
    static bool Handle(XPML_Document* document, void* context, XPML_Handler*) {
      Lookup* lookup = (Lookup*)context;
      INT32 count = document->elements.GetSize();
      OString name = document->elements[count - 1]->name;
      for (const char* attribute : {"k", "j", "K", "none"})
        lookup->seen.push_back(document->GetAttribute(name, attribute, "default"));
      lookup->seen.push_back(document->GetAttribute(OString("A"), "k", "default"));
      lookup->seen.push_back(document->GetAttribute(name, nullptr, "default"));
      return true;
    }
  } lookup;
  XPML_Document document;
  document.AddHandler(OString("/a"), Lookup::Handle, &lookup);
  // The handler runs with a, b and a open. k comes from the outer a. j is missing there, so the
  // search goes on to the inner a and takes the first of its two values. K, A and the null name
  // match nothing and give the default.
  Feed(document, "<xpml><a k='outer'><b k=b><a k=\"inner\" j=2 j=3></a>");
  const std::vector<std::string> expected = {"outer", "2", "default", "default", "default", "default"};
  EXPECT_EQ(expected, lookup.seen);
}

struct AttributeCase {
  const char* text;
  // Pairs in the order they are written; a repeated name keeps both entries.
  std::vector<std::pair<std::string, std::string>> attributes;
};

TEST(XPML_DocumentTest, AttributeTextQuotingAndEscapes) {
  // A name runs up to the '=', inner blanks included, so "word a=1" names "word a". Blanks after
  // the '=' are skipped, so "a= b=" gives a the value "b=". A value without its closing quote
  // drops the attribute. Escapes start with '%', need their ';' and are decoded once: "%amp;lt;"
  // becomes "&lt;", while "%apos" stays as written.
  const AttributeCase cases[] = {
      {"k='v' q=\"w x\" r=plain s = spaced", {{"k", "v"}, {"q", "w x"}, {"r", "plain"}, {"s", "spaced"}}},
      {"a='%apos;%amp;%lt;' b=\"%amp;lt;\" c=%apos;%apos", {{"a", "'&<"}, {"b", "&lt;"}, {"c", "'%apos"}}},
      {"a=\"it's\" b='say \"x\"'", {{"a", "it's"}, {"b", "say \"x\""}}},
      {"word a=1 b", {{"word a", "1"}}},
      {"=v a= b=", {{"", "v"}, {"a", "b="}}},
      {"a=1\tb=2\rc=3\nd=4", {{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}}},
      {"a=1 a=2", {{"a", "1"}, {"a", "2"}}},
      {"a=1 b='open c=3", {{"a", "1"}}},
      {"a= ", {{"a", ""}}},
      {"", {}},
      {"novalue", {}},
  };
  for (const AttributeCase& c : cases) {
    SCOPED_TRACE(c.text);
    XPML_Element element(OString("e"), (const BYTE*)c.text, (INT32)strlen(c.text));
    std::vector<std::pair<std::string, std::string>> seen;
    for (INT32 i = 0; i < element.attributes.GetSize(); i++)
      seen.emplace_back(element.attributes[i]->name, element.attributes[i]->value);
    EXPECT_EQ(c.attributes, seen);
  }
  // Null pointers turn into empty strings, so both members can be read as text.
  XPML_Attribute empty(nullptr, nullptr);
  EXPECT_STREQ("", empty.name);
  EXPECT_STREQ("", empty.value);
}

TEST(XPML_DocumentTest, OutputIsHandedOutOnlyAtTheFlushPoints) {
  XPML_Document document;
  Recorder recorder;
  Install(document, recorder);
  // One flush each: "ab" before <xpml>, "cd" before <e/>, "fg&" before </xpml> and "hi<i>" at the
  // end of the call.
  Feed(document, "ab<xpml>cd<e/>fg&amp;</xpml>hi<i>");
  const std::vector<std::string> expected = {"ab", "cd", "fg&", "hi<i>"};
  EXPECT_EQ(expected, recorder.flushes);

  // Inside an open element nothing is flushed, not even at the end of the call.
  recorder.flushes.clear();
  Feed(document, "<xpml><a>one</xpml>two");
  EXPECT_TRUE(recorder.flushes.empty());
  // The </xpml> above did not close a, so "two" went into its text too. Here </a> moves "onetwo"
  // to the root text, and "three" joins it before the flush at the end.
  Feed(document, "<xpml></a>three");
  const std::vector<std::string> later = {"onetwothree"};
  EXPECT_EQ(later, recorder.flushes);
}

TEST(XPML_DocumentTest, RefusedOutputStaysAndOnlyARefusalAtTheStartShortensTheCall) {
  XPML_Document document;
  Recorder recorder;
  Install(document, recorder);
  recorder.refusals = 2;  // the flush before the block, then the one before </xpml>
  std::string text = "ab<xpml>cd</xpml>ef";
  INT32 consumed = -1;
  // The two refusals merely delay the output: "ab" and then "abcd" stay in the root text, and the
  // flush at the end hands out "abcdef", so the call still succeeds.
  EXPECT_TRUE(document.Parse((const BYTE*)text.data(), (INT32)text.size(), &consumed));
  EXPECT_EQ((INT32)text.size(), consumed);
  EXPECT_EQ("abcdef", recorder.output);

  recorder.refusals = 1;
  text = "gh";
  EXPECT_FALSE(document.Parse((const BYTE*)text.data(), 2, &consumed));  // refused at the end
  EXPECT_EQ(2, consumed);
  EXPECT_EQ("gh", Text(document.rootText));

  recorder.refusals = 1;
  text = "ij";
  // "gh" is still waiting and is offered first. Its refusal ends the call before "ij" is read, so
  // the caller must feed those two bytes again.
  EXPECT_FALSE(document.Parse((const BYTE*)text.data(), 2, &consumed));  // refused at the start
  EXPECT_EQ(0, consumed);
  EXPECT_EQ(0, document.resumeOffset);
  // This time "ghij" goes out together; consumed may be null when the caller does not need it.
  EXPECT_TRUE(document.Parse((const BYTE*)text.data(), 2, nullptr));
  EXPECT_EQ("abcdefghij", recorder.output);
}

// Stops the document (clears the continue flag) when the element "stop" closes.
bool StopHandler(XPML_Document* document, void*, XPML_Handler*) {
  document->continueFlag = 0;
  return true;
}

TEST(XPML_DocumentTest, AStoppedCallIsFedAgainAndSkipsWhatItHandled) {
  XPML_Document document;
  Recorder recorder;
  document.SetOutputHandler(CollectOutput, &recorder);
  document.AddHandler(OString("/stop"), StopHandler, nullptr);

  // 6 + 86 + 7 = 99 bytes reach the end of <stop/>. The 100 b's and </xpml> bring the text to 206,
  // so resize adds 94 c's.
  std::string text = "<xpml>" + std::string(86, 'a') + "<stop/>" + std::string(100, 'b') + "</xpml>";
  text.resize(300, 'c');
  INT32 consumed = -1;
  // A stopped call reports 0 consumed although it handled 99 bytes, so the caller offers all 300
  // again and the document skips what it has done.
  EXPECT_FALSE(document.Parse((const BYTE*)text.data(), 300, &consumed));
  EXPECT_EQ(0, consumed);
  EXPECT_EQ(99, document.resumeOffset);  // up to and including the '>' of <stop/>

  // Fed the first 60 again: all of them were handled already.
  EXPECT_TRUE(document.Parse((const BYTE*)text.data(), 60, &consumed));
  EXPECT_EQ(60, consumed);
  // 99 - 60 = 39 handled bytes are still ahead in the input.
  EXPECT_EQ(39, document.resumeOffset);

  // While stopped, each call handles one byte and stops again.
  EXPECT_FALSE(document.Parse((const BYTE*)text.data() + 60, 240, &consumed));
  EXPECT_EQ(0, consumed);
  // The 39 skipped bytes plus the one handled now.
  EXPECT_EQ(40, document.resumeOffset);

  // Parse does not set the flag again by itself; until this line each call would stop.
  document.continueFlag = 1;
  EXPECT_TRUE(document.Parse((const BYTE*)text.data() + 60, 240, &consumed));
  // The 40 skipped bytes count as consumed too.
  EXPECT_EQ(240, consumed);
  EXPECT_EQ(std::string(86, 'a') + std::string(100, 'b') + std::string(94, 'c'), recorder.output);
}

// Takes only the first half of each output run and leaves the rest as the pending output, as the
// port's write path does when the printer takes part of a block.
struct HalfSink {
  std::string sent;
  int calls = 0;
  // A run of 7 bytes sends 3 and leaves 4 pending; a run of 1 sends none, and its byte is all
  // pending. Returning true makes Parse treat the whole run as taken, so the rest must be stored
  // before that or it would be lost.
  static bool Handle(XPML_Document* document, void* context) {
    HalfSink* sink = (HalfSink*)context;
    sink->calls++;
    const XPML_Buffer& text = *document->currentText;
    INT32 half = text.length / 2;
    sink->sent.append((const char*)text.data, (size_t)half);
    INT32 rest = text.length - half;
    if (rest > 0) {
      // The block passes to the document, which drops it in FreePendingOutput or Reset.
      document->pendingOutput.data = (BYTE*)malloc((size_t)rest);
      memcpy(document->pendingOutput.data, text.data + half, (size_t)rest);
      document->pendingOutput.remaining = rest;
      document->pendingOutput.offset = 0;
    }
    return true;
  }
};

TEST(XPML_DocumentTest, TheWritePathLoopDeliversEveryByteOnceInOrder) {
  const std::string job = "head<xpml>\r\n<a>inner</a>&lt;x&gt;<r>ignored</r>\r\n</xpml>tail" + std::string(1000, 'z') +
                          "<xpml><a/></xpml>end";
  // Blocks of 7 bytes cut through tags and entities, while 4096 offers the whole job at once.
  for (size_t block : {7, 64, 4096}) {
    SCOPED_TRACE(block);
    XPML_Document document;
    HalfSink sink;
    Recorder recorder;
    recorder.replaceOnClose = "R";
    document.SetOutputHandler(HalfSink::Handle, &sink);
    document.AddHandler(OString("/r"), ReplaceText, &recorder);
    size_t offset = 0;
    int guard = 0;
    // The guard ends the loop if Parse keeps consuming nothing, so the test fails on its output
    // and does not hang.
    while (offset < job.size() && guard++ < 100000) {
      // The pending output goes first, then the spooler's bytes are offered again.
      if (document.IsPendingOutputSet()) {
        sink.sent.append((const char*)document.pendingOutput.data + document.pendingOutput.offset,
                         (size_t)document.pendingOutput.remaining);
        document.FreePendingOutput();
      }
      size_t size = std::min(block, job.size() - offset);
      INT32 consumed = 0;
      document.Parse((const BYTE*)job.data() + offset, (INT32)size, &consumed);
      // Parse may take less than it was offered, even nothing, so the offset moves by consumed and
      // not by size.
      offset += (size_t)consumed;
    }
    // The last call can use up the input and still leave half of its final run pending.
    if (document.IsPendingOutputSet()) {
      sink.sent.append((const char*)document.pendingOutput.data + document.pendingOutput.offset,
                       (size_t)document.pendingOutput.remaining);
      document.FreePendingOutput();
    }
    EXPECT_EQ("head\r\ninner<x>R\r\ntail" + std::string(1000, 'z') + "end", sink.sent);
    EXPECT_GT(sink.calls, 3);
  }
}

TEST(XPML_DocumentTest, ResetDropsEverythingButTheHandlers) {
  XPML_Document document;
  Recorder recorder;
  Install(document, recorder);
  // Leaves a and b open, with "&am" cut off inside an entity.
  Feed(document, "<xpml><a><b k='1'>text&am");
  Feed(document, "<xpml><a k='half");
  // Pending output, the flag and the offset are set by hand, to look like a document stopped
  // midway.
  document.pendingOutput.data = (BYTE*)malloc(4);
  document.continueFlag = 0;
  document.resumeOffset = 12;
  document.Reset();
  EXPECT_EQ(nullptr, document.pendingOutput.data);
  EXPECT_EQ(0, document.elements.GetSize());
  EXPECT_EQ(&document.rootText, document.currentText);
  EXPECT_EQ(1, document.continueFlag);
  EXPECT_EQ(0, document.resumeOffset);
  EXPECT_EQ(XPML_Document::kOutsideXpml, document.readState);

  recorder.calls.clear();
  Feed(document, "x<xp");
  // The held-back "<xp" is dropped as well, so "ml>" arrives as plain text and the output is "x"
  // and then "ml>y&". The two calls come from <a/>, which shows that the handlers are still
  // registered.
  document.Reset();
  Feed(document, "ml>y<xpml>&amp;<a/></xpml>");
  EXPECT_EQ("xml>y&", recorder.output);
  EXPECT_EQ(2u, recorder.calls.size());
}

TEST(XPML_DocumentTest, DeepNestingAndLongTagsAndEntitiesCostOnlyTheirBytes) {
  XPML_Document document;
  Recorder recorder;
  Install(document, recorder);
  // Deep enough to exhaust a usual call stack if closing elements needed recursion.
  const int depth = 200000;
  std::string open;
  for (int i = 0; i < depth; i++) open += "<n>";
  std::string close;
  for (int i = 0; i < depth; i++) close += "</n>";
  Feed(document, "<xpml>" + open + "x");
  EXPECT_EQ(depth, document.elements.GetSize());
  Feed(document, close + "y");
  EXPECT_EQ(0, document.elements.GetSize());
  EXPECT_EQ("xy", recorder.output);

  // An element left open deep inside is dropped by the destructor without recursion.
  {
    XPML_Document deep;
    std::string text = "<xpml>" + open;
    deep.Parse((const BYTE*)text.data(), (INT32)text.size(), nullptr);
  }

  // An entity keeps no more than the six bytes that count.
  std::string entity = "&" + std::string(1 << 20, 'q');
  Feed(document, entity);
  EXPECT_LE(document.entityText.capacity, 64);
  // The ';' ends the entity as one unknown name, which gives the single '?' expected at the end.
  Feed(document, "y;");

  std::string tag = "<a k='" + std::string(1 << 20, 'v') + "'";
  Feed(document, tag);
  // Growth by doubling can leave nearly twice the bytes needed, so the bound is not the exact
  // length.
  EXPECT_LE(document.tagText.capacity, 2 * (INT32)tag.size());
  Feed(document, "></xpml>");
  EXPECT_EQ("xy?", recorder.output);
}

TEST(XPML_DocumentTest, ParseAcceptsNothing) {
  XPML_Document document;
  Recorder recorder;
  Install(document, recorder);
  INT32 consumed = -1;
  EXPECT_TRUE(document.Parse(nullptr, 0, &consumed));
  EXPECT_EQ(0, consumed);
  // A negative size counts as no input, so the 'x' does not reach the output.
  EXPECT_TRUE(document.Parse((const BYTE*)"x", -1, &consumed));
  EXPECT_EQ(0, consumed);
  EXPECT_EQ("", recorder.output);
}

}  // namespace
