#include "log.hpp"

#include <map>
#include <mutex>
#include <string>

namespace tesk_audio::log {
namespace {

struct Clone {
  std::weak_ptr<spdlog::logger> from;  // the default logger it copies
  std::shared_ptr<spdlog::logger> logger;
};

// The speech worker logs from its own thread, hence the lock.
std::mutex g_mutex;
std::map<std::string, Clone, std::less<>> g_clones;

}  // namespace

std::shared_ptr<spdlog::logger> target(std::string_view name) {
  std::string key(name);
  if (auto registered = spdlog::get(key)) return registered;
  auto def = spdlog::default_logger();
  std::lock_guard lock(g_mutex);
  Clone& c = g_clones[key];
  if (c.from.lock() != def || !c.logger) {
    c.from = def;
    c.logger = def->clone(key);
  }
  // The level may change on the default logger at run time.
  c.logger->set_level(def->level());
  return c.logger;
}

}  // namespace tesk_audio::log
