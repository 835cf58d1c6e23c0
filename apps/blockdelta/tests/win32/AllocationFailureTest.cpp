// Every allocation the block walk makes, failed in turn: the walk answers its failure once,
// then its end, and the blocks it handed out before are exact. Built for Windows only: the
// program's own operator new replaces the runtime's, which the native sanitizers also do.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <malloc.h>
#include <new>
#include <vector>

#include "BlockEngineFixture.h"
#include "dorvexcore/blocks/BlockProcessor.h"

namespace {

// Allocations left before one fails; negative: none fails.
long allocationsLeft = -1;

void* Allocate(std::size_t n, std::size_t alignment) {
  if (allocationsLeft >= 0 && allocationsLeft-- == 0) {
    throw std::bad_alloc();
  }
  void* p = alignment != 0 ? _aligned_malloc(n ? n : 1, alignment) : std::malloc(n ? n : 1);
  if (p == nullptr) {
    throw std::bad_alloc();
  }
  return p;
}

}  // namespace

void* operator new(std::size_t n) { return Allocate(n, 0); }
void* operator new[](std::size_t n) { return Allocate(n, 0); }
void* operator new(std::size_t n, std::align_val_t a) { return Allocate(n, static_cast<std::size_t>(a)); }
void* operator new[](std::size_t n, std::align_val_t a) { return Allocate(n, static_cast<std::size_t>(a)); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return Allocate(n, 0);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return Allocate(n, 0);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { _aligned_free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { _aligned_free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { _aligned_free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { _aligned_free(p); }

namespace blockdelta::testing {
namespace {

using dorvexcore::BlockProcessor;
constexpr std::uint64_t kUnit = TwoStores::kUnit;

TEST(AllocationFailure, EveryAllocationOfAWalkFailedInTurnEndsItCleanly) {
  TwoStores stores(200 * kUnit);
  for (std::uint64_t u = 2; u < 150; u += (u % 7 == 0 ? 9 : 1)) {
    stores.listed.insert(u);
    if (u % 5 != 0) stores.end[u * kUnit + 1] ^= 0xff;
  }
  stores.Describe();
  for (const bool compare : {false, true}) {
    SCOPED_TRACE(compare ? "compare" : "no compare");
    EngineBench clean(stores);
    BlockProcessor reference(16384, 0);
    ASSERT_EQ(clean.Prepare(reference), 0);
    const auto all = Walk(reference, compare);
    ASSERT_GT(all.size(), 10u);
    int walksFailed = 0;
    for (long n = 0;; ++n) {
      ASSERT_LT(n, 100000) << "the walk never ends";
      // Run buffers kept from the walks before would spare the walk the allocations that
      // matter most.
      dorvexcore::BlockReader::EmptyStock();
      EngineBench bench(stores);
      BlockProcessor engine(16384, 0);
      ASSERT_EQ(bench.Prepare(engine), 0);
      std::vector<std::uint8_t> buffer(16384);
      std::vector<Delivered> delivered;
      std::int64_t result = 0;
      long left = n;  // allocations inside the walk's calls that succeed before one fails
      bool injected = false;
      for (;;) {
        std::uint64_t size = buffer.size();
        allocationsLeft = left;
        result = engine.NextChangedBlock(buffer.data(), &size, compare);
        injected = injected || allocationsLeft < 0;
        left = allocationsLeft;
        allocationsLeft = -1;
        if (result < 0) break;
        delivered.push_back({static_cast<std::uint64_t>(result), buffer});
      }
      if (!injected) {
        // More allocations than a whole walk makes: nothing failed.
        EXPECT_EQ(result, BlockProcessor::kNoMoreBlocks);
        EXPECT_EQ(delivered.size(), all.size());
        break;
      }
      SCOPED_TRACE(::testing::Message() << "allocation " << n << " failed");
      ++walksFailed;
      EXPECT_EQ(result, BlockProcessor::kFailed);
      std::uint64_t size = buffer.size();
      EXPECT_EQ(engine.NextChangedBlock(buffer.data(), &size, compare), BlockProcessor::kNoMoreBlocks);
      EXPECT_EQ(engine.NextChangedBlock(buffer.data(), &size, compare), BlockProcessor::kNoMoreBlocks);
      ASSERT_LE(delivered.size(), all.size());
      for (std::size_t k = 0; k < delivered.size(); ++k) {
        ASSERT_EQ(delivered[k].index, all[k].index) << k;
        ASSERT_TRUE(delivered[k].bytes == all[k].bytes) << "block " << delivered[k].index;
      }
      for (const char* name : {"start", "end"}) {
        EXPECT_EQ(bench.devices->opened[name].back()->outstanding, 0) << name;
      }
    }
    std::printf("%s: %d walks, each with another allocation failed\n", compare ? "compare" : "no compare",
                walksFailed);
    EXPECT_GT(walksFailed, 10);
  }
}

}  // namespace
}  // namespace blockdelta::testing
