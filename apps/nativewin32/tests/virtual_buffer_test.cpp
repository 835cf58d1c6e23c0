// Page-granular native memory: real allocations, protections and releases, and the
// bounds-checked copies between Java arrays and native addresses.
#include "com_vantrel_common_win32_VirtualBuffer.h"
#include "core/java_handle.h"
#include "support/native_test.h"

namespace nativewin32::test {
namespace {

#define VB(name) Java_com_vantrel_common_win32_VirtualBuffer_##name
#define COPY_TO_ADDRESS VB(memcpy_1s__JI_3B)
// The other overload takes destination array, address and count; two underscores start the
// signature and the third belongs to _3B.
#define COPY_FROM_ADDRESS VB(memcpy_1s___3BJI)

constexpr jint kPage = 4096;
constexpr jint kEInval = 22;
constexpr jint kERange = 34;
constexpr jint kEOutOfMemory = static_cast<jint>(0x8007000EUL);

class VirtualBuffer : public NativeTest {
 protected:
  // Allocates through the native; returns the address Java would see.
  jlong allocate(jint size, jint type, jint protect, jlong requested = 0) {
    // The array carries the wanted address in and the resulting one out; a request of 0 lets the
    // system choose. The native's return value goes to status, so a test must read status before
    // it allocates again.
    jlongArray address = fake.newLongArray({requested});
    status = VB(VirtualAlloc)(env, nullptr, address, size, type, protect);
    return fake.longs(address)[0];
  }
  // Starts at a value that is not success, so a check made before any allocation fails.
  jint status = -1;
};

// Consecutive byte values that wrap after 255: with first 1, index 254 holds 255 and index 255
// holds 0.
std::vector<std::uint8_t> sequence(std::size_t n, std::uint8_t first = 1) {
  std::vector<std::uint8_t> bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(first + i);
  return bytes;
}

// Asks the system itself about the page, so the tests do not rely on the natives to confirm their
// own work. The fields stay 0 if the query fails.
MEMORY_BASIC_INFORMATION query(jlong address) {
  MEMORY_BASIC_INFORMATION info{};
  VirtualQuery(JlongToPointer(address), &info, sizeof(info));
  return info;
}

TEST_F(VirtualBuffer, AllocatesWithTheRequestedProtectionAndFrees) {
  for (const jint protect : {PAGE_READWRITE, PAGE_READONLY, PAGE_NOACCESS}) {
    const jlong address = allocate(2 * kPage, MEM_COMMIT | MEM_RESERVE, protect);
    ASSERT_EQ(status, 0) << protect;
    ASSERT_NE(address, 0);
    EXPECT_EQ(address % kPage, 0);
    const MEMORY_BASIC_INFORMATION info = query(address);
    EXPECT_EQ(info.State, static_cast<DWORD>(MEM_COMMIT));
    EXPECT_EQ(info.Protect, static_cast<DWORD>(protect));
    // The region is the run of pages with like attributes from the address on, here 8192 bytes for
    // two pages.
    EXPECT_EQ(info.RegionSize, static_cast<SIZE_T>(2 * kPage));
    // MEM_RELEASE takes size 0 and frees the whole reservation made at this base address.
    EXPECT_EQ(VB(VirtualFree)(env, nullptr, address, 0, MEM_RELEASE), 0);
    EXPECT_EQ(query(address).State, static_cast<DWORD>(MEM_FREE));
  }
}

TEST_F(VirtualBuffer, CommitsInsideAReservationAtTheRequestedAddress) {
  const jlong reserved = allocate(4 * kPage, MEM_RESERVE, PAGE_NOACCESS);
  ASSERT_EQ(status, 0);
  // Commits the third of four reserved pages, at offset 8192, so the address must come back
  // exactly as requested.
  const jlong committed = allocate(kPage, MEM_COMMIT, PAGE_READWRITE, reserved + 2 * kPage);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(committed, reserved + 2 * kPage);
  // Decommitting returns the page to the reserved state; the reservation itself still has to be
  // released through its own base address.
  EXPECT_EQ(VB(VirtualFree)(env, nullptr, committed, kPage, MEM_DECOMMIT), 0);
  EXPECT_EQ(query(committed).State, static_cast<DWORD>(MEM_RESERVE));
  EXPECT_EQ(VB(VirtualFree)(env, nullptr, reserved, 0, MEM_RELEASE), 0);
}

TEST_F(VirtualBuffer, FailedCallsReportTheSystemErrorAndWriteZero) {
  const jlong occupied = allocate(kPage, MEM_RESERVE, PAGE_NOACCESS);
  ASSERT_EQ(status, 0);
  struct Case {
    const char* name;
    jlong requested;
    jint type;
    jint expected;
  };
  for (const Case& c : {Case{"no allocation type", 0, 0, ERROR_INVALID_PARAMETER},
                        Case{"address already reserved", occupied, MEM_RESERVE,
                             ERROR_INVALID_ADDRESS}}) {
    // The out element must become 0 on failure: in the second case it held the occupied address
    // before the call.
    EXPECT_EQ(allocate(kPage, c.type, PAGE_READWRITE, c.requested), 0) << c.name;
    EXPECT_EQ(status, c.expected) << c.name;
  }
  // A release with a nonzero size is refused and leaves the reservation in place, which is why the
  // next call can still free it.
  EXPECT_EQ(VB(VirtualFree)(env, nullptr, occupied, kPage, MEM_RELEASE), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(VB(VirtualFree)(env, nullptr, occupied, 0, MEM_RELEASE), 0);
}

// Covers lengths 0 and 2 and a null array. The arrays must keep their contents, and the only JNI
// calls seen may be length queries, so the refusal comes before any element is read or written.
TEST_F(VirtualBuffer, OutArrayOfAnyLengthButOneIsRefusedUntouched) {
  for (const std::vector<jlong>& contents :
       {std::vector<jlong>{}, std::vector<jlong>{7, 8}}) {
    jlongArray address = fake.newLongArray(contents);
    EXPECT_EQ(VB(VirtualAlloc)(env, nullptr, address, kPage, MEM_COMMIT, PAGE_READWRITE), 87);
    EXPECT_EQ(fake.longs(address), contents);
  }
  EXPECT_EQ(VB(VirtualAlloc)(env, nullptr, nullptr, kPage, MEM_COMMIT, PAGE_READWRITE), 87);
  EXPECT_THAT(fake.calls(), ::testing::Each(::testing::StrEq("GetArrayLength")));
}

// Native memory with a guard area after the capacity under test, to show that a copy
// writes neither more nor less than it says.
class NativeArea {
 public:
  // The fill value 0xAA does not occur in the 1 to 20 sequences copied in, so an untouched byte is
  // recognisable.
  NativeArea() : bytes_(64, 0xAA) {}
  jlong address() { return PointerToJlong(bytes_.data()); }
  // At most 64 bytes, the size of the area.
  std::vector<std::uint8_t> first(std::size_t n) const {
    return {bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(n)};
  }
  std::uint8_t at(std::size_t i) const { return bytes_[i]; }

 private:
  std::vector<std::uint8_t> bytes_;
};

// One copy into native memory. At most one of zeroed and copied is nonzero, since a call either
// copies the source or clears the destination.
struct ToAddressCase {
  const char* name;
  jint capacity;
  std::size_t sourceLength;
  jint expected;
  std::size_t zeroed;  // bytes set to 0 before the result
  std::size_t copied;
};

// With capacity 16 and a 20-byte source, bytes 0 to 15 must be cleared and byte 16 must still be
// 0xAA. A negative capacity is refused without writing, so byte 0 keeps its fill.
TEST_F(VirtualBuffer, CopyToAnAddressChecksTheDestinationCapacity) {
  for (const ToAddressCase& c : {
           ToAddressCase{"fits exactly", 20, 20, 0, 0, 20},
           ToAddressCase{"fits with room", 32, 20, 0, 0, 20},
           ToAddressCase{"too small: zeroed", 16, 20, kERange, 16, 0},
           ToAddressCase{"empty source", 16, 0, 0, 0, 0},
           ToAddressCase{"negative capacity", -1, 20, kEInval, 0, 0},
       }) {
    NativeArea area;
    jbyteArray source = fake.newByteArray(sequence(c.sourceLength));
    EXPECT_EQ(COPY_TO_ADDRESS(env, nullptr, area.address(), c.capacity, source), c.expected)
        << c.name;
    const std::vector<std::uint8_t> expectedStart =
        c.copied ? sequence(c.copied) : std::vector<std::uint8_t>(c.zeroed, 0);
    EXPECT_EQ(area.first(expectedStart.size()), expectedStart) << c.name;
    // Looks at the first byte after those written. With capacity 32 and 20 bytes copied this is
    // byte 20, which shows that spare capacity is not cleared.
    EXPECT_EQ(area.at(std::max(c.copied, c.zeroed)), 0xAA) << c.name;
    // The source array must be released with mode 0 on the failing paths as well.
    EXPECT_EQ(fake.criticalReleases().back().mode, 0) << c.name;
  }
  EXPECT_EQ(COPY_TO_ADDRESS(env, nullptr, 0, 16, fake.newByteArray(sequence(4))), kEInval);
}

struct FromAddressCase {
  const char* name;
  std::size_t destinationLength;
  jint count;
  bool nullAddress;
  jint expected;
  std::vector<std::uint8_t> after;
};

TEST_F(VirtualBuffer, CopyFromAnAddressChecksTheArrayLength) {
  NativeArea area;
  // Puts 0x41 to 0x54 in the first 20 bytes. Even the count of 11 lies within this data, so that
  // case can fail only because the array holds 10 bytes.
  COPY_TO_ADDRESS(env, nullptr, area.address(), 64, fake.newByteArray(sequence(20, 0x41)));
  const std::vector<std::uint8_t> untouched(10, 0xEE);
  // A refused copy clears the whole destination array, whatever the count, while a count of 0
  // succeeds and changes nothing. A partial copy of 4 leaves the last six bytes alone.
  for (const FromAddressCase& c : {
           FromAddressCase{"fits", 10, 10, false, 0, sequence(10, 0x41)},
           FromAddressCase{"part", 10, 4, false, 0,
                           {0x41, 0x42, 0x43, 0x44, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}},
           FromAddressCase{"count 0 leaves the array alone", 10, 0, false, 0, untouched},
           FromAddressCase{"too many: zeroed", 10, 11, false, kERange,
                           std::vector<std::uint8_t>(10, 0)},
           FromAddressCase{"negative count: zeroed", 10, -5, false, kERange,
                           std::vector<std::uint8_t>(10, 0)},
           FromAddressCase{"null address: zeroed", 10, 4, true, kEInval,
                           std::vector<std::uint8_t>(10, 0)},
       }) {
    // A new array for each case, filled with 0xEE, so that cleared, copied and untouched bytes can
    // be told apart.
    jbyteArray destination = fake.newByteArray(10, 0xEE);
    EXPECT_EQ(COPY_FROM_ADDRESS(env, nullptr, destination, c.nullAddress ? 0 : area.address(),
                                c.count),
              c.expected)
        << c.name;
    EXPECT_EQ(fake.bytes(destination), c.after) << c.name;
  }
  EXPECT_EQ(COPY_FROM_ADDRESS(env, nullptr, nullptr, area.address(), 4), kEInval);
}

// Round trip through really committed memory, with the count equal to both the capacity and the
// array length. A full page of 4096 bytes repeats the 256-value sequence 16 times.
TEST_F(VirtualBuffer, CopiesThroughAllocatedPages) {
  const jlong address = allocate(kPage, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  ASSERT_EQ(status, 0);
  const std::vector<std::uint8_t> data = sequence(kPage);
  EXPECT_EQ(COPY_TO_ADDRESS(env, nullptr, address, kPage, fake.newByteArray(data)), 0);
  jbyteArray back = fake.newByteArray(kPage);
  EXPECT_EQ(COPY_FROM_ADDRESS(env, nullptr, back, address, kPage), 0);
  EXPECT_EQ(fake.bytes(back), data);
  EXPECT_EQ(VB(VirtualFree)(env, nullptr, address, 0, MEM_RELEASE), 0);
}

// When the array cannot be pinned, both directions report out of memory and write nothing. Unlike
// a range error, this does not clear the destination, which must keep its 0xAA or 0xEE fill.
TEST_F(VirtualBuffer, AnArrayThatCannotBePinnedIsNotCopied) {
  NativeArea area;
  fake.failResourceRequest(1);
  EXPECT_EQ(COPY_TO_ADDRESS(env, nullptr, area.address(), 64, fake.newByteArray(sequence(8))),
            kEOutOfMemory);
  EXPECT_EQ(area.at(0), 0xAA);
  // The second half must start with no exception pending from the first.
  fake.clearException();
  fake.failResourceRequest(2);
  jbyteArray destination = fake.newByteArray(8, 0xEE);
  EXPECT_EQ(COPY_FROM_ADDRESS(env, nullptr, destination, area.address(), 8), kEOutOfMemory);
  EXPECT_EQ(fake.bytes(destination), std::vector<std::uint8_t>(8, 0xEE));
}

}  // namespace
}  // namespace nativewin32::test
