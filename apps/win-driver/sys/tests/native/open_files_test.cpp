// The request logic against the scripted kernel, under the sanitizers: every output
// buffer is exactly as long as the length the logic is told, so a write past it faults.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fake_kernel.h"
#include "open_files.h"
#include "pool_tags.h"

namespace agentdrv_test {
namespace {

// Drives the open-files request end to end and checks the bytes it returns, the order of kernel
// calls and what is given back. A test scripts a fake kernel, sends the request through Ask, then
// compares the Answer with records built by RecordOf from the same seeds and serial numbers. The
// snapshot and enumeration functions are also called directly, on a request made by RequestOn,
// where a test needs their return values. A kernel is scripted before its request is sent, because
// its observations and one-shot failures build up over the calls made on it.
constexpr uint64_t kUserProcess = 1200;
constexpr uint64_t kOtherProcess = 2400;
// A filler that is not zero, so a test can tell a byte the logic set to zero from one it never
// wrote.
constexpr uint8_t kUntouched = 0xAB;

// What one request gave back. The accessors do no bounds checks: Count needs a buffer of at least
// 4 bytes, and Record(i) needs 40 + 32 * i, so tests with shorter buffers compare the raw bytes
// instead.
struct Answer {
  agentdrv_status status;
  uint64_t information;
  std::vector<uint8_t> buffer;

