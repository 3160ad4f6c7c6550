/*
 * Supplies default addresses and source names, and answers two questions about a source
 * configuration: whether a wolfx message type is wanted, and whether two configurations are equal
 * in the settings that matter to running feeds. The address getters join a host constant with a
 * fixed path through one helper, so changing a host constant reaches every address built from it.
 * Nothing here keeps state: the getters return new strings, and the two checks only read the
 * records they are given.
 */
#include "tesk_config/sources.hpp"

#include "tesk_config/default_hosts.hpp"

#include <string>

namespace tesk_config {
namespace {

// Joins the parts exactly as given, adding only "://" after the scheme. The path must bring its
// own leading slash, or it would run into the host name; an empty path ends the address right
// after the host.
std::string address(std::string_view scheme, std::string_view host, std::string_view path) {
  std::string s;
  // The 3 is the length of "://", so the reserved size is exact and the appends need no further
  // allocation.
  s.reserve(scheme.size() + 3 + host.size() + path.size());
  s.append(scheme).append("://").append(host).append(path);
  return s;
}

}  // namespace

std::string default_tesk_ws() { return address("wss", hosts::kOwnRelay, "/all"); }
std::string default_tesk_station_ws() { return address("wss", hosts::kOwnRelay, "/kmoni"); }
std::string default_snet_tesk_ws() { return address("wss", hosts::kOwnRelay, "/s-net"); }
std::string default_kma_station_ws() { return address("wss", hosts::kOwnRelay, "/kma-station"); }
std::string default_typhoon_url() { return address("https", hosts::kOwnApi, "/get/typhoon.php"); }
std::vector<std::string> default_wolfx_ws() { return {address("wss", hosts::kWolfxWs, "/all_eew")}; }
std::string default_wolfx_eqlist() { return address("https", hosts::kWolfxApi, "/cenc_eqlist.json"); }
std::string default_p2p_http() { return address("https", hosts::kP2pquakeApi, "/v2/history"); }
std::string default_p2p_ws() { return address("wss", hosts::kP2pquakeApi, "/v2/ws"); }
std::string default_fssn_ws() { return address("wss", hosts::kFanStudioWs, "/fssn"); }
// The empty path leaves no trailing slash, so a path appended to this base has to start with one.
std::string default_pancakes_base() { return address("https", hosts::kPancakes, ""); }
std::string default_pancakes_ws() { return address("wss", hosts::kPancakes, ""); }
std::string default_pancakes_client() { return "quorvel"; }
std::string default_jma_station_source() { return "tesk"; }
std::string default_snet_station_source() { return "tesk"; }

// A type text without a switch of its own yields true, so unknown messages pass instead of being
// dropped, and a new switch has no effect until it gets a case here. Only the per-type flags are
// read; `enabled`, `eew_enabled` and `eqlist_enabled` play no part in the answer.
bool WolfxSourceConfig::type_enabled(std::string_view t) const noexcept {
  // Dispatch on length first: every known type text has a distinct length
  // except the 6-byte "sc_eew"/"fj_eew"/"cq_eew" and 7-byte "jma_eew"/"cwa_eew".
  switch (t.size()) {
    case 6:
      if (t == "sc_eew") return sc_eew;
      if (t == "fj_eew") return fj_eew;
      if (t == "cq_eew") return cq_eew;
      return true;
    case 7:
      if (t == "jma_eew") return jma_eew;
      if (t == "cwa_eew") return cwa_eew;
      return true;
    case 8:
      // One known text has 8 bytes, so one comparison settles it: "cenc_eew" returns its flag,
      // another 8-byte text returns true.
      return t == "cenc_eew" ? cenc_eew : true;
    case 10:
      return t == "jma_eqlist" ? jma_eqlist : true;
    case 11:
      return t == "cenc_eqlist" ? cenc_eqlist : true;
    default:
      return true;
  }
}

// Goes section by section and returns false at the first difference. Texts are compared by
// content, and an optional token matches when both sides lack it or both hold the same text.
bool sources_runtime_equal(const SourcesConfig& a, const SourcesConfig& b) noexcept {
  // Written out key by key on purpose: a key added to a record must be added
  // here by decision, and `refresh_expire_at` stays out (a token refresh alone
  // must not restart the feeds).
  const auto& t = a.tesk;
  const auto& u = b.tesk;
  if (!(t.enabled == u.enabled && t.eew_enabled == u.eew_enabled && t.record_enabled == u.record_enabled &&
        t.jma_eew == u.jma_eew && t.cea_eew == u.cea_eew && t.cwa_eew == u.cwa_eew && t.kma_eew == u.kma_eew &&
        t.sa_eew == u.sa_eew && t.early_est_eew == u.early_est_eew && t.station_enabled == u.station_enabled &&
        t.ws_url == u.ws_url && t.station_ws_url == u.station_ws_url && t.refresh_token == u.refresh_token &&
        t.access_token == u.access_token)) {
    return false;
  }
  const auto& s = a.stations;
  const auto& r = b.stations;
  if (!(s.jma_enabled == r.jma_enabled && s.snet_enabled == r.snet_enabled && s.kma_enabled == r.kma_enabled &&
        s.jma_source == r.jma_source && s.jma_tesk_ws == r.jma_tesk_ws && s.snet_source == r.snet_source &&
        s.snet_tesk_ws == r.snet_tesk_ws && s.kma_tesk_ws == r.kma_tesk_ws)) {
    return false;
  }
  const auto& w = a.wolfx;
  const auto& x = b.wolfx;
  // `ws_urls` is compared element by element, so the same addresses in another order count as a
  // change.
  if (!(w.enabled == x.enabled && w.eew_enabled == x.eew_enabled && w.eqlist_enabled == x.eqlist_enabled &&
        w.jma_eew == x.jma_eew && w.sc_eew == x.sc_eew && w.fj_eew == x.fj_eew && w.cq_eew == x.cq_eew &&
        w.cenc_eew == x.cenc_eew && w.cwa_eew == x.cwa_eew && w.cenc_eqlist == x.cenc_eqlist &&
        w.jma_eqlist == x.jma_eqlist && w.ws_urls == x.ws_urls && w.http_eqlist == x.http_eqlist)) {
    return false;
  }
  const auto& p = a.p2pquake;
  const auto& q = b.p2pquake;
  // This `poll_secs` is a floating-point number: a NaN makes the records differ, even when a
  // configuration is compared with itself.
  if (!(p.enabled == q.enabled && p.http_history == q.http_history && p.ws_url == q.ws_url &&
        p.poll_secs == q.poll_secs)) {
    return false;
  }
  if (!(a.fssn.enabled == b.fssn.enabled && a.fssn.ws_url == b.fssn.ws_url)) return false;
  const auto& k = a.pancakes;
  const auto& m = b.pancakes;
  if (!(k.enabled == m.enabled && k.gq == m.gq && k.jma_volcano == m.jma_volcano && k.base_url == m.base_url &&
        k.ws_url == m.ws_url && k.client_id == m.client_id && k.gq_min_magnitude == m.gq_min_magnitude)) {
    return false;
  }
  return a.typhoon.enabled == b.typhoon.enabled && a.typhoon.url == b.typhoon.url &&
         a.typhoon.poll_secs == b.typhoon.poll_secs;
}

}  // namespace tesk_config
