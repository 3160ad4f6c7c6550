#pragma once
// Wolfx messages: early warnings of JMA, CWA, three Chinese provincial bureaus
// and CENC, and the JMA and CENC earthquake lists. Synchronous, never fail;
// called on the worker threads of a Wolfx feed's tasks. The one thing they
// remember is what the feed's caller hands them: whether the JMA list came
// before.

#include <atomic>
#include <string_view>
#include <vector>

#include "tesk_config/sources.hpp"
#include "tesk_net/adapter/fields.hpp"
#include "tesk_net/bus.hpp"

namespace tesk_net::adapter {

// What a Wolfx feed has brought since it started, shared by its streams,
// its list poll and their reconnections. A list's stream sends the list as
// it stands as soon as it connects, and the poll's first answer is the list
// as it stands: a list's first message since the start holds what was said
// before a restart, its records a first answer, shown, not said. A later
// message, also the first after a reconnection, is news (the quakes of the
// gap).
class WolfxFeedStart {
 public:
  // True for the first JMA list message only.
  bool first_jma_list() { return !jma_list_seen_.exchange(true); }
  // True for the first CENC list, by the stream or the poll, only.
  bool first_cenc_list() { return !cenc_list_seen_.exchange(true); }

 private:
  std::atomic<bool> jma_list_seen_{false};
  std::atomic<bool> cenc_list_seen_{false};
};

// One text frame of a general Wolfx stream, dispatched by its `type`.
// Without `start` every list message is news.
void ingest_wolfx_frame(const bus::EventSender& sender, std::string_view text,
                        const tesk_config::WolfxSourceConfig& config, WolfxFeedStart* start = nullptr);
// One text frame of the dedicated CWA stream (its switch is tested by the caller).
void ingest_wolfx_cwa_eew(const bus::EventSender& sender, std::string_view text);
// Sends at most one early warning built from `message` under `source`.
void emit_wolfx_eew(const bus::EventSender& sender, const Json& message, std::string_view source);
// The items of a list message in list order (pointers into `list`).
std::vector<const Json*> wolfx_eqlist_items(const Json& list);
// `first_answer`: the list's first message since the feed started.
void ingest_wolfx_jma_eqlist_value(const bus::EventSender& sender, const Json& list, bool first_answer = false);
// `first_answer`: the list's first message since the feed started.
void ingest_wolfx_cenc_eqlist_value(const bus::EventSender& sender, const Json& list, bool first_answer = false);

}  // namespace tesk_net::adapter
