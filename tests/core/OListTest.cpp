/*
 * Tests a doubly linked list whose nodes carry their own links and owner. A node belongs to one
 * list at a time, so inserting a linked node moves it, within its list or from another. Removal
 * only unlinks, while a list that is destroyed deletes the nodes it still holds. Test nodes count
 * their destructions in a counter owned by the test, which shows who deleted what and that nothing
 * was deleted twice.
 */
#include "core/OList.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct CountedNode : ONode {
  explicit CountedNode(int* deaths, int id = 0) : m_deaths(deaths), m_id(id) {}
  ~CountedNode() override { ++*m_deaths; }
  int* m_deaths;
  int m_id;
};

std::vector<int> Ids(const OList& list) {
  std::vector<int> ids;
  // The cast is unchecked, so the list may hold only CountedNode objects here, not plain nodes
  // from CreateNode.
  for (ONode* n = list.GetHead(); n != nullptr; n = n->GetNext()) ids.push_back(static_cast<CountedNode*>(n)->m_id);
  // The backward walk must give the same order reversed.
  std::vector<int> back;
  for (ONode* n = list.GetTail(); n != nullptr; n = n->GetPrev())
    back.insert(back.begin(), static_cast<CountedNode*>(n)->m_id);
  EXPECT_EQ(ids, back);
  return ids;
}

TEST(OListTest, LinkingPositions) {
  // Declared before the list so that it outlives it: the nodes write to the counter while the list
  // deletes them.
  int deaths = 0;
  OList list;
  CountedNode* a = new CountedNode(&deaths, 1);
  CountedNode* b = new CountedNode(&deaths, 2);
  CountedNode* c = new CountedNode(&deaths, 3);
  CountedNode* d = new CountedNode(&deaths, 4);
  list.AddTail(b);
  list.AddHead(a);
  list.AddTail(d);
  // The first argument is the node to place, the second the position: 3 goes in front of 4.
  list.InsertBefore(c, d);
  EXPECT_EQ(Ids(list), (std::vector<int>{1, 2, 3, 4}));
  list.InsertAfter(a, d);  // relinks a node of this list
  EXPECT_EQ(Ids(list), (std::vector<int>{2, 3, 4, 1}));
  list.InsertBefore(d, b);  // before the head
  EXPECT_EQ(Ids(list), (std::vector<int>{4, 2, 3, 1}));
  list.InsertAfter(b, a);  // after the tail
  EXPECT_EQ(Ids(list), (std::vector<int>{4, 3, 1, 2}));
  // A node placed relative to itself, or no node at all, leaves the order alone.
  list.InsertBefore(c, c);
  list.InsertAfter(nullptr, c);
  EXPECT_EQ(Ids(list), (std::vector<int>{4, 3, 1, 2}));
  list.InsertAfter(c, nullptr);  // no position: the tail
  EXPECT_EQ(Ids(list), (std::vector<int>{4, 1, 2, 3}));
  EXPECT_EQ(c->GetOwner(), &list);
  EXPECT_EQ(deaths, 0);
}

TEST(OListTest, RemoveUnlinksWithoutDestroying) {
  int deaths = 0;
  OList list;
  // Nodes on the stack must be out of the list before it is destroyed, since it would delete them.
  CountedNode only(&deaths, 1);
  list.AddHead(&only);
  only.Remove();
  EXPECT_EQ(list.GetHead(), nullptr);
  EXPECT_EQ(list.GetTail(), nullptr);
  EXPECT_EQ(only.GetOwner(), nullptr);
  only.Remove();  // unlinked: nothing changes
  EXPECT_EQ(only.GetNext(), nullptr);
  EXPECT_EQ(only.GetPrev(), nullptr);

  CountedNode x(&deaths, 1), y(&deaths, 2), z(&deaths, 3);
  list.AddTail(&x);
  list.AddTail(&y);
  list.AddTail(&z);
  y.Remove();
  EXPECT_EQ(Ids(list), (std::vector<int>{1, 3}));
  z.Remove();
  EXPECT_EQ(list.GetTail(), &x);
  EXPECT_EQ(x.GetNext(), nullptr);
  x.Remove();
  EXPECT_TRUE(list.IsEmpty());
  EXPECT_EQ(deaths, 0);
}

TEST(OListTest, NodeOfAnotherListMovesWhole) {
  int deaths = 0;
  {
    // The inner block destroys both lists before the deaths are counted.
    OList first, second;
    CountedNode* a = new CountedNode(&deaths, 1);
    CountedNode* b = new CountedNode(&deaths, 2);
    CountedNode* c = new CountedNode(&deaths, 3);
    first.AddTail(a);
    first.AddTail(b);
    first.AddTail(c);
    second.AddHead(b);  // taken out of the first list before it joins the second
    EXPECT_EQ(Ids(first), (std::vector<int>{1, 3}));
    EXPECT_EQ(Ids(second), (std::vector<int>{2}));
    EXPECT_EQ(b->GetOwner(), &second);
    // Inserting at a position also takes the node out of its former list, just as adding at an end
    // does.
    second.InsertBefore(c, b);
    second.InsertAfter(a, b);
    EXPECT_TRUE(first.IsEmpty());
    EXPECT_EQ(Ids(second), (std::vector<int>{3, 2, 1}));
  }
  EXPECT_EQ(deaths, 3);  // each deleted once, by the list that held it last
}

TEST(OListTest, ListDeletesLinkedNodesOnly) {
  int deaths = 0;
  CountedNode* kept = new CountedNode(&deaths, 9);
  {
    OList list;
    list.AddTail(new CountedNode(&deaths, 1));
    list.AddTail(kept);
    list.AddTail(new CountedNode(&deaths, 2));
    kept->Remove();
  }
  EXPECT_EQ(deaths, 2);
  EXPECT_EQ(kept->GetOwner(), nullptr);
  delete kept;
  EXPECT_EQ(deaths, 3);

  // A node deleted while linked takes itself out.
  OList list;
  list.AddTail(new CountedNode(&deaths, 1));
  // The virtual destructor makes the delete through the base pointer count as well.
  delete list.GetHead();
  EXPECT_TRUE(list.IsEmpty());
  EXPECT_EQ(deaths, 4);

  // A created node starts unlinked and belongs to the caller until it is added.
  ONode* created = list.CreateNode();
  EXPECT_EQ(created->GetOwner(), nullptr);
  EXPECT_EQ(created->GetNext(), nullptr);
  list.AddTail(created);  // deleted with the list
}

struct RecordNode : CountedNode {
  using CountedNode::CountedNode;
};

TEST(OListTest, TypedListDeletesEveryNode) {
  int deaths = 0;
  {
    OList_T<RecordNode, OList> list;
    list.AddTail(new RecordNode(&deaths, 1));
    list.AddTail(new RecordNode(&deaths, 2));
    EXPECT_EQ(list.GetHead()->m_id, 1);
    // The alias keeps the comma between the template arguments out of the macro call, where the
    // preprocessor would take it for an argument separator.
    typedef OList_T<RecordNode, OList> RecordList;
    EXPECT_EQ(RecordList::GetNext(list.GetHead())->m_id, 2);
  }
  EXPECT_EQ(deaths, 2);
}

}  // namespace
