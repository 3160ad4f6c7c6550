#include "map_log.hpp"

#include <map>
#include <mutex>
#include <string>

namespace tesk_map::log {
namespace {

struct Clone {
  std::weak_ptr<spdlog::logger> from;  // the default logger it copies
  std::shared_ptr<spdlog::logger> logger;
};

// The map's loader threads may log too, hence the lock.
std::mutex g_mutex;
std::map<std::string, Clone, std::less<>> g_clones;

}  // namespace

std::shared_ptr<spdlog::logger> target(std::string_view name) {
  std::string key(name);
  if (auto registered = spdlog::get(key)) return registered;
  auto def = spdlog::default_logger();
  std::lock_guard lock(g_mutex);
  Clone& c = g_clones[key];
  // A test or the shell may replace the default logger: follow it.
  if (c.from.lock() != def || !c.logger) {
    c.from = def;
    c.logger = def->clone(key);
  }
  c.logger->set_level(def->level());
  return c.logger;
}

}  // namespace tesk_map::log
