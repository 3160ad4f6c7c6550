#pragma once
// The network hub: every feed task started from the `sources` section, and the
// receiving end of their one event channel.
//
// Built and dropped on the user-interface thread, which also drains it once
// per frame with `try_recv` and applies each event with
// `apply_event_filtered`. Dropping the hub aborts every task without waiting
// and discards every queued event; the tasks' sockets are dropped on their
// own strands right after.

#include <filesystem>
#include <optional>
#include <variant>
#include <vector>

#include "tesk_config/config.hpp"
#include "tesk_config/sources.hpp"
#include "tesk_core/state.hpp"
#include "tesk_net/bus.hpp"
#include "tesk_net/runtime.hpp"
#include "tesk_net/task.hpp"

namespace tesk_net {

class NetHub {
 public:
  NetHub() = default;
  NetHub(std::vector<TaskHandle> tasks, bus::EventReceiver receiver);
  NetHub(NetHub&& other) noexcept = default;
  NetHub& operator=(NetHub&& other) noexcept;
  NetHub(const NetHub&) = delete;
  NetHub& operator=(const NetHub&) = delete;
  // Runs `shutdown`, then drops the receiver with every queued event.
  ~NetHub();

  // The oldest queued event, `Empty`, or `Closed` once every task is gone and
  // the queue is drained. Never waits for new events.
  std::variant<bus::NetEvent, bus::TryRecvError> try_recv() { return receiver_.try_recv(); }
  // Aborts every task and empties the list; queued events stay.
  void shutdown();

  const std::vector<TaskHandle>& tasks() const { return tasks_; }

 private:
  std::vector<TaskHandle> tasks_;
  bus::EventReceiver receiver_;
};

// Starts every feed task on `runtime`. Never fails; a feed that cannot start
// reports itself on the channel.
NetHub spawn_hub_with_assets(Runtime& runtime, const tesk_config::SourcesConfig& sources,
                             std::optional<std::filesystem::path> stations_dir);

// Applies one event to the store; records pass the record filter when
// `filters` is given. For an early warning, what the merge did and the
// stored event it belongs to; none for every other event. User-interface
// thread only; no log output.
std::optional<tesk_core::EewTaken> apply_event_filtered(tesk_core::AppSnapshot& snapshot, bus::NetEvent event,
                                                        const tesk_config::FiltersConfig* filters);

}  // namespace tesk_net
