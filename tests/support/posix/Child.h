// Test helper (Linux): a forked child process, and pipes for parent and child to take turns.
#pragma once

#include <sys/types.h>

#include <functional>

struct Child {
  // Forks; the child runs `body` and exits with what it returns.
  explicit Child(std::function<int(Child&)> body);
  void TellChild();
  void TellParent();
  bool HearChild();
  bool HearParent();
  // Waits for the child: its exit code, or 100 + the signal that ended it.
  int Status();

  pid_t pid = -1;
  int toChild[2];
  int toParent[2];
};

// Runs `body` in a child process: its exit code, or 100 + the signal that ended it.
int InChild(std::function<int()> body);
