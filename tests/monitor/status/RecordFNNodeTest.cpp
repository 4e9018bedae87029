// Numbered print files against real files in a folder of their own (the stand-in's drive, or a
// Wine drive cross-built): the probe sequence, the claim of each number, the remembered numbers
// and the safe base name.
#include "monitor/status/RecordFNNode.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "core/OFile.h"

namespace {

typedef std::vector<std::pair<std::string, INT32>> Names;

std::string Narrow(const OString& text) {
  std::string out;
  for (const WCHAR* p = text.GetWide(); *p; ++p) out += *p < 0x80 ? char(*p) : '?';
  return out;
}

// A fresh folder under the temporary folder, emptied and removed at the end.
class PrintFolder {
 public:
  PrintFolder() {
    static int counter = 0;
    WCHAR temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    path_ = OString(temp);
    OString name;
    name.Format(TEXT("RecordFNNodeTest_%u_%d"), GetCurrentProcessId(), ++counter);
    path_ += name;
    CreateDirectoryW(path_.GetWide(), nullptr);
  }
  ~PrintFolder() {
    for (const char* base : {"doc", "a", "b", "c", "w"}) {
      for (INT32 n = 1; n <= 400; ++n) DeleteFileW(File(base, n).GetWide());
      DeleteFileW(File(base, 999999).GetWide());
      DeleteFileW(File(base, 1000000).GetWide());
    }
    RemoveDirectoryW(path_.GetWide());
  }

  const OString& Path() const { return path_; }

  OString File(const char* base, INT32 n) const {
    OString file(path_);
    file += "\\";
    file += base;
    file += "_";
    file += std::to_string(n).c_str();
    file += ".prn";
    return file;
  }

