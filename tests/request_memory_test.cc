// What one request holds of its own allowance and of the memory that all requests share:
// charges, releases, refusal at the bound, and what goes back when the request ends.
#include "blaze/request_memory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace BlazeServer {
namespace {

TEST(SharedMemoryPoolTest, TakesUpToItsBoundAndNothingPastIt) {
  SharedMemoryPool pool(100);
  EXPECT_TRUE(pool.TryTake(60));
  EXPECT_FALSE(pool.TryTake(41));
  EXPECT_EQ(pool.InUse(), 60u);
  EXPECT_TRUE(pool.TryTake(40));
  EXPECT_FALSE(pool.TryTake(1));
  EXPECT_TRUE(pool.TryTake(0));
  pool.Give(100);
  EXPECT_EQ(pool.InUse(), 0u);
  EXPECT_FALSE(pool.TryTake(101));
  EXPECT_EQ(pool.InUse(), 0u);
}

TEST(RequestMemoryTest, DrawsFromThePoolOnlyPastItsAllowance) {
  SharedMemoryPool pool(1000);
  {
    RequestMemory memory(pool, 100);
    EXPECT_TRUE(memory.TryCharge(60));
    EXPECT_TRUE(memory.TryCharge(40));
    EXPECT_EQ(pool.InUse(), 0u);  // within the allowance: the pool is not touched
    EXPECT_TRUE(memory.TryCharge(30));
    EXPECT_EQ(memory.Drawn(), 30u);
    EXPECT_EQ(memory.Held(), 130u);
    EXPECT_EQ(pool.InUse(), 30u);
    // What is given back goes to the pool first, then to the allowance.
    memory.Release(50);
    EXPECT_EQ(pool.InUse(), 0u);
    EXPECT_EQ(memory.Held(), 80u);
    EXPECT_TRUE(memory.TryCharge(20));
    EXPECT_EQ(pool.InUse(), 0u);
    EXPECT_TRUE(memory.TryCharge(500));
    EXPECT_EQ(pool.InUse(), 500u);
  }
  EXPECT_EQ(pool.InUse(), 0u);
}

TEST(RequestMemoryTest, AChargePastThePoolIsRefusedWholeAndSoIsEveryLaterOne) {
  SharedMemoryPool pool(100);
  RequestMemory other(pool, 0);
  ASSERT_TRUE(other.TryCharge(70));
  {
    RequestMemory memory(pool, 50);
    EXPECT_TRUE(memory.TryCharge(20));
    // 30 of its own left and 30 in the pool: 60 fit exactly, 61 do not.
    EXPECT_FALSE(memory.TryCharge(61));
    EXPECT_TRUE(memory.Refused());
    EXPECT_EQ(memory.Held(), 20u);  // nothing of the refused charge was taken
    EXPECT_EQ(pool.InUse(), 70u);
    EXPECT_FALSE(memory.TryCharge(1));
    EXPECT_FALSE(memory.TryCharge(0));
    EXPECT_EQ(memory.Held(), 20u);
  }
  {
    RequestMemory memory(pool, 50);
    EXPECT_TRUE(memory.TryCharge(80));
    EXPECT_EQ(pool.InUse(), 100u);
    EXPECT_FALSE(memory.Refused());
  }
  // A crowd of small requests, each within its allowance, is served with the pool spent.
  ASSERT_TRUE(other.TryCharge(30));
  std::vector<std::unique_ptr<RequestMemory>> crowd;
  for (int i = 0; i < 1000; ++i) {
    crowd.push_back(std::make_unique<RequestMemory>(pool, 50));
    EXPECT_TRUE(crowd.back()->TryCharge(50));
  }
  EXPECT_EQ(pool.InUse(), 100u);
}

TEST(RequestMemoryTest, WhatARequestDrewGoesBackWhenAFailureEndsIt) {
  SharedMemoryPool pool(1000);
  EXPECT_THROW(
      {
        RequestMemory memory(pool, 10);
        ASSERT_TRUE(memory.TryCharge(400));
        ASSERT_EQ(pool.InUse(), 390u);
        throw std::runtime_error("the request fails");
      },
      std::runtime_error);
  EXPECT_EQ(pool.InUse(), 0u);
}

// Requests on many threads at once never hold more of the pool than its bound together, and
// leave it as they found it.
TEST(RequestMemoryTest, ManyThreadsTogetherStayWithinTheBound) {
  constexpr size_t kBound = 64 << 10;
  SharedMemoryPool pool(kBound);
  std::atomic<size_t> highest{0};
  std::atomic<int> refused{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int request = 0; request < 200; ++request) {
        // Each wants more than the bound, so each is refused in the end.
        RequestMemory memory(pool, 1024);
        while (memory.TryCharge(1000)) {
          size_t inUse = pool.InUse();
          size_t seen = highest.load();
          while (inUse > seen && !highest.compare_exchange_weak(seen, inUse)) {
          }
        }
        if (memory.Refused()) ++refused;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_LE(highest.load(), kBound);
  EXPECT_EQ(refused.load(), 8 * 200);
  EXPECT_EQ(pool.InUse(), 0u);
}

}  // namespace
}  // namespace BlazeServer
