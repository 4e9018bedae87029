// Intrusive doubly linked list. The list owns its nodes: its destructor deletes every node still
// linked, through the node's virtual destructor.
#pragma once

class OList;

class ONode {
 public:
  ONode() : m_pNext(nullptr), m_pPrev(nullptr), m_pOwner(nullptr) {}
  virtual ~ONode() { Remove(); }

  ONode(const ONode&) = delete;
  ONode& operator=(const ONode&) = delete;

  // Unlinks the node from its list without destroying it; an unlinked node is left as it is.
  void Remove();

  ONode* GetNext() const { return m_pNext; }
  ONode* GetPrev() const { return m_pPrev; }
  OList* GetOwner() const { return m_pOwner; }

 private:
  friend class OList;
  ONode* m_pNext;
  ONode* m_pPrev;
  OList* m_pOwner;
};

class OList {
 public:
  OList() : m_pHead(nullptr), m_pTail(nullptr) {}
  virtual ~OList();

  OList(const OList&) = delete;
  OList& operator=(const OList&) = delete;

  virtual ONode* CreateNode();

  // Each links the node into this list; a node still linked into any list is taken out of it
  // first. A position that is null or not of this list links at the head (InsertBefore) or at
  // the tail (InsertAfter).
  void AddHead(ONode* pNode);
  void AddTail(ONode* pNode);
  void InsertBefore(ONode* pNode, ONode* pPosition);
  void InsertAfter(ONode* pNode, ONode* pPosition);

  ONode* GetHead() const { return m_pHead; }
  ONode* GetTail() const { return m_pTail; }
  bool IsEmpty() const { return m_pHead == nullptr; }

 private:
  friend class ONode;
  ONode* m_pHead;
  ONode* m_pTail;
};

// Types the nodes of a list; its destructor removes and deletes every node.
template <class Node, class List>
class OList_T : public List {
 public:
  ~OList_T() override {
    ONode* pNode = List::GetHead();
    while (pNode != nullptr) {
      ONode* pNext = pNode->GetNext();
      if (pNode->GetOwner() == this) pNode->Remove();
      delete pNode;
      pNode = pNext;
    }
  }

  Node* GetHead() const { return static_cast<Node*>(List::GetHead()); }
  Node* GetTail() const { return static_cast<Node*>(List::GetTail()); }
  static Node* GetNext(const Node* pNode) { return static_cast<Node*>(pNode->GetNext()); }
  static Node* GetPrev(const Node* pNode) { return static_cast<Node*>(pNode->GetPrev()); }
};
