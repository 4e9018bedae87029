/*
 * Forks a child process and lets it and its parent take turns by blocking on single bytes sent
 * over two pipes, one for each direction.
 */
#include "tests/support/posix/Child.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

void Tell(int fd) {
  char c = 1;
  EXPECT_EQ(write(fd, &c, 1), 1);
}

bool Hear(int fd) {
  char c;
  return read(fd, &c, 1) == 1;
}

}  // namespace

Child::Child(std::function<int(Child&)> body) {
  EXPECT_EQ(pipe(toChild), 0);
  EXPECT_EQ(pipe(toParent), 0);
  pid = fork();
  // The pipes are made before the fork so that both processes inherit them. _exit skips the exit
  // handlers and stdio flushing that belong to the parent's test run.
  if (pid == 0) _exit(body(*this));
}

void Child::TellChild() { Tell(toChild[1]); }
void Child::TellParent() { Tell(toParent[1]); }
bool Child::HearChild() { return Hear(toParent[0]); }
bool Child::HearParent() { return Hear(toChild[0]); }

int Child::Status() {
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, 0), pid);
  for (int fd : {toChild[0], toChild[1], toParent[0], toParent[1]}) close(fd);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

int InChild(std::function<int()> body) {
  Child child([&](Child&) { return body(); });
  return child.Status();
}