  void Make(const char* base, INT32 from, INT32 to) {
    for (INT32 n = from; n <= to; ++n) Touch(File(base, n));
  }
  static void Touch(const OString& file) {
    HANDLE h = CreateFileW(file.GetWide(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
  }

 private:
  OString path_;
};

Names Remembered(const PrintFileList& list) {
  Names out;
  for (RecordFNNode* n = list.nodes.GetHead(); n; n = list.nodes.GetNext(n)) {
    out.emplace_back(Narrow(n->name), n->number);
  }
  return out;
}

TEST(FindFreeFileNumber, ProbeSequenceTable) {
  const struct {
    std::vector<std::pair<INT32, INT32>> present;  // runs of existing files
    INT32 start;
    INT32 expected;
  } cases[] = {
      {{}, 1, 1},
      {{{1, 250}}, 1, 251},             // coarse to 101 and 201 (301 is absent), fine 201..251
      {{{1, 49}, {51, 99}}, 1, 50},     // a gap inside the first hundred is found
      {{{1, 49}, {51, 250}}, 1, 251},   // one further on is jumped over
      {{{1, 99}, {101, 130}}, 1, 131},  // 101 exists: the gap at 100 lies behind the coarse step
      {{{5, 20}}, 5, 21},
      {{{1, 3}}, 7, 7},
  };
  for (const auto& c : cases) {
    PrintFolder folder;
    for (const auto& run : c.present) folder.Make("doc", run.first, run.second);
    OString path;
    EXPECT_EQ(FindFreeFileNumber(c.start, folder.Path(), OString("doc"), path), c.expected) << c.expected;
    EXPECT_EQ(Narrow(path), Narrow(folder.File("doc", c.expected)));
    // The number is claimed: its file exists.
    EXPECT_TRUE(FileExists(path));
  }
}

TEST(FindFreeFileNumber, EndOfTheRangeAndNoDirectory) {
  PrintFolder folder;
  PrintFolder::Touch(folder.File("w", 999999));
  PrintFolder::Touch(folder.File("w", 1000000));
  OString path("left over");
  EXPECT_EQ(FindFreeFileNumber(999999, folder.Path(), OString("w"), path), -1);
  EXPECT_TRUE(path.IsEmpty());
  EXPECT_EQ(FindFreeFileNumber(1000001, folder.Path(), OString("w"), path), -1);
  DeleteFileW(folder.File("w", 1000000).GetWide());
  EXPECT_EQ(FindFreeFileNumber(999999, folder.Path(), OString("w"), path), 1000000);

  // An empty directory is no directory: nothing goes into the drive root.
  PrintFileList list;
  path = "left over";
  EXPECT_FALSE(GetUniqueFileName(list, OString(), OString("w"), path));
  EXPECT_TRUE(path.IsEmpty());
  EXPECT_EQ(FindFreeFileNumber(1, OString(), OString("w"), path), -1);
  EXPECT_FALSE(FileExists(OString("\\w_1.prn")));
  EXPECT_FALSE(ChoosePrintFilePath(list, OString(), OString("w"), false, path, nullptr));
  EXPECT_FALSE(ChoosePrintFilePath(list, OString(), OString("w"), true, path, nullptr));
  EXPECT_TRUE(path.IsEmpty());
  EXPECT_FALSE(FileExists(OString("\\w.prn")));
}

TEST(GetUniqueFileName, SmallNumbersAreNotRemembered) {
  PrintFolder folder;
  PrintFileList list;
  OString path;
  ASSERT_TRUE(GetUniqueFileName(list, folder.Path(), OString("doc"), path));
  EXPECT_EQ(Narrow(path), Narrow(folder.File("doc", 1)));
  EXPECT_EQ(list.count, 0u);
  ASSERT_TRUE(GetUniqueFileName(list, folder.Path(), OString("doc"), path));
  EXPECT_EQ(Narrow(path), Narrow(folder.File("doc", 2)));
  EXPECT_EQ(list.count, 0u);
}

TEST(GetUniqueFileName, RememberedNumbersAndStaleOnes) {
  PrintFolder folder;
  folder.Make("doc", 1, 11);
  PrintFileList list;
  OString path;
  ASSERT_TRUE(GetUniqueFileName(list, folder.Path(), OString("doc"), path));
  EXPECT_EQ(Narrow(path), Narrow(folder.File("doc", 12)));
  EXPECT_EQ(Remembered(list), (Names{{"doc", 12}}));
  // The search goes on after the remembered number: file 5 freed is not reused.
  DeleteFileW(folder.File("doc", 5).GetWide());
  ASSERT_TRUE(GetUniqueFileName(list, folder.Path(), OString("doc"), path));
  EXPECT_EQ(Narrow(path), Narrow(folder.File("doc", 13)));
  EXPECT_EQ(Remembered(list), (Names{{"doc", 13}}));
  // The remembered file was deleted: the node goes and the search starts at 1 again.
  DeleteFileW(folder.File("doc", 13).GetWide());
  ASSERT_TRUE(GetUniqueFileName(list, folder.Path(), OString("doc"), path));
  EXPECT_EQ(Narrow(path), Narrow(folder.File("doc", 5)));
  EXPECT_EQ(list.count, 0u);
  EXPECT_TRUE(Remembered(list).empty());
}

TEST(GetUniqueFileName, TwoWritersNeverShareANumber) {
  // Two ports recording into one folder, each with its own list: a claim holds although nothing
  // has been written into the file yet.
  PrintFolder folder;
  PrintFileList first, second;
  std::set<std::string> paths;
  for (int i = 0; i < 15; ++i) {
    OString a, b;
    ASSERT_TRUE(GetUniqueFileName(first, folder.Path(), OString("doc"), a));
    ASSERT_TRUE(GetUniqueFileName(second, folder.Path(), OString("doc"), b));
    EXPECT_TRUE(paths.insert(Narrow(a)).second) << Narrow(a);
    EXPECT_TRUE(paths.insert(Narrow(b)).second) << Narrow(b);
  }
  EXPECT_EQ(paths.size(), 30u);
  EXPECT_EQ(paths.count(Narrow(folder.File("doc", 30))), 1u);
}

TEST(GetUniqueFileName, NodesStayInDescendingOrder) {
  PrintFolder folder;
  folder.Make("a", 1, 49);
  folder.Make("b", 1, 29);
  PrintFileList list;
  OString path;
  ASSERT_TRUE(GetUniqueFileName(list, folder.Path(), OString("a"), path));  // a 50
  ASSERT_TRUE(GetUniqueFileName(list, folder.Path(), OString("b"), path));  // b 30
  EXPECT_EQ(Remembered(list), (Names{{"a", 50}, {"b", 30}}));
  folder.Make("b", 31, 59);
  ASSERT_TRUE(GetUniqueFileName(list, folder.Path(), OString("b"), path));  // b 60 moves ahead of a
  EXPECT_EQ(Remembered(list), (Names{{"b", 60}, {"a", 50}}));
  folder.Make("c", 1, 54);
  ASSERT_TRUE(GetUniqueFileName(list, folder.Path(), OString("c"), path));  // c 55 between them
  EXPECT_EQ(Remembered(list), (Names{{"b", 60}, {"c", 55}, {"a", 50}}));
  // b's files from 41 on gone: b is dropped, found again at 41 from 1, and goes behind a.
  for (INT32 n = 41; n <= 60; ++n) DeleteFileW(folder.File("b", n).GetWide());
  ASSERT_TRUE(GetUniqueFileName(list, folder.Path(), OString("b"), path));
  EXPECT_EQ(Narrow(path), Narrow(folder.File("b", 41)));
  EXPECT_EQ(Remembered(list), (Names{{"c", 55}, {"a", 50}, {"b", 41}}));
  EXPECT_EQ(list.count, 3u);
}

TEST(InsertFileNumber, BoundsAndOrder) {
  PrintFileList list;
  RecordFNNode small(OString("small"), 9);
  EXPECT_FALSE(InsertFileNumber(list, &small));
  for (INT32 i = 0; i < 100; ++i) {
    OString name("n");
    name += std::to_string(i).c_str();
    ASSERT_TRUE(InsertFileNumber(list, new RecordFNNode(name, 10 + 2 * i)));
  }
  EXPECT_EQ(list.count, 100u);
  EXPECT_EQ(list.nodes.GetHead()->number, 208);
  EXPECT_EQ(list.nodes.GetTail()->number, 10);
  // Full: a number not above the smallest is refused; one above it pushes the smallest out.
  RecordFNNode equal(OString("equal"), 10);
  EXPECT_FALSE(InsertFileNumber(list, &equal));
  RecordFNNode* middle = new RecordFNNode(OString("middle"), 101);
  ASSERT_TRUE(InsertFileNumber(list, middle));
  EXPECT_EQ(list.count, 100u);
  EXPECT_EQ(list.nodes.GetTail()->number, 12);
  EXPECT_EQ(list.nodes.GetNext(middle)->number, 100);
  EXPECT_EQ(list.nodes.GetPrev(middle)->number, 102);
  // An equal number goes right after the first larger one, ahead of those it equals.
  RecordFNNode* twin = new RecordFNNode(OString("twin"), 101);
  ASSERT_TRUE(InsertFileNumber(list, twin));
  EXPECT_EQ(list.nodes.GetNext(twin), middle);
  INT32 previous = 0x7FFFFFFF;
  DWORD counted = 0;
  for (RecordFNNode* n = list.nodes.GetHead(); n; n = list.nodes.GetNext(n), ++counted) {
    EXPECT_LE(n->number, previous);
    previous = n->number;
  }
  EXPECT_EQ(counted, 100u);
  list.Clear();
  EXPECT_EQ(list.count, 0u);
  EXPECT_TRUE(list.nodes.IsEmpty());
}

TEST(MakeSafeFileName, Table) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"Invoice 12/2026: final", "Invoice 12_2026_ final"},
      {"<a>\"b\"|c*d?e\\f", "_a__b__c_d_e_f"},
      {"tab\there\r\n", "tab_here__"},
      {"CON", "_CON"},
      {"con.txt", "_con.txt"},
      {"Nul ", "_Nul "},
      {"aux .log", "_aux .log"},
      {"LPT1", "_LPT1"},
      {"com9.doc", "_com9.doc"},
      {"COM10", "COM10"},
      {"CONSOLE", "CONSOLE"},
      {"PRN.x.y", "_PRN.x.y"},
      {"CONOUT$", "_CONOUT$"},
      {"report.pdf", "report.pdf"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Narrow(PrintFileList::MakeSafeFileName(OString(c.in))), c.out) << c.in;
  const WCHAR superscript[] = {'C', 'O', 'M', 0xB9, 0};
  EXPECT_EQ(PrintFileList::MakeSafeFileName(OString(superscript)).GetWide()[0], WCHAR('_'));
  const WCHAR accented[] = {0x00E9, 't', 0x00E9, 0};
  EXPECT_EQ(PrintFileList::MakeSafeFileName(OString(accented)).Compare(OString(accented)), 0);
}

TEST(ChoosePrintFilePath, OverwriteAndNumbered) {
  PrintFolder folder;
  OString sub(folder.Path());
  sub += "\\rec\\deep";
  PrintFileList list;
  OString path;
  ASSERT_TRUE(ChoosePrintFilePath(list, sub, OString("doc"), true, path, nullptr));
  EXPECT_EQ(Narrow(path), Narrow(sub) + "\\doc.prn");
  ASSERT_TRUE(ChoosePrintFilePath(list, sub, OString("doc"), false, path, nullptr));
  EXPECT_EQ(Narrow(path), Narrow(sub) + "\\doc_1.prn");
  EXPECT_TRUE(FileExists(path));
  DeleteFileW(path.GetWide());
  RemoveDirectoryW(sub.GetWide());
  RemoveDirectoryW((folder.Path() + "\\rec").GetWide());
}

}  // namespace
