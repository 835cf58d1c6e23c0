// 32-bit DLLs only. There C++ exceptions unwind by DWARF tables, which the DLL's own copy of
// libgcc registers when the DLL is loaded and deregisters when it is freed. libgcc guards its
// list of tables with a mutex that it initialises through pthread_once, and winpthreads (the
// DLL's own copy, linked in) gives each thread that calls pthread_once a thread record of its
// own: a TLS index, the thread's handle duplicated, an event and about 330 bytes, which it
// frees only when that thread ends. A DLL that is freed before then leaves them behind at
// every load: a process that loads and frees it again and again (a Java class loader per
// job) runs out of TLS indexes after about a thousand rounds, and winpthreads then aborts
// it. libgcc's mutex itself (20 bytes) is never destroyed either.
//
// So, linked with --wrap for the three functions below (agent_dll_unload):
// - pthread_once runs here: a once that needs no thread record and allocates nothing;
// - the mutex that libgcc initialises while it registers the tables is destroyed once they
//   are deregistered, the last use of it.
// 64-bit DLLs unwind by the system's tables (SEH) and register nothing.
#include <windows.h>

#include <pthread.h>

#include <cerrno>

extern "C" {
void __real___register_frame_info(const void* begin, void* object);
void* __real___deregister_frame_info(const void* begin);
int __real_pthread_mutex_init(pthread_mutex_t* mutex, const pthread_mutexattr_t* attributes);
}

namespace {

// pthread_once_t is a LONG in winpthreads, PTHREAD_ONCE_INIT 0; 1 is its own "done".
constexpr LONG kNotRun = 0;
constexpr LONG kDone = 1;
constexpr LONG kRunning = 2;
static_assert(sizeof(pthread_once_t) == sizeof(LONG));

// Set only while libgcc registers the DLL's tables, on the thread that loads the DLL (the
// loader lock keeps every other load and unload of it out meanwhile).
bool g_registering = false;
pthread_mutex_t* g_frames_mutex = nullptr;

}  // namespace

extern "C" {

int __wrap_pthread_once(pthread_once_t* control, void (*init)(void)) {
  if (control == nullptr || init == nullptr) return EINVAL;
  auto* state = reinterpret_cast<volatile LONG*>(control);
  if (InterlockedCompareExchange(state, kDone, kDone) == kDone) return 0;
  if (InterlockedCompareExchange(state, kRunning, kNotRun) == kNotRun) {
    init();
    InterlockedExchange(state, kDone);
    return 0;
  }
  // Another thread runs init: its callers wait until it is done, as pthread_once's do.
  while (InterlockedCompareExchange(state, kDone, kDone) != kDone) Sleep(1);
  return 0;
}

int __wrap_pthread_mutex_init(pthread_mutex_t* mutex, const pthread_mutexattr_t* attributes) {
  if (g_registering) g_frames_mutex = mutex;
  return __real_pthread_mutex_init(mutex, attributes);
}

void __wrap___register_frame_info(const void* begin, void* object) {
  g_registering = true;
  __real___register_frame_info(begin, object);
  g_registering = false;
}

void* __wrap___deregister_frame_info(const void* begin) {
  void* object = __real___deregister_frame_info(begin);
  if (g_frames_mutex != nullptr) {
    pthread_mutex_destroy(g_frames_mutex);
    g_frames_mutex = nullptr;
  }
  return object;
}

}  // extern "C"
