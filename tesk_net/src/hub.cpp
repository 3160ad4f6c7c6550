/*
 * Starts the tasks of every feed source and ties their lifetime to one hub object. The tasks
 * publish into a shared channel whose receiving end the hub keeps beside their handles. Destroying
 * the hub, or assigning another to it, aborts its tasks.
 */
#include "tesk_net/hub.hpp"

#include "log.hpp"
#include "tesk_net/sources/fssn.hpp"
#include "tesk_net/sources/p2pquake.hpp"
#include "tesk_net/sources/pancakes.hpp"
#include "tesk_net/sources/stations.hpp"
#include "tesk_net/sources/tesk.hpp"
#include "tesk_net/sources/typhoon.hpp"
#include "tesk_net/sources/wolfx.hpp"

namespace tesk_net {

NetHub::NetHub(std::vector<TaskHandle> tasks, bus::EventReceiver receiver)
    : tasks_(std::move(tasks)), receiver_(std::move(receiver)) {}

NetHub& NetHub::operator=(NetHub&& other) noexcept {
  if (this != &other) {
    // The old tasks are aborted before their handles are replaced, while the hub can still reach
    // them.
    shutdown();
    tasks_ = std::move(other.tasks_);
    // Closes the old receiver, which throws away its unread events and makes later sends on that
    // channel fail.
    receiver_ = std::move(other.receiver_);
  }
  return *this;
}

NetHub::~NetHub() { shutdown(); }

void NetHub::shutdown() {
  for (auto& task : tasks_) task.abort();
  // With the handles gone, a second call finds nothing to abort, so an explicit shutdown followed
  // by the destructor is fine. The receiver is left open, and events already queued can still be
  // read.
  tasks_.clear();
}

NetHub spawn_hub_with_assets(Runtime& runtime, const tesk_config::SourcesConfig& sources,
                             std::optional<std::filesystem::path> stations_dir) {
  // The channel exists before the first task starts, so an event sent while later sources are
  // still being spawned waits in the queue.
  auto [sender, receiver] = bus::channel();
  const auto flag = [](bool on) { return std::string(on ? "true" : "false"); };
  detail::log_line(spdlog::level::info, "tesk_net", "tesk-net: spawning source tasks",
                   {{"tesk", flag(sources.tesk.enabled)},
                    {"wolfx", flag(sources.wolfx.enabled)},
                    {"p2p", flag(sources.p2pquake.enabled)},
                    {"fssn", flag(sources.fssn.enabled)},
                    {"pancakes", flag(sources.pancakes.enabled)},
                    {"typhoon", flag(sources.typhoon.enabled)},
                    {"jma_st", flag(sources.stations.jma_enabled)},
                    {"snet", flag(sources.stations.snet_enabled)},
                    {"kma", flag(sources.stations.kma_enabled)}});
  std::vector<TaskHandle> tasks;
  // Gathers the handles of each spawner into one list, moving them because the hub becomes their
  // owner.
  const auto append = [&tasks](std::vector<TaskHandle> started) {
    for (auto& t : started) tasks.push_back(std::move(t));
  };
  // Spawners in their fixed order; each tests its own switches. The last one
  // takes the sender itself, so that with no task left the channel closes.
  append(sources::tesk::spawn(runtime, sender, sources.tesk));
  append(sources::wolfx::spawn(runtime, sender, sources.wolfx));
  append(sources::p2pquake::spawn(runtime, sender, sources.p2pquake));
  append(sources::fssn::spawn(runtime, sender, sources.fssn));
  append(sources::pancakes::spawn(runtime, sender, sources.pancakes));
  append(sources::stations::spawn(runtime, sender, sources.stations, std::move(stations_dir)));
  append(sources::typhoon::spawn(runtime, std::move(sender), sources.typhoon));
  return NetHub(std::move(tasks), std::move(receiver));
}

}  // namespace tesk_net
