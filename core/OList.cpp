/*
 * Keeps the links of a doubly linked list consistent while nodes enter, move and leave. Each
 * insertion calls ONode::Remove before it links the node, so a node is never in two lists, and
 * m_pOwner tells which list's head and tail need updating.
 */
#include "core/OList.h"

void ONode::Remove() {
  if (m_pOwner != nullptr) {
    if (m_pOwner->m_pHead == this) {
      m_pOwner->m_pHead = m_pNext;
      if (m_pNext != nullptr) m_pNext->m_pPrev = nullptr;
    }
    if (m_pOwner->m_pTail == this) {
      m_pOwner->m_pTail = m_pPrev;
      if (m_pPrev != nullptr) m_pPrev->m_pNext = nullptr;
    }
    m_pOwner = nullptr;
  }
  // Joins the neighbours of an inner node: taking B out of A-B-C points C back to A and A on to C.
  if (m_pNext != nullptr) m_pNext->m_pPrev = m_pPrev;
  if (m_pPrev != nullptr) m_pPrev->m_pNext = m_pNext;
  m_pNext = nullptr;
  m_pPrev = nullptr;
}

OList::~OList() {
  // Remove moves m_pHead on, which ends the loop.
  while (m_pHead != nullptr) {
    ONode* pNode = m_pHead;
    pNode->Remove();
    delete pNode;
  }
  m_pTail = nullptr;
}

ONode* OList::CreateNode() { return new ONode(); }

void OList::AddHead(ONode* pNode) {
  if (pNode == nullptr) return;
  pNode->Remove();
  pNode->m_pOwner = this;
  pNode->m_pPrev = nullptr;
  pNode->m_pNext = m_pHead;
  if (m_pHead != nullptr)
    m_pHead->m_pPrev = pNode;
  else
    m_pTail = pNode;
  m_pHead = pNode;
}

void OList::AddTail(ONode* pNode) {
  if (pNode == nullptr) return;
  pNode->Remove();
  pNode->m_pOwner = this;
  pNode->m_pNext = nullptr;
  pNode->m_pPrev = m_pTail;
  if (m_pTail != nullptr)
    m_pTail->m_pNext = pNode;
  else
    m_pHead = pNode;
  m_pTail = pNode;
}

void OList::InsertBefore(ONode* pNode, ONode* pPosition) {
  if (pNode == nullptr || (pNode == pPosition && pNode->m_pOwner == this)) return;
  if (pPosition == nullptr || pPosition->m_pOwner != this || pPosition == pNode) {
    AddHead(pNode);
    return;
  }
  // Removing the node can turn pPosition into the head, so the test comes afterwards: moving A
  // before B in A-B leaves B without a predecessor to link to.
  pNode->Remove();
  if (pPosition == m_pHead) {
    AddHead(pNode);
    return;
  }
  pNode->m_pOwner = this;
  pNode->m_pNext = pPosition;
  pNode->m_pPrev = pPosition->m_pPrev;
  pPosition->m_pPrev->m_pNext = pNode;
  pPosition->m_pPrev = pNode;
}

void OList::InsertAfter(ONode* pNode, ONode* pPosition) {
  if (pNode == nullptr || (pNode == pPosition && pNode->m_pOwner == this)) return;
  if (pPosition == nullptr || pPosition->m_pOwner != this || pPosition == pNode) {
    AddTail(pNode);
    return;
  }
  // As in InsertBefore, the tail is tested only after the removal.
  pNode->Remove();
  if (pPosition == m_pTail) {
    AddTail(pNode);
    return;
  }
  pNode->m_pOwner = this;
  pNode->m_pPrev = pPosition;
  pNode->m_pNext = pPosition->m_pNext;
  pPosition->m_pNext->m_pPrev = pNode;
  pPosition->m_pNext = pNode;
}
