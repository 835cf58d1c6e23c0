/*
 * Simulates, in ordinary user memory, the kernel services that the driver's request logic calls
 * through its operations table, so that the logic can be run natively. The constructor fills the
 * table with static functions whose context is the FakeKernel, and these answer from the
 * processes, handles and objects a test has set up. Along the way they count references,
 * attachments and pool blocks, and note broken calling rules as faults instead of stopping.
 * Exceptions are injected by name through Call and Done and travel by longjmp to the innermost
 * CallGuarded. After a request, Leaks turns faults and unbalanced counts into one text.
 */
#include "fake_kernel.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace agentdrv_test {

namespace {

constexpr agentdrv_status kInvalidHandle = AGENTDRV_STATUS(0xC0000008u);
constexpr agentdrv_status kObjectTypeMismatch = AGENTDRV_STATUS(0xC0000024u);
constexpr agentdrv_status kInvalidParameter = AGENTDRV_STATUS(0xC000000Du);
constexpr agentdrv_status kInvalidInfoClass = AGENTDRV_STATUS(0xC0000003u);
// The bits that mark a handle as a kernel handle. AddHandle sets them on the keys of the system
// process, so its handle 0x4 is found only as 0xFFFFFFFF80000004.
constexpr uint64_t kKernelHandleBits = 0xFFFFFFFF80000000ull;

// Writes byte by byte, so neither the host's byte order nor the alignment of the target matters:
// the value 0x1234 in 2 bytes becomes 34 12. More than 8 bytes would shift beyond the width of the
// value.
void PutLe(uint8_t *at, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

// Static functions fit the plain C function pointers of the table; the state they share arrives
// through context.
struct FakeKernelCalls {
  static FakeKernel &K(void *context) { return *static_cast<FakeKernel *>(context); }

  static void *Allocate(void *context, size_t size, uint32_t tag) {
    auto &k = K(context);
    k.Call("allocate");
    // The counter advances on a failed allocation too, so a single chosen allocation fails and
    // later ones succeed again.
    if (k.allocations_++ == k.failing_allocation) return nullptr;
    void *block = std::malloc(size);
    k.blocks_[block] = tag;
    return block;
  }

  static void Free(void *context, void *block, uint32_t tag) {
    auto &k = K(context);
    k.Call("free");
    auto it = k.blocks_.find(block);
    // A second free of the same block ends here as well, since the first one removed its entry;
    // the pointer is then left alone, so the test can go on and report the fault.
    if (it == k.blocks_.end()) {
      k.faults.push_back("free of an unknown block");
      return;
    }
    if (it->second != tag) k.faults.push_back("pool block freed with another tag");
    k.blocks_.erase(it);
    std::free(block);
    k.Done("free");
  }

  static agentdrv_status QuerySystemInformation(void *context, uint32_t info_class, void *buffer,
                                                uint32_t length, uint32_t *needed) {
    auto &k = K(context);
    // Taken before the push, so the first query has index 0 and pairs with the first element of
    // reported_needs.
    size_t call = k.query_lengths.size();
    k.query_lengths.push_back(length);
    k.Call("query table");
    if (info_class != AGENTDRV_SYSTEM_EXTENDED_HANDLE_INFORMATION) return kInvalidInfoClass;
    if (k.query_failure) return *k.query_failure;
    // A 16-byte header and 40 bytes per entry: two handles need 96 bytes.
    uint64_t size = 16 + 40 * static_cast<uint64_t>(k.table.size());
    // A scripted need wins over the real size, even when the buffer would be large enough, which
    // lets a test play a table that keeps growing. An empty element leaves that round to the
    // normal answer.
    if (call < k.reported_needs.size() && k.reported_needs[call]) {
      *needed = *k.reported_needs[call];
      return AGENTDRV_STATUS_INFO_LENGTH_MISMATCH;
    }
    if (length < size) {
      *needed = static_cast<uint32_t>(size);
      return AGENTDRV_STATUS_INFO_LENGTH_MISMATCH;
    }
    auto *out = static_cast<uint8_t *>(buffer);
    // The claimed count changes the header alone; the entries written below still follow the real
    // table, so a test can announce more entries than the buffer holds.
    PutLe(out, k.claimed_entry_count.value_or(k.table.size()), 8);
    // Of each entry only the first 24 bytes are filled; the rest keeps whatever the buffer held.
    for (size_t i = 0; i < k.table.size(); ++i) {
      uint8_t *entry = out + 16 + 40 * i;
      PutLe(entry, 0xFFFF800000000000ull + i, 8);  // an object address the driver must not need
      PutLe(entry + 8, k.table[i].process_id, 8);
      PutLe(entry + 16, k.table[i].handle, 8);
    }
    *needed = static_cast<uint32_t>(size);
    return AGENTDRV_STATUS_SUCCESS;
  }

  static uint64_t SystemProcessId(void *context) { return K(context).system_process_id; }

  static agentdrv_status LookupProcess(void *context, uint64_t process_id, void **process) {
    auto &k = K(context);
    k.Call("lookup");
    auto it = k.processes.find(process_id);
    // An exited process may still have handles in the table, yet its lookup fails just like that
    // of an unknown id.
    if (it == k.processes.end() || it->second.exited) return kInvalidParameter;
    *process = &it->second;
    ++k.process_references_[*process];
    return AGENTDRV_STATUS_SUCCESS;
  }

  static void DereferenceProcess(void *context, void *process) {
    auto &k = K(context);
    k.Call("dereference process");
    if (--k.process_references_[process] < 0) k.faults.push_back("process dereferenced too often");
    k.Done("dereference process");
  }

  static agentdrv_status AcquireExit(void *context, void *process) {
    auto &k = K(context);
    k.Call("acquire exit");
    // The calls have a fixed nesting: reference the process, acquire its exit synchronisation,
    // then attach. Each step checks that the one before it is still in force.
    if (k.process_references_[process] <= 0) k.faults.push_back("exit synchronisation without a reference");
    agentdrv_status status = static_cast<FakeProcess *>(process)->exit_synchronization_status;
    // A refused acquisition is not counted, so releasing it anyway drives the count below zero and
    // is reported.
    if (AGENTDRV_SUCCEEDED(status)) ++k.exit_synchronizations_[process];
    return status;
  }

  static void ReleaseExit(void *context, void *process) {
    auto &k = K(context);
    k.Call("release exit");
    if (--k.exit_synchronizations_[process] < 0) k.faults.push_back("exit synchronisation released twice");
    k.Done("release exit");
  }

  static void Attach(void *context, void *process, agentdrv_attach_state *state) {
    auto &k = K(context);
    k.Call("attach");
    if (k.exit_synchronizations_[process] <= 0) k.faults.push_back("attach without exit synchronisation");
    std::memset(state, 0, sizeof *state);
    // The state carries the depth of its attachment: 1 for the first, 2 for one nested in it.
    // Detach compares it with the current depth, so leaving the outer one first, with 1 against 2,
    // is a fault.
    state->opaque[0] = k.attached_.size() + 1;
    k.attached_.push_back(process);
  }

  static void Detach(void *context, agentdrv_attach_state *state) {
    auto &k = K(context);
    k.Call("detach");
    if (k.attached_.empty() || state->opaque[0] != k.attached_.size()) {
      k.faults.push_back("detach does not match the last attach");
      return;
    }
    k.attached_.pop_back();
    k.Done("detach");
  }

  static agentdrv_status ReferenceFile(void *context, uint64_t handle, bool kernel_mode, uint32_t tag,
                                       void **file_object) {
    auto &k = K(context);
    k.Call("reference file");
    // Recorded before any check, so tests also see the attempts that fail.
    k.references.emplace_back(handle, kernel_mode);
    FakeProcess *owner = nullptr;
    if (kernel_mode) {
      // In kernel mode the handle needs all the marker bits and is looked up in the system
      // process, whichever process is attached.
      if ((handle & kKernelHandleBits) != kKernelHandleBits) return kInvalidHandle;
      owner = &k.processes[k.system_process_id];
    } else {
      if (handle & 0x8000000000000000ull) k.faults.push_back("kernel handle referenced in user mode");
      // A user-mode handle has a meaning only inside a process, here the one attached last; with
      // none attached it cannot be resolved.
      if (k.attached_.empty()) return kInvalidHandle;
      owner = static_cast<FakeProcess *>(k.attached_.back());
    }
    auto it = owner->handles.find(handle);
    if (it == owner->handles.end()) return kInvalidHandle;
    if (!it->second.is_file) return kObjectTypeMismatch;
    *file_object = &it->second;
    auto &reference = k.file_references_[*file_object];
    // The tag is compared only while references are held; once the count is back at 0, the next
    // reference may bring another tag.
    if (reference.second > 0 && reference.first != tag) k.faults.push_back("file referenced with two tags");
    reference.first = tag;
    ++reference.second;
    return AGENTDRV_STATUS_SUCCESS;
  }

  static void DereferenceFile(void *context, void *file_object, uint32_t tag) {
    auto &k = K(context);
    k.Call("dereference file");
    auto &reference = k.file_references_[file_object];
    if (reference.first != tag) k.faults.push_back("file dereferenced with another tag");
    if (--reference.second < 0) k.faults.push_back("file dereferenced too often");
    k.Done("dereference file");
  }

  static FakeObject &Object(void *file_object) { return *static_cast<FakeObject *>(file_object); }

  // This and the two device-type queries do not go through Call, so they leave no trace in calls
  // and cannot be made to raise.
  static void Describe(void *, void *file_object, agentdrv_file_object_facts *facts) {
    *facts = Object(file_object).facts;
  }
  static uint32_t AttachedType(void *, void *file_object) { return Object(file_object).attached_device_type; }
  static uint32_t RelatedType(void *, void *file_object) { return Object(file_object).related_device_type; }

  // The file object the driver queries must be one it holds a reference on. The file system
  // may be answered by a user-mode process, maybe the very one examined: a query sent while
  // attached to a process or holding its exit synchronisation may never be answered.
  static FakeObject *Queried(FakeKernel &k, void *file_object) {
    ++k.file_system_queries;
    bool synchronized = std::any_of(k.exit_synchronizations_.begin(), k.exit_synchronizations_.end(),
                                    [](const auto &held) { return held.second > 0; });
    // The fault is noted but the query is still answered, so the request runs to its end and the
    // violation shows up in Leaks.
    if (!k.attached_.empty() || synchronized) {
      ++k.queries_inside_a_process;
      k.faults.push_back("file-system query while attached to a process or holding its exit synchronisation");
    }
    auto it = k.file_references_.find(file_object);
    if (it == k.file_references_.end() || it->second.second <= 0) {
      k.faults.push_back("query of a file object that is not referenced");
      return nullptr;
    }
    return &Object(file_object);
  }

  static agentdrv_status QueryFile(void *context, void *file_object, uint32_t info_class, void *buffer,
                                   uint32_t length) {
    auto &k = K(context);
    char name[32];
    // The class number is part of the name, so a test can raise in one kind of query alone: class
    // 6 gives "query file 6".
    std::snprintf(name, sizeof name, "query file %u", info_class);
    k.Call(name);
    FakeObject *object = Queried(k, file_object);
    if (object == nullptr) return kInvalidHandle;
    // Failures go from broad to narrow: query_failure stops every query on the object, volume
    // queries included, while id_query_failure stops only the file-id class. An object without a
    // 64-bit serial answers as a file system that does not know that class.
    if (object->query_failure) return *object->query_failure;
    auto *out = static_cast<uint8_t *>(buffer);
    if (info_class == AGENTDRV_FILE_ID_INFORMATION) {
      if (object->id_query_failure) return *object->id_query_failure;
      if (!object->volume_serial64) return kInvalidInfoClass;
      // 8 bytes of volume serial number followed by the 16-byte file id.
      if (length < 24) return AGENTDRV_STATUS_INFO_LENGTH_MISMATCH;
      PutLe(out, *object->volume_serial64, 8);
      std::memcpy(out + 8, object->file_id.data(), 16);
      return AGENTDRV_STATUS_SUCCESS;
    }
    if (info_class == AGENTDRV_FILE_INTERNAL_INFORMATION) {
      if (!AGENTDRV_SUCCEEDED(object->internal_status)) return object->internal_status;
      if (length < 8) return AGENTDRV_STATUS_INFO_LENGTH_MISMATCH;
      PutLe(out, object->index_number, 8);
      return AGENTDRV_STATUS_SUCCESS;
    }
    return kInvalidInfoClass;
  }

  // FILE_FS_VOLUME_INFORMATION: creation time, serial, label length, supports objects, label.
  // As file systems answer: the fixed part whenever it fits, then as much of the label as
  // fits, and buffer overflow when not all of it did.
  static agentdrv_status QueryVolume(void *context, void *file_object, uint32_t info_class, void *buffer,
                                     uint32_t length) {
    auto &k = K(context);
    char name[32];
    std::snprintf(name, sizeof name, "query volume %u", info_class);
    k.Call(name);
    k.volume_query_lengths.push_back(length);
    FakeObject *object = Queried(k, file_object);
    if (object == nullptr) return kInvalidHandle;
    if (object->query_failure) return *object->query_failure;
    if (info_class != AGENTDRV_FILE_FS_VOLUME_INFORMATION) return kInvalidInfoClass;
    if (length < 24) return AGENTDRV_STATUS_INFO_LENGTH_MISMATCH;
    auto *out = static_cast<uint8_t *>(buffer);
    PutLe(out, 0x01D0000000000000ull, 8);
    PutLe(out + 8, object->volume_serial32, 4);
    // The full label length in bytes, even when the label below is cut short.
    PutLe(out + 12, object->volume_label_chars * 2u, 4);
    out[16] = 1;
    // The label starts at byte 18 with 2 bytes per character. A length of 24 leaves room for 3, so
    // a label of 5 characters is written as A, B, C with a stated length of 10 and the overflow
    // status. The check for 24 above keeps the subtraction from wrapping.
    uint32_t fits = (length - 18) / 2;
    for (uint32_t i = 0; i < std::min(fits, object->volume_label_chars); ++i) PutLe(out + 18 + 2 * i, 'A' + i, 2);
    return object->volume_label_chars > fits ? AGENTDRV_STATUS_BUFFER_OVERFLOW : AGENTDRV_STATUS_SUCCESS;
  }

  static void DescribeCaller(void *context, agentdrv_caller_token_facts *facts) { *facts = K(context).caller; }

  // An exception is a jump back to the innermost guard: the frames between are dropped
  // without unwinding, as the kernel's exception dispatch drops frames built without
  // handlers of their own.
  static int CallGuarded(void *context, void (*body)(void *), void *argument, uint32_t *exception_code) {
    auto &k = K(context);
    // The jump buffer lives in this frame, so its pointer must leave guards_ on both ways out; a
    // later jump through it would land in a frame that no longer exists.
    std::jmp_buf guard;
    k.guards_.push_back(&guard);
    // The first pass returns 0 and runs the body; a longjmp from Raise comes back here with 1.
    if (setjmp(guard) != 0) {
      k.guards_.pop_back();
      *exception_code = k.raised_code;
      return 1;
    }
    body(argument);
    k.guards_.pop_back();
    return 0;
  }

  // FsRtlNormalizeNtstatus keeps the error statuses a file system may return.
  static agentdrv_status Normalize(void *, uint32_t code, agentdrv_status default_status) {
    // The top two bits hold the severity, and 3 means error: 0xC0000022 is kept, while 0x80000003
    // has severity 2 and becomes the default. 0xC0000005 becomes the default despite its severity.
    return (code >> 30) == 3 && code != 0xC0000005u ? AGENTDRV_STATUS(code) : default_status;
  }

  static void DebugPrint(void *context, const char *format, ...) {
    char line[512];
    va_list arguments;
    va_start(arguments, format);
    // Longer lines are cut to 511 characters and still terminated.
    std::vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    K(context).debug_lines.push_back(line);
  }
};

FakeKernel::FakeKernel() {
  // Clears the whole table first, so an operation not assigned below is a null pointer rather than
  // a stray address.
  ops = agentdrv_kernel_ops{};
  // The table points back at this very object, so a copied FakeKernel would still send its calls
  // to the original.
  ops.context = this;
  ops.allocate_pool = FakeKernelCalls::Allocate;
  ops.free_pool = FakeKernelCalls::Free;
  ops.query_system_information = FakeKernelCalls::QuerySystemInformation;
  ops.system_process_id = FakeKernelCalls::SystemProcessId;
  ops.lookup_process = FakeKernelCalls::LookupProcess;
  ops.dereference_process = FakeKernelCalls::DereferenceProcess;
  ops.acquire_exit_synchronization = FakeKernelCalls::AcquireExit;
  ops.release_exit_synchronization = FakeKernelCalls::ReleaseExit;
  ops.attach_to_process = FakeKernelCalls::Attach;
  ops.detach_from_process = FakeKernelCalls::Detach;
  ops.reference_file_object = FakeKernelCalls::ReferenceFile;
  ops.dereference_file_object = FakeKernelCalls::DereferenceFile;
  ops.describe_file_object = FakeKernelCalls::Describe;
  ops.attached_device_type = FakeKernelCalls::AttachedType;
  ops.related_device_type = FakeKernelCalls::RelatedType;
  ops.query_file_information = FakeKernelCalls::QueryFile;
  ops.query_volume_information = FakeKernelCalls::QueryVolume;
  ops.describe_caller_token = FakeKernelCalls::DescribeCaller;
  ops.call_guarded = FakeKernelCalls::CallGuarded;
  ops.normalize_status = FakeKernelCalls::Normalize;
  ops.debug_print = FakeKernelCalls::DebugPrint;
}

// Runs at the start of an operation, before it has any effect, so an exception raised here leaves
// the resource as it was.
void FakeKernel::Call(const char *name) {
  calls.push_back(name);
  // raise_at counts down only on calls with the chosen name: with 2, the first passes and the
  // second raises. The name is cleared before the jump, so cleanup can use the same operation
  // without raising again.
  if (!raise_in.empty() && raise_in == name && --raise_at == 0) {
    raise_in.clear();
    Raise(name);
  }
}

// Counterpart of Call for the releasing operations: the resource is already given back when the
// exception comes. Cleanup that releases it again is then caught by the counts.
void FakeKernel::Done(const char *name) {
  if (!raise_after.empty() && raise_after == name) {
    raise_after.clear();
    Raise(name);
  }
}

void FakeKernel::Raise(const char *name) {
  // With no guard there is nowhere to jump, so a fault is noted and the operation carries on as if
  // nothing had been raised.
  if (guards_.empty()) {
    faults.push_back(std::string("exception outside a guard in ") + name);
    return;
  }
  std::longjmp(*guards_.back(), 1);
}

// Blocks the request did not free are given back here, so Leaks has to be asked before the object
// goes away.
FakeKernel::~FakeKernel() {
  for (auto &[block, tag] : blocks_) std::free(block);
}

// The table lists the handle as given, while a system-process handle is stored under its kernel
// form, so the code under test must add the marker bits itself. system_process_id has to be final
// before handles are added. Adding the same handle twice gives two table rows but one object, the
// later one.
FakeObject &FakeKernel::AddHandle(uint64_t process_id, uint64_t handle, FakeObject object) {
  uint64_t key = process_id == system_process_id ? (handle | kKernelHandleBits) : handle;
  table.push_back({process_id, handle});
  return processes[process_id].handles[key] = object;
}

// Empty when no rule was broken and everything taken was given back. Counts are compared with 0
// rather than tested for being positive, so releasing too often is listed as well as releasing too
// little.
std::string FakeKernel::Leaks() const {
  std::ostringstream out;
  for (auto &fault : faults) out << fault << "; ";
  if (!blocks_.empty()) out << blocks_.size() << " pool block(s) not freed; ";
  for (auto &[process, count] : process_references_)
    if (count != 0) out << "process reference count " << count << "; ";
  for (auto &[file, reference] : file_references_)
    if (reference.second != 0) out << "file reference count " << reference.second << "; ";
  if (!attached_.empty()) out << "still attached; ";
  for (auto &[process, count] : exit_synchronizations_)
    if (count != 0) out << "exit synchronisation held; ";
  return out.str();
}

}  // namespace agentdrv_test
