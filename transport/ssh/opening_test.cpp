// The opening slots: never more holders than slots, a slot that comes free is
// taken by a waiter, and a holder that dies frees its slot.
#include "ssh/opening.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

struct slot_folder {
  std::string dir;
  slot_folder() {
    char name[] = "/tmp/tv-opening-test.XXXXXX";
    dir = mkdtemp(name);
  }
  ~slot_folder() {
    unlink((dir + "/opening.slots").c_str());
    rmdir(dir.c_str());
  }
};

TEST(OpeningSlots, NoMoreHoldersThanSlots) {
  slot_folder folder;
  for (int limit : {1, 3}) {
    SCOPED_TRACE(limit);
    // Each taker its own descriptor, as each adapter has: threads of one process
    // conflict as processes do.
    const int takers = limit + 1;
    std::atomic<int> holding{0}, most{0}, served{0};
    std::vector<std::thread> threads;
    threads.reserve(takers);
    for (int t = 0; t < takers; ++t) {
      threads.emplace_back([&] {
        const int slot = take_opening_slot(folder.dir, limit, 30);
        if (slot < 0)
          return;
        const int now = ++holding;
        for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        --holding;
        release_opening_slot(slot);
        ++served;
      });
    }
    for (std::thread& t : threads)
      t.join();
    EXPECT_EQ(served.load(), takers);
    EXPECT_LE(most.load(), limit);
  }
}

TEST(OpeningSlots, AllHeldMeansNone) {
  slot_folder folder;
  const int first = take_opening_slot(folder.dir, 2, 0);
  const int second = take_opening_slot(folder.dir, 2, 0);
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  EXPECT_EQ(take_opening_slot(folder.dir, 2, 0), -1);
  release_opening_slot(first);
  const int again = take_opening_slot(folder.dir, 2, 0);
  EXPECT_GE(again, 0);
  release_opening_slot(second);
  release_opening_slot(again);
  // No folder: no limit, and no wait.
  EXPECT_EQ(take_opening_slot("", 2, 30), -1);
}

TEST(OpeningSlots, AHolderThatDiesFreesItsSlot) {
  slot_folder folder;
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t holder = fork();
  if (holder == 0) {
    const int slot = take_opening_slot(folder.dir, 1, 0);
    char byte = slot >= 0 ? '1' : '0';
    if (write(ready[1], &byte, 1) != 1)
      _exit(1);
    pause();
    _exit(0);
  }
  close(ready[1]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  close(ready[0]);
  EXPECT_EQ(byte, '1');
  EXPECT_EQ(take_opening_slot(folder.dir, 1, 0), -1);
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  const int slot = take_opening_slot(folder.dir, 1, 0);
  EXPECT_GE(slot, 0);
  release_opening_slot(slot);
}

}  // namespace
