// What service.properties of the program folder says about the Java VM to create.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "properties.h"

namespace agentsvc {

inline constexpr std::string_view kDefaultMainClass = "com.tobrin.agentservice.Start";
inline constexpr int kDefaultHeapMb = 256;   // the invoker's own default
inline constexpr int kUnsetHeapMb = 512;     // when service.properties has no "memory"

// The maximum heap in MB that the "memory" key asks for: 512 when the key is absent;
// its leading decimal number when greater than 64; else 256.
int heapMbFromMemory(const cpputil::Properties& serviceProperties);

// The VM options added after the fixed ones, in order: the DNS cache time, every blank-
// separated token of "jvm.args" and the whole of "extra-params", each unescaped. Empty
// options (two blanks in a row, an empty value) are dropped: the VM would reject them.
std::vector<std::string> extraVmOptions(const cpputil::Properties& serviceProperties);

// "main-class", else the agent's main class.
std::string mainClass(const cpputil::Properties& serviceProperties);

// The class path made of the jar names of the lib folder: sorted byte-wise, each behind
// the folder, separated by ";" with none at the end (a trailing ";" would put the current
// folder on the class path).
std::string classPathOf(std::string_view libFolder, std::vector<std::string> jarNames);

// The whole option list of a JavaInvoker in its fixed order.
std::vector<std::string> vmOptionList(std::string_view classPath, std::string_view libraryPath, int heapMb,
                                      const std::vector<std::string>& extraOptions);

}  // namespace agentsvc
