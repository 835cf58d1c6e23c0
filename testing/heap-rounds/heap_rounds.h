// What loading, using and freeing a DLL again and again leaves on the C runtime's heap: a
// caller that loads a library for each job and frees it after (or a Java class loader that is
// collected) must not lose memory with every round.
#pragma once

#include <windows.h>

#include <malloc.h>

#include <cstdint>
#include <cstdio>
#include <functional>

namespace heaprounds {

// Bytes in use on msvcrt's heap, from which the system's DLLs and the test program allocate
// alike (Wine's own DLLs allocate elsewhere).
inline std::uint64_t HeapInUse() {
  _HEAPINFO entry{};
  std::uint64_t used = 0;
  while (_heapwalk(&entry) == _HEAPOK) {
    if (entry._useflag == _USEDENTRY) used += entry._size;
  }
  return used;
}

struct Rounds {
  bool completed = false;  // every round loaded the DLL and `use` succeeded
  int rounds = 0;
  int warmUp = 0;
  std::uint64_t afterWarmUp = 0;
  std::uint64_t afterLast = 0;
  // Growth per round after the warm-up, in bytes; negative when the heap shrank.
  double PerRound() const {
    return (static_cast<double>(afterLast) - static_cast<double>(afterWarmUp)) / (rounds - warmUp);
  }
};

// `rounds` times: loads `dll`, calls `use` on it (false: a failure, the rounds stop) and frees
// it. The heap in use after round `warmUp` (the process's own first-time allocations are over
// by then) and after the last, also written on standard output.
inline Rounds LoadAndFree(const wchar_t* dll, int rounds, int warmUp, const std::function<bool(HMODULE)>& use) {
  Rounds result;
  result.rounds = rounds;
  result.warmUp = warmUp;
  for (int round = 1; round <= rounds; ++round) {
    HMODULE module = LoadLibraryW(dll);
    if (module == nullptr) return result;
    const bool used = use(module);
    if (!FreeLibrary(module) || !used) return result;
    if (round == warmUp) result.afterWarmUp = HeapInUse();
  }
  result.afterLast = HeapInUse();
  result.completed = true;
  std::printf("heap in use after round %d: %llu bytes, after round %d: %llu bytes (%+.1f a round)\n", warmUp,
              static_cast<unsigned long long>(result.afterWarmUp), rounds,
              static_cast<unsigned long long>(result.afterLast), result.PerRound());
  return result;
}

}  // namespace heaprounds
