#pragma once
// The panic report: what the program writes when it cannot go on, an
// exception that escaped a frame of the user-interface thread or
// std::terminate on any thread. It logs the error event "panic" (fields
// `loc` and `payload`), writes "panic at {loc}: {payload}" to the error
// stream whatever the console switch says, writes the fatal report
// "Quorvel: 程序异常退出：…", lets the file output write what it holds (at
// most a second) and ends the process with SIGABRT, within three seconds
// even if a lock the report needs is never released. The payload is masked
// with redact_secrets everywhere it appears. May run on several threads at
// once; each run writes its own lines.
//
// Feed tasks are not ended through here: the hub logs their exceptions and
// only that task stops.

#include <exception>
#include <source_location>
#include <string>
#include <string_view>

namespace quorvel::logging {

// Implemented by exceptions of ours that know where they were thrown; the
// report names that place instead of "unknown".
class ThrowSite {
 public:
  virtual ~ThrowSite() = default;
  virtual std::source_location throw_site() const noexcept = 0;
};

struct PanicInfo {
  std::string location;  // "file:line:column" or "unknown"
  std::string payload;   // unmasked; the report masks it
};

// The message of a thrown text (const char*, std::string, std::string_view)
// or std::exception; "Box<Any>" for anything else.
PanicInfo describe_panic(std::exception_ptr e);

// Writes the report (event, "panic at" line, fatal report) without ending
// anything. `fd` is the error stream except in tests.
void report_panic(const PanicInfo& info, int fd = 2);

// The frame boundary's answer to an escaped exception: reports it and ends
// the process. Call from a catch block with std::current_exception().
[[noreturn]] void end_on_panic(std::exception_ptr e);

// Installs the report as the std::terminate handler (replacing the
// runtime's own report). init_logging calls it.
void install_panic_hook();

}  // namespace quorvel::logging
