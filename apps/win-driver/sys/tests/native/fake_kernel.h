// A scripted kernel for the request logic: a handle table, processes with their handles,
// the objects behind them, and a failure for each call. It counts every reference, attach
// and pool block, so a test can check that each was given back, with its own tag.
#pragma once

#include <array>
#include <csetjmp>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "kernel_ops.h"

namespace agentdrv_test {

constexpr uint32_t kDiskFileSystem = 0x08;
constexpr uint32_t kDisk = 0x07;
constexpr uint32_t kNamedPipe = 0x11;
constexpr uint32_t kNetworkFileSystem = 0x14;

using FileId = std::array<uint8_t, 16>;

// The object behind one handle.
struct FakeObject {
  bool is_file = true;
  agentdrv_file_object_facts facts{true, false, true, false, true};
  uint32_t related_device_type = kDiskFileSystem;
  uint32_t attached_device_type = AGENTDRV_NO_DEVICE;
  // Opened for synchronous I/O, with a thread of the owner blocked on it (a synchronous
  // directory-change wait): the object's lock stays taken, and a query through a handle
  // would wait for it without end. The table's queries go to the file system, which
  // answers regardless, as the file systems of Windows do.
  bool lock_held_by_owner = false;
  // The file system refuses every query (or cannot be sent one).
  std::optional<agentdrv_status> query_failure;
  // The query for the 128-bit id alone fails so (a request that could not be sent).
  std::optional<agentdrv_status> id_query_failure;
  // FileIdInformation; none: the file system does not support it.
  std::optional<uint64_t> volume_serial64 = 0x1122334455667788ull;
  FileId file_id{};
  // The older pair of queries.
  agentdrv_status internal_status = AGENTDRV_STATUS_SUCCESS;
  uint64_t index_number = 0;
  uint32_t volume_serial32 = 0;
  uint32_t volume_label_chars = 0;
};

struct FakeProcess {
  bool exited = false;  // gone when looked up
  agentdrv_status exit_synchronization_status = AGENTDRV_STATUS_SUCCESS;
  std::map<uint64_t, FakeObject> handles;
};

struct TableEntry {
  uint64_t process_id;
  uint64_t handle;
};

class FakeKernel {
 public:
  FakeKernel();
  ~FakeKernel();

  agentdrv_kernel_ops ops;

  // Script.
  uint64_t system_process_id = 4;
  std::vector<TableEntry> table;
  std::optional<uint64_t> claimed_entry_count;  // the count the table reports, if not its size
  std::map<uint64_t, FakeProcess> processes;
  std::vector<std::optional<uint32_t>> reported_needs;  // per query: a length mismatch with this need
  std::optional<agentdrv_status> query_failure;
  int failing_allocation = -1;  // index of the allocation that fails
  agentdrv_caller_token_facts caller{false, 0, true};
  // An exception raised on entry to the named call (as "query file 59" in calls), once.
  std::string raise_in;
  int raise_at = 1;  // on the raise_at-th call of that name
  // An exception raised on leaving the named call, after it has done its work, once.
  std::string raise_after;
  uint32_t raised_code = 0xC0000005u;

  // Observations.
  std::vector<uint32_t> query_lengths;
  std::vector<std::string> calls;
  std::vector<std::pair<uint64_t, bool>> references;  // handle and kernel mode, per reference
  std::vector<uint32_t> volume_query_lengths;
  std::vector<std::string> faults;                    // misuse seen by the fake
  // Queries sent to a file system, and how many of them went while attached to a process or
  // holding its exit synchronisation (each of those is also a fault).
  int file_system_queries = 0;
  int queries_inside_a_process = 0;
  std::vector<std::string> debug_lines;

  // Everything taken has been given back, and nothing was misused.
  std::string Leaks() const;

  // Helpers for scripts.
  FakeObject &AddHandle(uint64_t process_id, uint64_t handle, FakeObject object = {});

 private:
  friend struct FakeKernelCalls;
  void Call(const char *name);
  void Done(const char *name);
  void Raise(const char *name);
  std::vector<std::jmp_buf *> guards_;
  int allocations_ = 0;
  std::map<void *, uint32_t> blocks_;
  std::map<void *, int> process_references_;
  std::map<void *, std::pair<uint32_t, int>> file_references_;
  std::vector<void *> attached_;
  std::map<void *, int> exit_synchronizations_;
};

}  // namespace agentdrv_test
