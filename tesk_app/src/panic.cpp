#include "tesk_app/panic.hpp"

#include "tesk_app/log_format.hpp"
#include "tesk_app/log_setup.hpp"
#include "tesk_app/log_writer.hpp"
#include "tesk_app/logging.hpp"
#include "tesk_util/log_sanitize.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace quorvel::logging {

namespace {

constexpr std::string_view kAppTitle = "Quorvel";
constexpr std::chrono::milliseconds kLastFlush{1000};

// The report takes locks (the error stream, the logger's) that the failing
// code may have held when it died without unwinding; whatever happens, the
// process ends this long after the report began.
constexpr std::chrono::seconds kReportDeadline{3};

[[noreturn]] void end_now(const PanicInfo& info) {
  try {
    std::thread([] {
      std::this_thread::sleep_for(kReportDeadline);
      std::abort();
    }).detach();
  } catch (...) {
    // No thread to be had: report without the deadline.
  }
  report_panic(info);
  flush_file_output(kLastFlush);
  std::abort();
}

[[noreturn]] void on_terminate() noexcept {
  // A failure inside the report itself must not loop back into it.
  thread_local bool reporting = false;
  if (reporting) std::abort();
  reporting = true;
  PanicInfo info{"unknown", "terminate called without an active exception"};
  try {
    if (auto e = std::current_exception()) info = describe_panic(e);
  } catch (...) {
  }
  try {
    end_now(info);
  } catch (...) {
    std::abort();
  }
}

}  // namespace

PanicInfo describe_panic(std::exception_ptr e) {
  PanicInfo info{"unknown", "Box<Any>"};
  if (!e) return info;
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    info.payload = ex.what();
    if (const auto* site = dynamic_cast<const ThrowSite*>(&ex)) {
      const auto loc = site->throw_site();
      info.location = fmt::format("{}:{}:{}", loc.file_name(), loc.line(), loc.column());
    }
  } catch (const char* text) {
    info.payload = text != nullptr ? text : "";
  } catch (const std::string& text) {
    info.payload = text;
  } catch (std::string_view text) {
    info.payload = std::string(text);
  } catch (...) {
  }
  return info;
}

void report_panic(const PanicInfo& info, int fd) {
  const std::string payload = tesk_util::log_sanitize::redact_secrets(info.payload);
  try {
    log_event(spdlog::level::err, "quorvel::logging", "panic",
              {display("loc", info.location), display("payload", payload)});
  } catch (...) {
    // The two lines below still tell what happened.
  }
  std::lock_guard lock(error_stream_lock());
  (void)write_fd(fd, fmt::format("panic at {}: {}\n", info.location, payload));
  write_fatal_report(fd, kAppTitle, fmt::format("程序异常退出：\n{}\n\n位置：{}", payload, info.location));
}

void end_on_panic(std::exception_ptr e) { end_now(describe_panic(e)); }

void install_panic_hook() { std::set_terminate(on_terminate); }

}  // namespace quorvel::logging