  uint32_t Count() const {
    // The count is stored lowest byte first. The top byte is widened to unsigned before the shift,
    // since a value of 0x80 or more moved up by 24 would reach the sign bit of an int.
    return buffer[0] | buffer[1] << 8 | buffer[2] << 16 | static_cast<uint32_t>(buffer[3]) << 24;
  }
  std::vector<uint8_t> Record(size_t i) const {
    // Records follow the 8-byte header and are 32 bytes apart, so record 1 covers bytes 40 to 71.
    auto at = buffer.begin() + 8 + 32 * i;
    return {at, at + 32};
  }
};

// Sends one request through AnswerDeviceControl with a buffer of exactly the given length, so that
// a sanitizer sees a write one byte too far. The length is not checked here, which lets tests pass
// 0 or 39 on purpose.
Answer Ask(FakeKernel &kernel, uint32_t length, uint32_t code = IOCTL_QUERY_OPEN_FILES) {
  // The information starts at 0xDEAD, so a test that expects 0 also proves that the logic stored
  // it.
  Answer answer{0, 0xDEAD, std::vector<uint8_t>(length, kUntouched)};
  answer.status = AnswerDeviceControl(&kernel.ops, code, length, answer.buffer.data(), &answer.information);
  return answer;
}

// Builds the expected 32 bytes: the two access flags, six zero bytes, the serial number at 8 and
// the file id at 16. Because whole records are compared, the padding in bytes 2 to 7 must come
// back as zero too.
std::vector<uint8_t> RecordOf(bool read, bool write, uint64_t serial, const FileId &id) {
  std::vector<uint8_t> record(32, 0);
  record[0] = read;
  record[1] = write;
  // Lowest byte first: for 0x1122334455667788, byte 8 is 0x88 and byte 15 is 0x11.
  for (int i = 0; i < 8; ++i) record[8 + i] = static_cast<uint8_t>(serial >> (8 * i));
  std::memcpy(record.data() + 16, id.data(), 16);
  return record;
}

// Makes sixteen consecutive byte values, wrapping past 255; a seed of 0x30 gives 0x30 to 0x3F. The
// first byte is the seed itself, so byte 16 of a record is enough to tell which object it came
// from.
FileId IdOf(uint8_t seed) {
  FileId id;
  for (int i = 0; i < 16; ++i) id[i] = static_cast<uint8_t>(seed + i);
  return id;
}

// Relies on the defaults of FakeObject for a file that is listed: read access without write
// access, a disk file system and a 64-bit serial number. Tests then change the one property they
// are about.
FakeObject ReadableFile(uint8_t seed) {
  FakeObject object;
  object.file_id = IdOf(seed);
  return object;
}

// The fields are, in order, whether the token is an impersonated client's, its impersonation
// level, and whether it belongs to an administrator. The level has no effect on a primary token.
constexpr agentdrv_caller_token_facts kPrimaryAdministrator{false, 0, true};

// Only a token that may act for an administrator earns the list: a primary token, or a
// client token impersonated at impersonation or delegation level. A client token at
// identification or anonymous level can be looked at but not acted with.
TEST(CallerCheck, AdmitsAnAdministratorOnlyWhereItsTokenMayAct) {
  struct Case {
    const char *name;
    agentdrv_caller_token_facts token;
    bool admitted;
  } cases[] = {
      {"primary token of an administrator", {false, 0, true}, true},
      {"primary token of an administrator, level left over", {false, AGENTDRV_SECURITY_IDENTIFICATION, true}, true},
      {"administrator impersonated anonymously", {true, AGENTDRV_SECURITY_ANONYMOUS, true}, false},
      {"administrator impersonated at identification level", {true, AGENTDRV_SECURITY_IDENTIFICATION, true}, false},
      {"administrator impersonated at impersonation level", {true, AGENTDRV_SECURITY_IMPERSONATION, true}, true},
      {"administrator impersonated at delegation level", {true, AGENTDRV_SECURITY_DELEGATION, true}, true},
      {"primary token of a user", {false, 0, false}, false},
      {"user impersonated at impersonation level", {true, AGENTDRV_SECURITY_IMPERSONATION, false}, false},
      {"user impersonated at delegation level", {true, AGENTDRV_SECURITY_DELEGATION, false}, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(AgentdrvCallerMayAsk(&c.token), c.admitted);
    // And the request itself: refused before the kernel is asked for anything else.
    FakeKernel kernel;
    // The same token goes through the whole request, so the check is also proved to be wired into
    // AnswerDeviceControl. An admitted caller gets 40 bytes, the header and one record, from the
    // single handle added below.
    kernel.caller = c.token;
    kernel.AddHandle(kUserProcess, 0x40, ReadableFile(1));
    Answer answer = Ask(kernel, 40);
    EXPECT_EQ(answer.status, c.admitted ? AGENTDRV_STATUS_SUCCESS : AGENTDRV_STATUS_ACCESS_DENIED);
    EXPECT_EQ(answer.information, c.admitted ? 40u : 0u);
    // A refused caller must not even cause the handle table to be read; an admitted one must.
    EXPECT_EQ(kernel.query_lengths.empty(), !c.admitted);
    EXPECT_EQ(kernel.Leaks(), "");
  }
}

// Each row spoils one thing and keeps the rest acceptable: the wrong codes and callers come with
// 4096 bytes, and the short lengths come from an administrator with the right code. The smallest
// length accepted is 40, a header of 8 and one record of 32, so 39 is the closest refusal.
TEST(RequestTable, RefusesBeforeTouchingTheKernelOrTheBuffer) {
  struct Case {
    const char *name;
    uint32_t code;
    uint32_t length;
    agentdrv_caller_token_facts caller;
    agentdrv_status status;
  } cases[] = {
      {"other code", 0xA0002804u, 4096, kPrimaryAdministrator, AGENTDRV_STATUS_INVALID_DEVICE_REQUEST},
      {"same function, other access", 0xA000E800u, 4096, kPrimaryAdministrator, AGENTDRV_STATUS_INVALID_DEVICE_REQUEST},
      {"not an administrator", IOCTL_QUERY_OPEN_FILES, 4096, {false, 0, false}, AGENTDRV_STATUS_ACCESS_DENIED},
      {"administrator impersonated at identification level", IOCTL_QUERY_OPEN_FILES, 4096,
       {true, AGENTDRV_SECURITY_IDENTIFICATION, true}, AGENTDRV_STATUS_ACCESS_DENIED},
      {"no output", IOCTL_QUERY_OPEN_FILES, 0, kPrimaryAdministrator, AGENTDRV_STATUS_INFO_LENGTH_MISMATCH},
      {"header only", IOCTL_QUERY_OPEN_FILES, 8, kPrimaryAdministrator, AGENTDRV_STATUS_INFO_LENGTH_MISMATCH},
      {"one byte short of a record", IOCTL_QUERY_OPEN_FILES, 39, kPrimaryAdministrator,
       AGENTDRV_STATUS_INFO_LENGTH_MISMATCH},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    FakeKernel kernel;
    kernel.caller = c.caller;
    kernel.AddHandle(kUserProcess, 0x40, ReadableFile(1));
    Answer answer = Ask(kernel, c.length, c.code);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.information, 0u);
    // No header is written on these paths, unlike a failure to read the table, which leaves an
    // empty one.
    EXPECT_EQ(answer.buffer, std::vector<uint8_t>(c.length, kUntouched));
    EXPECT_TRUE(kernel.query_lengths.empty());
  }
}

// For tests that call below AnswerDeviceControl. The rest of the request is zeroed, so it starts
// out holding no table. It keeps a pointer into the kernel, which therefore has to outlive it.
agentdrv_request RequestOn(FakeKernel &kernel) {
  agentdrv_request request{};
  request.ops = &kernel.ops;
  return request;
}

// Each call has one bad argument and two good ones, so the status can only stand for that
// argument's position. The bad length is 39, one byte short of a header and a record, and none of
// the three calls may reach the handle table.
TEST(EnumerateOpenFiles, NamesTheFaultyParameter) {
  FakeKernel kernel;
  agentdrv_request request = RequestOn(kernel);
  std::vector<uint8_t> buffer(64);
  uint64_t information = 0;
  EXPECT_EQ(EnumerateOpenFiles(&request, 39, buffer.data(), &information), AGENTDRV_STATUS_INVALID_PARAMETER_1);
  EXPECT_EQ(EnumerateOpenFiles(&request, 64, nullptr, &information), AGENTDRV_STATUS_INVALID_PARAMETER_2);
  EXPECT_EQ(EnumerateOpenFiles(&request, 64, buffer.data(), nullptr), AGENTDRV_STATUS_INVALID_PARAMETER_3);
  EXPECT_TRUE(kernel.query_lengths.empty());
}

// The next length is the reported need divided by 65536, rounded down, plus one, times 65536. A
// need of 1000 gives 65536, while a need of exactly 65536 gives 131072, so some room is always
// left for handles opened between two queries. In the last row 100000 gives 131072, and 200000
// then gives 262144.
TEST(HandleTableSnapshot, GrowsInWholeStepsAboveTheReportedNeed) {
  struct Case {
    const char *name;
    std::vector<std::optional<uint32_t>> needs;
    std::vector<uint32_t> lengths;
  } cases[] = {
      {"fits the first time", {}, {56}},
      {"need below one step", {1000}, {56, 65536}},
      {"need of exactly one step", {65536}, {56, 131072}},
      {"need just above one step", {65537}, {56, 131072}},
      {"table grows between queries", {100000, 200000}, {56, 131072, 262144}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    FakeKernel kernel;
    // One scripted need is used up per query, and once the list is empty the query succeeds. The
    // lengths expected are therefore one more than the needs.
    kernel.reported_needs = c.needs;
    uint32_t size = 0;
    agentdrv_request request = RequestOn(kernel);
    void *table = QuerySystemHandleTable(&request, &size);
    ASSERT_NE(table, nullptr);
    // The request records the block as well as returning it.
    EXPECT_EQ(request.table, table);
    EXPECT_EQ(kernel.query_lengths, c.lengths);
    EXPECT_EQ(size, c.lengths.back());
    // On success the block belongs to the caller, so the test frees it, with the tag it was
    // allocated under; otherwise Leaks would report it. The request still points at the freed
    // block afterwards and must not be used again.
    kernel.ops.free_pool(kernel.ops.context, table, AGENTDRV_TAG_HANDLE_TABLE);
    EXPECT_EQ(kernel.Leaks(), "");
  }
}

// The last two rows guard the size arithmetic: 0xFFFFFFF0 rounded up to the next step is
// 0x100000000, which is 0 in 32 bits. Such a need has to end the attempt and not lead to a tiny
// block. The second row lets the first allocation succeed and fails the one made for the larger
// table.
TEST(HandleTableSnapshot, UnreadableTableAnswersInsufficientResourcesWithAnEmptyHeader) {
  struct Case {
    const char *name;
    int failing_allocation;
    std::optional<agentdrv_status> failure;
    std::vector<std::optional<uint32_t>> needs;
  } cases[] = {
      {"no pool for the first block", 0, {}, {}},
      {"no pool for the grown block", 1, {}, {100000}},
      {"query refused", -1, AGENTDRV_STATUS_ACCESS_DENIED, {}},
      {"need that would wrap the size", -1, {}, {0xFFFFFFF0u}},
      {"need of the largest length", -1, {}, {0xFFFFFFFFu}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    FakeKernel kernel;
    kernel.failing_allocation = c.failing_allocation;
    kernel.query_failure = c.failure;
    kernel.reported_needs = c.needs;
    kernel.AddHandle(kUserProcess, 0x40, ReadableFile(1));
    Answer answer = Ask(kernel, 40);
    EXPECT_EQ(answer.status, AGENTDRV_STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(answer.information, 0u);
    // Although the request fails, the header is set to zero, so a caller that looks at the count
    // finds 0 and not the filler.
    EXPECT_EQ(std::vector<uint8_t>(answer.buffer.begin(), answer.buffer.begin() + 8), std::vector<uint8_t>(8, 0));
    EXPECT_LE(kernel.query_lengths.size(), 2u);
    EXPECT_EQ(kernel.Leaks(), "");
  }
}

// A kernel that keeps answering a length mismatch: the snapshot is asked again only for
// more room than the last query had, and never more often than the round limit.
TEST(HandleTableSnapshot, GivesUpWhenTheKernelStopsAskingForMoreOrKeepsAskingForEver) {
  // A need of 1000 on every round first raises the length from 56 to 65536, then works out to
  // 65536 again. That is no more than the last query had, so there is no third query. The twenty
  // scripted answers are there to show that the logic stops by itself before they run out.
  struct Case {
    const char *name;
    std::vector<std::optional<uint32_t>> needs;  // the same need on every round, or a growing one
    std::vector<uint32_t> lengths;
  } cases[] = {
      {"need of 0 on every round", std::vector<std::optional<uint32_t>>(20, 0u), {56, 65536}},
      {"need of 1000 on every round", std::vector<std::optional<uint32_t>>(20, 1000u), {56, 65536}},
      {"need of 65536 on every round", std::vector<std::optional<uint32_t>>(20, 65536u), {56, 131072}},
      {"need below the first query's length", std::vector<std::optional<uint32_t>>(20, 40u), {56, 65536}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    FakeKernel kernel;
    kernel.reported_needs = c.needs;
    agentdrv_request request = RequestOn(kernel);
    uint32_t size = 0;
    EXPECT_EQ(QuerySystemHandleTable(&request, &size), nullptr);
    // After giving up, the request must not go on pointing at a block that was already freed.
    EXPECT_EQ(request.table, nullptr);
    EXPECT_EQ(kernel.query_lengths, c.lengths);
    EXPECT_EQ(kernel.Leaks(), "");
  }

  // A need that grows by a step on every answer: the round limit ends it.
  FakeKernel kernel;
  std::vector<uint32_t> expected{56};
  for (uint32_t round = 0; round < 20; ++round) kernel.reported_needs.push_back(65536u * (round + 1));
  // Round r reports a need of r + 1 steps, which is answered with r + 2 steps, so the lengths
  // after 56 are 131072, 196608 and so on. The scripted needs must outnumber the round limit, or
  // the table would be read successfully in the end.
  for (uint32_t round = 1; round < AGENTDRV_TABLE_QUERY_ROUNDS; ++round) expected.push_back(65536u * (round + 1));
  Answer answer = Ask(kernel, 40);
  EXPECT_EQ(answer.status, AGENTDRV_STATUS_INSUFFICIENT_RESOURCES);
  EXPECT_EQ(kernel.query_lengths, expected);
  EXPECT_EQ(kernel.Leaks(), "");
}

// Without 128-bit ids the serial number comes from the volume query, whose area holds the
// longest label a volume may have (32 characters); a label of any length keeps the file.
TEST(EnumerateOpenFiles, ListsFilesWithoutFileIdsWhateverTheLengthOfTheVolumeLabel) {
  // The index number 0x4321 as a 16-byte id: lowest byte first, the rest zero.
  FileId short_id{};
  short_id[0] = 0x21, short_id[1] = 0x43;
  // With the label starting at byte 18 and two bytes a character, 3 characters end at byte 24 and
  // 4 at byte 26, on either side of the fixed structure's 24 bytes. The value 33 is one more than
  // the longest label, and the file must still be listed.
  for (uint32_t label : {0u, 3u, 4u, 11u, 32u, 33u}) {
    SCOPED_TRACE(label);
    FakeKernel kernel;
    auto &o = kernel.AddHandle(kUserProcess, 0x40, ReadableFile(0x30));
    o.volume_serial64.reset(), o.volume_serial32 = 0xCAFEF00Du, o.index_number = 0x4321;
    o.volume_label_chars = label;
    Answer answer = Ask(kernel, 40);
    ASSERT_EQ(answer.status, AGENTDRV_STATUS_SUCCESS);
    ASSERT_EQ(answer.Count(), 1u);
    EXPECT_EQ(answer.Record(0), RecordOf(true, false, 0xCAFEF00Du, short_id));
    ASSERT_EQ(kernel.volume_query_lengths.size(), 1u);
    // The area must hold 18 bytes before the label and 32 characters of two bytes, 82 in all.
    EXPECT_GE(kernel.volume_query_lengths[0], 18u + 2 * 32u);
    EXPECT_EQ(kernel.Leaks(), "");
  }
}

// One handle in an otherwise empty table, and whether it is listed.
TEST(EnumerateOpenFiles, ListsOnlyFilesOpenForReadingOrWritingOnDiskFileSystems) {
  struct Case {
    const char *name;
    // A plain function pointer, so the scripts are lambdas that capture nothing. That is why they
    // repeat the seed 0x30 and cannot use the id below; change both together.
    void (*script)(FakeKernel &);
    bool listed;
    std::vector<uint8_t> record;
  };
  const FileId id = IdOf(0x30);
  FileId short_id{};
  // The highest of the eight index bytes is set as well, so a number cut to 32 bits would not
  // match. This is the padded form of 0x8700000000004321.
  short_id[0] = 0x21, short_id[1] = 0x43, short_id[7] = 0x87;
  Case cases[] = {
      {"empty table", [](FakeKernel &) {}, false, {}},
      {"read access", [](FakeKernel &k) { k.AddHandle(kUserProcess, 0x40, ReadableFile(0x30)); }, true,
       RecordOf(true, false, 0x1122334455667788ull, id)},
      {"write access only",
       [](FakeKernel &k) {
         auto &o = k.AddHandle(kUserProcess, 0x40, ReadableFile(0x30));
         o.facts.read_access = false, o.facts.write_access = true;
       },
       true, RecordOf(false, true, 0x1122334455667788ull, id)},
      {"read and write",
       [](FakeKernel &k) { k.AddHandle(kUserProcess, 0x40, ReadableFile(0x30)).facts.write_access = true; }, true,
       RecordOf(true, true, 0x1122334455667788ull, id)},
      {"opened for deletion or attributes only",
       [](FakeKernel &k) { k.AddHandle(kUserProcess, 0x40, ReadableFile(0x30)).facts.read_access = false; }, false,
       {}},
      {"another object type",
       [](FakeKernel &k) { k.AddHandle(kUserProcess, 0x40, ReadableFile(0x30)).is_file = false; }, false, {}},
      {"no file-system context",
       [](FakeKernel &k) { k.AddHandle(kUserProcess, 0x40, ReadableFile(0x30)).facts.has_fs_context = false; },
       false, {}},
      {"named pipe",
       [](FakeKernel &k) { k.AddHandle(kUserProcess, 0x40, ReadableFile(0x30)).related_device_type = kNamedPipe; },
       false, {}},
      {"network redirector",
       [](FakeKernel &k) {
         k.AddHandle(kUserProcess, 0x40, ReadableFile(0x30)).related_device_type = kNetworkFileSystem;
       },
       false, {}},
      {"direct open of a disk file system's device",
       [](FakeKernel &k) {
         auto &o = k.AddHandle(kUserProcess, 0x40, ReadableFile(0x30));
         // For a direct open the attached device's type decides, and for other opens the related
         // one. The two are set to disagree here, and the other way round in the next case, so
         // reading the wrong one gives the wrong answer in both.
         o.facts.direct_device_open = true, o.related_device_type = kDisk, o.attached_device_type = kDiskFileSystem;
       },
       true, RecordOf(true, false, 0x1122334455667788ull, id)},
      {"direct open of a disk",
       [](FakeKernel &k) {
         auto &o = k.AddHandle(kUserProcess, 0x40, ReadableFile(0x30));
         o.facts.direct_device_open = true, o.related_device_type = kDiskFileSystem, o.attached_device_type = kDisk;
       },
       false, {}},
      {"direct open without a device object",
       [](FakeKernel &k) {
         auto &o = k.AddHandle(kUserProcess, 0x40, ReadableFile(0x30));
         o.facts.direct_device_open = true, o.facts.has_device_object = false;
         // The attached type alone would let this file through, so the case shows that a missing
         // device object is enough to leave it out.
         o.attached_device_type = kDiskFileSystem;
       },
       false, {}},
      {"file system refuses the queries",
       [](FakeKernel &k) {
         k.AddHandle(kUserProcess, 0x40, ReadableFile(0x30)).query_failure = AGENTDRV_STATUS_ACCESS_DENIED;
       },
       false, {}},
      {"synchronous file object whose lock a blocked thread of the owner holds",
       [](FakeKernel &k) { k.AddHandle(kUserProcess, 0x40, ReadableFile(0x30)).lock_held_by_owner = true; }, true,
       RecordOf(true, false, 0x1122334455667788ull, id)},
      {"no 128-bit id: 32-bit serial and padded index",
       [](FakeKernel &k) {
         auto &o = k.AddHandle(kUserProcess, 0x40, ReadableFile(0x30));
         o.volume_serial64.reset(), o.volume_serial32 = 0xCAFEF00Du, o.index_number = 0x8700000000004321ull;
         o.volume_label_chars = 3;
       },
       true, RecordOf(true, false, 0xCAFEF00Du, short_id)},
      {"no memory to ask for the 128-bit id: not the older pair's identity",
       [](FakeKernel &k) {
         auto &o = k.AddHandle(kUserProcess, 0x40, ReadableFile(0x30));
         // Running out of memory says nothing about whether the file system supports 128-bit ids,
         // so the logic must not fall back as it does for other failures.
         o.id_query_failure = AGENTDRV_STATUS_INSUFFICIENT_RESOURCES;
         // These are the low half of the usual serial number and the first eight bytes of
         // IdOf(0x30). Falling back would produce a believable record that names the same file by
         // another identity than other requests do.
         o.volume_serial32 = 0x55667788u, o.index_number = 0x3736353433323130ull;
       },
       false, {}},
      {"128-bit id query refused otherwise: the older pair",
       [](FakeKernel &k) {
         auto &o = k.AddHandle(kUserProcess, 0x40, ReadableFile(0x30));
         // A refusal with this status does lead to the older pair of queries, unlike the lack of
         // memory above.
         o.id_query_failure = AGENTDRV_STATUS(0xC000000Du);
         o.volume_serial32 = 0xCAFEF00Du, o.index_number = 0x8700000000004321ull;
       },
       true, RecordOf(true, false, 0xCAFEF00Du, short_id)},
      {"no 128-bit id and no index number",
       [](FakeKernel &k) {
         auto &o = k.AddHandle(kUserProcess, 0x40, ReadableFile(0x30));
         o.volume_serial64.reset(), o.internal_status = AGENTDRV_STATUS_ACCESS_DENIED;
       },
       false, {}},
      {"process id 0",
       [](FakeKernel &k) { k.AddHandle(0, 0x40, ReadableFile(0x30)); }, false, {}},
      {"handle value 0",
       [](FakeKernel &k) { k.AddHandle(kUserProcess, 0, ReadableFile(0x30)); }, false, {}},
      {"kernel handle value in a user process",
       [](FakeKernel &k) { k.AddHandle(kUserProcess, 0xFFFFFFFF80000040ull, ReadableFile(0x30)); }, false, {}},
      {"handle of the System process",
       [](FakeKernel &k) { k.AddHandle(k.system_process_id, 0x40, ReadableFile(0x30)); }, true,
       RecordOf(true, false, 0x1122334455667788ull, id)},
      {"process gone before it is looked up",
       [](FakeKernel &k) {
         k.AddHandle(kUserProcess, 0x40, ReadableFile(0x30));
         // This process fails at the lookup, before anything of it is held. The next case finds
         // its process but is refused the exit synchronisation, so there the process reference
         // must still be given back.
         k.processes[kUserProcess].exited = true;
       },
       false, {}},
      {"process exiting when examined",
       [](FakeKernel &k) {
         k.AddHandle(kUserProcess, 0x40, ReadableFile(0x30));
         k.processes[kUserProcess].exit_synchronization_status = AGENTDRV_STATUS(0xC000010Au);
       },
       false, {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    FakeKernel kernel;
    c.script(kernel);
    // Room for exactly one record, so a listed file ends in success and not in a buffer that is
    // too small.
    Answer answer = Ask(kernel, 40);
    ASSERT_EQ(answer.status, AGENTDRV_STATUS_SUCCESS);
    EXPECT_EQ(answer.Count(), c.listed ? 1u : 0u);
    EXPECT_EQ(answer.information, c.listed ? 40u : 8u);
    // The second half of the header is reserved space that has to be zero, not left as filler.
    EXPECT_EQ(std::vector<uint8_t>(answer.buffer.begin() + 4, answer.buffer.begin() + 8), std::vector<uint8_t>(4, 0));
    if (c.listed) EXPECT_EQ(answer.Record(0), c.record);
    else EXPECT_EQ(answer.Record(0), std::vector<uint8_t>(32, kUntouched));
    EXPECT_EQ(kernel.Leaks(), "");
  }
}

// Both processes use the handle value 0x1A4, so only the owner can account for the difference. For
// the System process the upper bits are set, 0x1A4 becoming 0xFFFFFFFF800001A4, and the reference
// is made in kernel mode. The value taken from a user process is passed on unchanged, in user
// mode.
TEST(EnumerateOpenFiles, ReferencesSystemHandlesAsKernelHandlesAndOthersInUserMode) {
  FakeKernel kernel;
  kernel.AddHandle(kernel.system_process_id, 0x1A4, ReadableFile(1));
  kernel.AddHandle(kUserProcess, 0x1A4, ReadableFile(2));
  Answer answer = Ask(kernel, 72);
  ASSERT_EQ(answer.status, AGENTDRV_STATUS_SUCCESS);
  EXPECT_EQ(answer.Count(), 2u);
  std::vector<std::pair<uint64_t, bool>> expected{{0xFFFFFFFF800001A4ull, true}, {0x1A4, false}};
  EXPECT_EQ(kernel.references, expected);
  EXPECT_EQ(answer.Record(0)[16], 1);
  EXPECT_EQ(answer.Record(1)[16], 2);
}

// The process is left, in the reverse order it was entered, as soon as the file object is
// referenced; the file object goes last, after the file system has answered.
TEST(EnumerateOpenFiles, LeavesTheProcessOnceTheFileIsReferencedAndReleasesTheFileLast) {
  struct Case {
    const char *name;
    bool short_ids;
    std::vector<std::string> queries;
  } cases[] = {
      {"128-bit id", false, {"query file 59"}},
      {"the older pair", true, {"query file 59", "query file 6", "query volume 1"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    FakeKernel kernel;
    // Without a 64-bit serial number the fake does not support query 59, which forces the two
    // older queries after it.
    if (c.short_ids) kernel.AddHandle(kUserProcess, 0x40, ReadableFile(1)).volume_serial64.reset();
    else kernel.AddHandle(kUserProcess, 0x40, ReadableFile(1));
    Answer answer = Ask(kernel, 40);
    ASSERT_EQ(answer.status, AGENTDRV_STATUS_SUCCESS);
    EXPECT_EQ(answer.Count(), 1u);
    std::vector<std::string> expected{"allocate", "query table",  "lookup",       "acquire exit",       "attach",
                                      "reference file", "detach", "release exit", "dereference process"};
    expected.insert(expected.end(), c.queries.begin(), c.queries.end());
    expected.insert(expected.end(), {"dereference file", "free"});
    // The complete list is compared, so an extra call, a second allocation or a changed order
    // fails the test. When the logic gains a kernel call, this list has to change with it.
    EXPECT_EQ(kernel.calls, expected);
    EXPECT_EQ(kernel.Leaks(), "");
  }
}

// A file system may be answered by a user-mode process (a redirector, a virtualised file
// system). Were that the process examined, and exiting, a query sent while attached to it or
// holding its exit synchronisation would never be answered, and its exit would wait for the
// query. The table mixes a kernel handle, 128-bit ids, the older pair of queries and entries
// left out before any query; the list is the same as ever.
TEST(EnumerateOpenFiles, SendsNoFileSystemQueryWhileAttachedOrHoldingAnExitSynchronization) {
  FakeKernel kernel;
  kernel.AddHandle(kernel.system_process_id, 0x1A4, ReadableFile(1));
  kernel.AddHandle(kUserProcess, 0x40, ReadableFile(2)).facts.write_access = true;
  auto &short_ids = kernel.AddHandle(kUserProcess, 0x44, ReadableFile(3));
  short_ids.volume_serial64.reset(), short_ids.volume_serial32 = 0xCAFEF00Du, short_ids.index_number = 0x33;
  // This entry and the next are dropped on facts read from the file object, the device type here
  // and the missing access there, so they add no query to the total.
  kernel.AddHandle(kUserProcess, 0x48, ReadableFile(4)).related_device_type = kNamedPipe;
  kernel.AddHandle(kOtherProcess, 0x40, ReadableFile(5)).facts.read_access = false;
  kernel.AddHandle(kOtherProcess, 0x44, ReadableFile(6));
  Answer answer = Ask(kernel, 4096);
  std::printf("%d file-system queries, %d of them while attached or synchronised; %u files listed\n",
              kernel.file_system_queries, kernel.queries_inside_a_process, answer.Count());
  ASSERT_EQ(answer.status, AGENTDRV_STATUS_SUCCESS);
  ASSERT_EQ(answer.Count(), 4u);
  FileId short_id{};
  short_id[0] = 0x33;
  EXPECT_EQ(answer.Record(0), RecordOf(true, false, 0x1122334455667788ull, IdOf(1)));
  EXPECT_EQ(answer.Record(1), RecordOf(true, true, 0x1122334455667788ull, IdOf(2)));
  EXPECT_EQ(answer.Record(2), RecordOf(true, false, 0xCAFEF00Du, short_id));
  EXPECT_EQ(answer.Record(3), RecordOf(true, false, 0x1122334455667788ull, IdOf(6)));
  // One query each for the three files with 128-bit ids, and three for the file with short ids:
  // the failed query 59, then the older pair.
  EXPECT_EQ(kernel.file_system_queries, 6);
  EXPECT_EQ(kernel.queries_inside_a_process, 0);
  EXPECT_EQ(kernel.Leaks(), "");
}

// Five entries go in and two come out. The ended process, the object that is no file and the
// closed handle are skipped without failing the request, and the information is 72, for two
// records, although the buffer has 136 bytes.
TEST(EnumerateOpenFiles, GoesOnPastEntriesThatFailAndListsEachHandleOfAFile) {
  FakeKernel kernel;
  kernel.AddHandle(kUserProcess, 0x40, ReadableFile(1));
  kernel.AddHandle(kOtherProcess, 0x40, ReadableFile(9));
  kernel.processes[kOtherProcess].exited = true;  // ended after the snapshot
  kernel.AddHandle(kUserProcess, 0x44, ReadableFile(1)).is_file = false;
  kernel.AddHandle(kUserProcess, 0x48, ReadableFile(1));  // the same file through a second handle
  // Put in the table alone, without an object in the process, so the handle is still in the
  // snapshot but can no longer be referenced.
  kernel.table.push_back({kUserProcess, 0x4C});           // closed after the snapshot
  Answer answer = Ask(kernel, 8 + 32 * 4);
  ASSERT_EQ(answer.status, AGENTDRV_STATUS_SUCCESS);
  EXPECT_EQ(answer.Count(), 2u);
  // There is one record per handle and no merging, so a file open twice appears twice.
  EXPECT_EQ(answer.Record(0), answer.Record(1));
  EXPECT_EQ(answer.information, 72u);
  EXPECT_EQ(kernel.Leaks(), "");
}

// The whole records that fit are (length - 8) / 32, rounded down: 71 bytes hold one and 103 hold
// two. The count is 3 in every row, so a caller who got too little can work out that 8 + 32 * 3 =
// 104 bytes are needed and ask again.
TEST(EnumerateOpenFiles, WritesTheRecordsThatFitAndAlwaysTheWholeCount) {
  struct Case {
    uint32_t length;
    agentdrv_status status;
    size_t records;
  } cases[] = {
      {40, AGENTDRV_STATUS_BUFFER_TOO_SMALL, 1},  {71, AGENTDRV_STATUS_BUFFER_TOO_SMALL, 1},
      {72, AGENTDRV_STATUS_BUFFER_TOO_SMALL, 2},  {103, AGENTDRV_STATUS_BUFFER_TOO_SMALL, 2},
      {104, AGENTDRV_STATUS_SUCCESS, 3},          {105, AGENTDRV_STATUS_SUCCESS, 3},
      {4096, AGENTDRV_STATUS_SUCCESS, 3},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.length);
    FakeKernel kernel;
    for (uint8_t i = 0; i < 3; ++i) kernel.AddHandle(kUserProcess, 0x40 + 4 * i, ReadableFile(0x10 * (i + 1)));
    Answer answer = Ask(kernel, c.length);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.Count(), 3u);
    // The count tells the whole need; the request never claims more than the buffer holds.
    EXPECT_EQ(answer.information, std::min<uint64_t>(104u, c.length));
    for (size_t i = 0; i < c.records; ++i) EXPECT_EQ(answer.Record(i), RecordOf(true, false, 0x1122334455667788ull, IdOf(0x10 * (i + 1))));
    size_t written = 8 + 32 * c.records;
    // What is left after the last whole record stays as it was; a record that does not fit is not
    // written in part.
    EXPECT_EQ(std::vector<uint8_t>(answer.buffer.begin() + written, answer.buffer.end()),
              std::vector<uint8_t>(c.length - written, kUntouched));
    EXPECT_EQ(kernel.Leaks(), "");
  }
}

TEST(EnumerateOpenFiles, AThousandHandlesInABufferMadeForThem) {
  FakeKernel kernel;
  // The handles are spread over seven processes, 1200 to 1206. Handle values start at 4, because
  // an entry with the value 0 would be left out, and the seed wraps every 256 files.
  for (uint64_t i = 0; i < 1000; ++i) kernel.AddHandle(kUserProcess + i % 7, 4 * (i + 1), ReadableFile(static_cast<uint8_t>(i)));
  Answer answer = Ask(kernel, 8 + 32 * 1000);
  EXPECT_EQ(answer.status, AGENTDRV_STATUS_SUCCESS);
  EXPECT_EQ(answer.Count(), 1000u);
  EXPECT_EQ(answer.information, 32008u);
  EXPECT_EQ(answer.Record(999)[16], static_cast<uint8_t>(999));
  // A single step of 65536 bytes holds a thousand entries, so the second query is the last.
  EXPECT_EQ(kernel.query_lengths, (std::vector<uint32_t>{56, 65536}));
  EXPECT_EQ(kernel.Leaks(), "");
}

// The snapshot holds one entry but claims 0xFFFFFFFFFFFF. The walk has to be limited by the length
// of the block as well as by the count, or it would read on past the end of the allocation.
TEST(EnumerateOpenFiles, NeverWalksPastTheSnapshotWhateverItsCountClaims) {
  FakeKernel kernel;
  kernel.AddHandle(kUserProcess, 0x40, ReadableFile(1));
  kernel.claimed_entry_count = 0xFFFFFFFFFFFFull;
  Answer answer = Ask(kernel, 40);
  EXPECT_EQ(answer.status, AGENTDRV_STATUS_SUCCESS);
  EXPECT_EQ(answer.Count(), 1u);
  EXPECT_EQ(kernel.Leaks(), "");
}

// An exception anywhere in the walk: everything held is given back, the status becomes the
// normalised exception code, and one line for the debugger names code, step and statuses.
TEST(RequestException, ReleasesWhatTheRequestHeldAndReportsTheStep) {
  // A raised 0xC000009A is kept as the status, while 0xC0000005 and 0x80000002 both become
  // 0xC00000E9. Only the two older queries need short ids, since they are not reached while query
  // 59 succeeds. The exception comes at the first call of its name, before another status was set,
  // so the previous one is 0.
  struct Case {
    const char *raise_in;
    uint32_t code;
    bool short_ids;
    uint32_t length;
    agentdrv_status status;
    const char *statuses;  // as the line shows them: new, then previous
  } cases[] = {
      {"allocate", 0xC0000005u, false, 4096, AGENTDRV_STATUS_UNEXPECTED_IO_ERROR, "c00000e9 instead of 00000000"},
      {"query table", 0xC0000005u, false, 4096, AGENTDRV_STATUS_UNEXPECTED_IO_ERROR, "c00000e9 instead of 00000000"},
      {"lookup", 0xC0000005u, false, 4096, AGENTDRV_STATUS_UNEXPECTED_IO_ERROR, "c00000e9 instead of 00000000"},
      {"acquire exit", 0xC0000005u, false, 4096, AGENTDRV_STATUS_UNEXPECTED_IO_ERROR, "c00000e9 instead of 00000000"},
      {"attach", 0xC0000005u, false, 4096, AGENTDRV_STATUS_UNEXPECTED_IO_ERROR, "c00000e9 instead of 00000000"},
      {"reference file", 0xC0000005u, false, 4096, AGENTDRV_STATUS_UNEXPECTED_IO_ERROR, "c00000e9 instead of 00000000"},
      {"query file 59", 0xC000009Au, false, 4096, AGENTDRV_STATUS_INSUFFICIENT_RESOURCES, "c000009a instead of 00000000"},
      {"query file 6", 0x80000002u, true, 4096, AGENTDRV_STATUS_UNEXPECTED_IO_ERROR, "c00000e9 instead of 00000000"},
      {"query volume 1", 0xC0000005u, true, 4096, AGENTDRV_STATUS_UNEXPECTED_IO_ERROR, "c00000e9 instead of 00000000"},
  };
  std::vector<unsigned> lines;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.raise_in);
    FakeKernel kernel;
    for (uint8_t i = 0; i < 3; ++i) {
      auto &object = kernel.AddHandle(kUserProcess, 0x40 + 4 * i, ReadableFile(i));
      if (c.short_ids) object.volume_serial64.reset();
    }
    kernel.raise_in = c.raise_in;
    kernel.raised_code = c.code;
    Answer answer = Ask(kernel, c.length);
    // The fake clears the name when it raises, so an empty string proves that the step was reached
    // and the row tested something.
    EXPECT_TRUE(kernel.raise_in.empty()) << "never reached";
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.information, 0u);
    ASSERT_EQ(kernel.debug_lines.size(), 1u);
    char code[9];
    std::snprintf(code, sizeof code, "%08x", c.code);
    const std::string &line = kernel.debug_lines[0];
    const std::string head = std::string("[VantrelAgentDriver] Error: Exception with code ") + code + " at line ";
    const std::string tail = std::string(" in agentdrv - returning status ") + c.statuses + "\n";
    ASSERT_EQ(line.compare(0, head.size(), head), 0) << line;
    // There must be at least one character between head and tail for the line number. The check
    // also keeps the subtraction below from wrapping on a short line.
    ASSERT_GT(line.size(), head.size() + tail.size());
    EXPECT_EQ(line.substr(line.size() - tail.size()), tail) << line;
    // Reading starts right after the head and stops at the first character that is not a digit.
    lines.push_back(std::stoul(line.substr(head.size())));
    EXPECT_EQ(kernel.Leaks(), "");
  }
  // Each step names a line of its own.
  std::vector<unsigned> distinct = lines;
  // The sort is needed because unique only drops equal neighbours. If two steps shared a line
  // number, the debug line could not tell which of them raised.
  std::sort(distinct.begin(), distinct.end());
  EXPECT_EQ(std::unique(distinct.begin(), distinct.end()) - distinct.begin(), static_cast<long>(lines.size()));
}

// A release that raises after doing its work: the exception path gives back what is still
// held, and nothing a second time.
TEST(RequestException, AReleaseThatRaisesIsNotRepeated) {
  // The fake has already counted the release when the exception arrives, so a second one would
  // show up in Leaks. The logic therefore has to forget a resource before it calls the release.
  // For the final "free" the list is already complete, and the answer is still replaced by the
  // error with no information.
  for (const char *release : {"dereference file", "detach", "release exit", "dereference process", "free"}) {
    SCOPED_TRACE(release);
    FakeKernel kernel;
    for (uint8_t i = 0; i < 2; ++i) kernel.AddHandle(kUserProcess, 0x40 + 4 * i, ReadableFile(i));
    kernel.raise_after = release;
    Answer answer = Ask(kernel, 4096);
    EXPECT_TRUE(kernel.raise_after.empty()) << "never reached";
    EXPECT_EQ(answer.status, AGENTDRV_STATUS_UNEXPECTED_IO_ERROR);
    EXPECT_EQ(answer.information, 0u);
    EXPECT_EQ(kernel.debug_lines.size(), 1u);
    EXPECT_EQ(kernel.Leaks(), "");
  }
}

TEST(RequestException, ReportsTheStatusItReplaces) {
  FakeKernel kernel;
  for (uint8_t i = 0; i < 3; ++i) kernel.AddHandle(kUserProcess, 0x40 + 4 * i, ReadableFile(i));
  // The first record fits, the second does not; the third entry raises.
  kernel.raise_in = "lookup";
  // Every entry has its own lookup, even when the process is the same as before, so the third
  // lookup belongs to the third handle. By then the second record has already set the status to
  // 0xC0000023, the previous status expected in the debug line.
  kernel.raise_at = 3;
  Answer answer = Ask(kernel, 40);
  EXPECT_EQ(answer.status, AGENTDRV_STATUS_UNEXPECTED_IO_ERROR);
  ASSERT_EQ(kernel.debug_lines.size(), 1u);
  const std::string tail = "returning status c00000e9 instead of c0000023\n";
  const std::string &line = kernel.debug_lines[0];
  ASSERT_GT(line.size(), tail.size());
  EXPECT_EQ(line.substr(line.size() - tail.size()), tail) << line;
  EXPECT_EQ(kernel.Leaks(), "");
}

TEST(OutputLength, IsExactForEveryCountAndNeverWraps) {
  EXPECT_EQ(AgentdrvRequiredLength(0), 8u);
  EXPECT_EQ(AgentdrvRequiredLength(1000), 32008u);
  // The largest count whose length still fits in 32 bits: 32 * 0x07FFFFFF is 0xFFFFFFE0, plus the
  // header of 8. One record more needs the 64-bit result.
  EXPECT_EQ(AgentdrvRequiredLength(0x07FFFFFFu), 0xFFFFFFE8ull);
  EXPECT_EQ(AgentdrvRequiredLength(0x08000000u), 0x100000008ull);  // past 4 GiB, not 8 bytes
  EXPECT_EQ(AgentdrvRequiredLength(UINT32_MAX), 8 + 32 * 0xFFFFFFFFull);

  // Record i ends at 40 + 32 * i, so index 1 needs 72 bytes and fails with 71. Index 0x07FFFFFE
  // ends at 0xFFFFFFE8 and is the last one to fit the largest length. For an index of UINT64_MAX,
  // adding one gives 0 even in 64 bits, so the check must not depend on that sum.
  struct Case {
    uint32_t length;
    uint64_t index;
    bool fits;
  } cases[] = {
      {40, 0, true},           {39, 0, false},          {71, 1, false},
      {72, 1, true},           {UINT32_MAX, 0x07FFFFFEu, true},
      {UINT32_MAX, 0x07FFFFFFu, false},  // 8 + 32 * 2^27 wraps to 8 in 32 bits
      {UINT32_MAX, UINT32_MAX, false},   {UINT32_MAX, UINT64_MAX, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.index);
    EXPECT_EQ(AgentdrvRecordFits(c.length, c.index) != 0, c.fits);
  }
}

}  // namespace
}  // namespace agentdrv_test
