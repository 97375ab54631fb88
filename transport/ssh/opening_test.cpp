// The opening slots: never more holders than slots of a destination, a slot that
// comes free is taken by a waiter, a holder that dies frees its slot, and each
// destination has slots of its own.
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
        const int slot = take_opening_slot(folder.dir, "address node1 22", limit, 30);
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
  const int first = take_opening_slot(folder.dir, "address node1 22", 2, 0);
  const int second = take_opening_slot(folder.dir, "address node1 22", 2, 0);
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  EXPECT_EQ(take_opening_slot(folder.dir, "address node1 22", 2, 0), -1);
  release_opening_slot(first);
  const int again = take_opening_slot(folder.dir, "address node1 22", 2, 0);
  EXPECT_GE(again, 0);
  release_opening_slot(second);
  release_opening_slot(again);
  // No folder: no limit, and no wait.
  EXPECT_EQ(take_opening_slot("", "address node1 22", 2, 30), -1);
}

TEST(OpeningSlots, EachDestinationHasSlotsOfItsOwn) {
  slot_folder folder;
  const int a = take_opening_slot(folder.dir, "address 10.0.0.1 22", 1, 0);
  ASSERT_GE(a, 0);
  EXPECT_EQ(take_opening_slot(folder.dir, "address 10.0.0.1 22", 1, 0), -1);
  for (const char* other : {"address 10.0.0.2 22", "address 10.0.0.1 2222", "jump 10.0.0.1"}) {
    const int b = take_opening_slot(folder.dir, other, 1, 0);
    EXPECT_GE(b, 0) << other;
    release_opening_slot(b);
  }
  release_opening_slot(a);
}

// What ssh -G says of a name: where its connection goes first.
TEST(OpeningDestination, TheHostAndPortOrTheFirstJumpOrTheProxy) {
  struct test_case {
    const char* dump;
    const char* destination;
  };
  const test_case cases[] = {
      {"user root\nhostname 10.0.0.7\nport 2222\naddressfamily any\n", "address 10.0.0.7 2222"},
      {"hostname node1.example\r\nport 22\r\n", "address node1.example 22"},
      // Every name behind one jump host shares its slots, whatever it leads to.
      {"hostname 10.0.0.7\nport 22\nproxyjump jump\n", "jump jump"},
      {"hostname 10.0.0.8\nport 22\nproxyjump admin@jump:2200,inner\n", "jump jump:2200"},
      {"hostname 10.0.0.8\nport 22\nproxyjump ssh://admin@jump:2200\n", "jump jump:2200"},
      {"hostname 10.0.0.8\nport 22\nproxyjump none\n", "address 10.0.0.8 22"},
      {"hostname h\nport 22\nproxycommand nc %h %p\n", "proxy nc %h %p"},
      {"hostname h\nport 22\nproxycommand none\n", "address h 22"},
  };
  for (const test_case& c : cases)
    EXPECT_EQ(route_destination(read_ssh_route(c.dump)), c.destination) << c.dump;
  EXPECT_TRUE(read_ssh_route("").hostname.empty());
  // Ranges of distinct destinations do not overlap.
  const long long a = destination_offset("address 10.0.0.7 22");
  const long long b = destination_offset("address 10.0.0.8 22");
  EXPECT_GE(a > b ? a - b : b - a, 256);
  EXPECT_EQ(a % 256, 0);
}

TEST(OpeningSlots, AHolderThatDiesFreesItsSlot) {
  slot_folder folder;
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t holder = fork();
  if (holder == 0) {
    const int slot = take_opening_slot(folder.dir, "address node1 22", 1, 0);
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
  EXPECT_EQ(take_opening_slot(folder.dir, "address node1 22", 1, 0), -1);
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  const int slot = take_opening_slot(folder.dir, "address node1 22", 1, 0);
  EXPECT_GE(slot, 0);
  release_opening_slot(slot);
}

}  // namespace
