#include "ak135.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>

#include <fmt/format.h>

namespace travel_tables {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// ---------------------------------------------------------------------------
// Shells
// ---------------------------------------------------------------------------

struct Shell {
  double eta_top;  // r / v at the top (s/rad)
  double eta_bot;  // r / v at the bottom
  double inv_1mb;  // 1 / (1 - b) of v = a r^b
};

struct ShellModel {
  std::vector<double> boundary_depth_km;  // shells + 1 entries, from 0 down
  std::vector<Shell> shells;
};

// Velocity at `depth` inside the model interval [nodes[i], nodes[i+1]].
double interpolate(const ModelNode& a, const ModelNode& b, bool is_s, double depth) {
  const double va = is_s ? a.vs_km_s : a.vp_km_s;
  const double vb = is_s ? b.vs_km_s : b.vp_km_s;
  const double f = (depth - a.depth_km) / (b.depth_km - a.depth_km);
  return va + (vb - va) * f;
}

ShellModel build_shells(const std::vector<ModelNode>& model, bool is_s, const std::vector<double>& source_depths,
                        double max_shell_km) {
  const double bottom = model.back().depth_km;
  std::vector<double> cuts;
  for (const auto& n : model) cuts.push_back(n.depth_km);
  for (double d : source_depths) {
    if (d >= 0 && d < bottom) cuts.push_back(d);
  }
  for (double d = 0; d < bottom; d += max_shell_km) cuts.push_back(d);
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end(), [](double x, double y) { return std::fabs(x - y) < 1e-9; }),
             cuts.end());

  ShellModel m;
  m.boundary_depth_km.push_back(cuts.front());
  std::size_t node = 0;  // model interval holding the current shell
  for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
    const double top = cuts[i];
    const double bot = cuts[i + 1];
    const double mid = 0.5 * (top + bot);
    while (node + 1 < model.size() && !(model[node].depth_km <= mid && mid <= model[node + 1].depth_km &&
                                        model[node].depth_km < model[node + 1].depth_km)) {
      ++node;
    }
    const double v_top = interpolate(model[node], model[node + 1], is_s, top);
    const double v_bot = interpolate(model[node], model[node + 1], is_s, bot);
    const double r_top = kEarthRadiusKm - top;
    const double r_bot = kEarthRadiusKm - bot;
    const double b = std::log(v_top / v_bot) / std::log(r_top / r_bot);
    m.shells.push_back(Shell{r_top / v_top, r_bot / v_bot, 1.0 / (1.0 - b)});
    m.boundary_depth_km.push_back(bot);
  }
  return m;
}

// ---------------------------------------------------------------------------
// One ray parameter
// ---------------------------------------------------------------------------

// Angle and time terms of the closed forms: X = atan(sqrt(eta^2 - p^2) / p),
// T = sqrt(eta^2 - p^2); both vanish where the ray turns (eta = p).
struct Terms {
  double x;
  double t;
};
Terms terms(double eta, double p) {
  const double q = std::sqrt(std::max((eta - p) * (eta + p), 0.0));
  return {std::atan2(q, p), q};
}

struct Pass {
  std::vector<double> x;  // distance (rad) from each source boundary up to the surface
  std::vector<double> t;
  std::optional<std::size_t> turn_shell;  // shell where the ray turns; none: it reaches the core
  double turn_x = 0, turn_t = 0;          // from the turning point up to the surface
};

void trace_pass(const ShellModel& m, double p, const std::vector<std::size_t>& source_boundaries, Pass& out) {
  out.turn_shell.reset();
  double x = 0, t = 0;
  std::size_t next_source = 0;
  std::size_t i = 0;
  for (; i < m.shells.size(); ++i) {
    while (next_source < source_boundaries.size() && source_boundaries[next_source] == i) {
      out.x[next_source] = x;
      out.t[next_source] = t;
      ++next_source;
    }
    const Shell& s = m.shells[i];
    if (p >= s.eta_top) {  // reflected at the top of this shell (a velocity step)
      out.turn_shell = i;
      break;
    }
    const Terms top = terms(s.eta_top, p);
    const Terms bot = p >= s.eta_bot ? Terms{0, 0} : terms(s.eta_bot, p);
    x += (top.x - bot.x) * s.inv_1mb;
    t += (top.t - bot.t) * s.inv_1mb;
    // A ray with p exactly r/v at the bottom turns on the boundary below; the
    // next shell's top test catches it there, after that boundary's sources
    // are recorded (the horizontal ray of a source on it).
    if (p > s.eta_bot) {
      out.turn_shell = i;
      break;
    }
  }
  // Sources below the turning point cannot send this ray.
  for (; next_source < source_boundaries.size(); ++next_source) {
    out.x[next_source] = kInf;
    out.t[next_source] = kInf;
  }
  out.turn_x = x;
  out.turn_t = t;
}

// ---------------------------------------------------------------------------
// Joining rays into branches and picking first arrivals
// ---------------------------------------------------------------------------

struct Sample {
  double p = 0, x = 0, t = 0;
  bool valid = false;
};

class Envelope {
 public:
  explicit Envelope(const std::vector<double>& targets_rad) : targets_(targets_rad), best_(targets_rad.size(), kInf) {}

  // One branch step from `a` to `b`: dT/dX = p along it, taken as the mean p.
  void segment(const Sample& a, const Sample& b) {
    reach_ = std::max({reach_, a.x, b.x});
    const double lo = std::min(a.x, b.x);
    const double hi = std::max(a.x, b.x);
    const double pm = 0.5 * (a.p + b.p);
    auto it = std::lower_bound(targets_.begin(), targets_.end(), lo);
    for (; it != targets_.end() && *it <= hi; ++it) {
      const auto j = static_cast<std::size_t>(it - targets_.begin());
      best_[j] = std::min(best_[j], a.t + pm * (*it - a.x));
    }
  }
  const std::vector<double>& best() const { return best_; }
  double reach() const { return reach_; }

 private:
  const std::vector<double>& targets_;
  std::vector<double> best_;
  double reach_ = 0;
};

struct PhaseResult {
  std::vector<std::vector<double>> times;  // [depth][distance]
  std::vector<double> reach_rad;
};

PhaseResult trace_phase(const std::vector<ModelNode>& model, bool is_s, const std::vector<double>& depths_km,
                        const std::vector<double>& distances_km, const TraceOptions& options) {
  const ShellModel m = build_shells(model, is_s, depths_km, options.max_shell_km);

  // Each source's boundary index and the r/v just above it (the up-going limit).
  std::vector<std::size_t> boundary(depths_km.size());
  std::vector<double> eta_source(depths_km.size());
  for (std::size_t k = 0; k < depths_km.size(); ++k) {
    const auto it = std::lower_bound(m.boundary_depth_km.begin(), m.boundary_depth_km.end(), depths_km[k] - 1e-9);
    boundary[k] = static_cast<std::size_t>(it - m.boundary_depth_km.begin());
    eta_source[k] = boundary[k] == 0 ? m.shells[0].eta_top : m.shells[boundary[k] - 1].eta_bot;
  }
  // trace_pass records sources in boundary order.
  std::vector<std::size_t> order(depths_km.size());
  for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return boundary[a] < boundary[b]; });
  std::vector<std::size_t> sorted_boundaries;
  for (auto k : order) sorted_boundaries.push_back(boundary[k]);

  // Ray parameters: even spacing plus geometric refinement where X(p) has a
  // square-root singularity: horizontal rays at each source, rays grazing each
  // velocity step and the core-mantle boundary.
  const double eta_max = m.shells.front().eta_top;
  std::vector<double> ps;
  for (int k = 0; k <= options.uniform_rays; ++k) ps.push_back(eta_max * k / options.uniform_rays);
  auto refine = [&](double eta) {
    ps.push_back(eta);
    for (double e = 1e-10; e < 2e-2; e *= 1.6) {
      ps.push_back(eta * (1 - e));
      ps.push_back(eta * (1 + e));
    }
  };
  for (double eta : eta_source) refine(eta);
  for (std::size_t i = 0; i + 1 < m.shells.size(); ++i) {
    if (std::fabs(m.shells[i].eta_bot - m.shells[i + 1].eta_top) > 1e-9) {
      refine(m.shells[i].eta_bot);
      refine(m.shells[i + 1].eta_top);
    }
  }
  refine(m.shells.back().eta_bot);
  std::erase_if(ps, [&](double p) { return p < 0 || p > eta_max; });
  std::sort(ps.begin(), ps.end());
  ps.erase(std::unique(ps.begin(), ps.end()), ps.end());

  std::vector<double> targets;
  for (double d : distances_km) targets.push_back(d / kEarthRadiusKm);

  const std::size_t n = depths_km.size();
  std::vector<Envelope> envelopes;
  envelopes.reserve(n);
  for (std::size_t k = 0; k < n; ++k) envelopes.emplace_back(targets);
  std::vector<Sample> prev_up(n), prev_down(n);

  Pass pass;
  pass.x.resize(n);
  pass.t.resize(n);
  for (double p : ps) {
    trace_pass(m, p, sorted_boundaries, pass);
    for (std::size_t slot = 0; slot < n; ++slot) {
      const std::size_t k = order[slot];
      if (p > eta_source[k] || !std::isfinite(pass.x[slot])) continue;
      if (boundary[k] > 0) {  // a buried source also sends rays straight up
        const Sample up{p, pass.x[slot], pass.t[slot], true};
        if (prev_up[k].valid) envelopes[k].segment(prev_up[k], up);
        prev_up[k] = up;
      }
      if (pass.turn_shell && *pass.turn_shell >= boundary[k]) {
        const Sample down{p, 2 * pass.turn_x - pass.x[slot], 2 * pass.turn_t - pass.t[slot], true};
        if (prev_down[k].valid) envelopes[k].segment(prev_down[k], down);
        prev_down[k] = down;
      } else {
        prev_down[k].valid = false;  // this ray reaches the core: the branch ends here
      }
    }
  }
  // The horizontal ray joins the up-going and down-going branches.
  PhaseResult out;
  for (std::size_t k = 0; k < n; ++k) {
    if (prev_up[k].valid && prev_down[k].valid) envelopes[k].segment(prev_up[k], prev_down[k]);
    out.times.push_back(envelopes[k].best());
    out.reach_rad.push_back(envelopes[k].reach());
  }
  return out;
}

bool read_number(std::string_view word, double& out) {
  const auto res = std::from_chars(word.data(), word.data() + word.size(), out, std::chars_format::fixed);
  return !word.empty() && word.front() != '-' && res.ec == std::errc{} && res.ptr == word.data() + word.size() &&
         std::isfinite(out);
}

}  // namespace

tesk_util::Result<std::vector<ModelNode>> parse_velocity_model(std::string_view text) {
  std::vector<ModelNode> nodes;
  std::size_t line_no = 0;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    ++line_no;
    double v[3];
    int count = 0;
    bool ok = true;
    while (!line.empty()) {
      const std::size_t start = line.find_first_not_of(" \t\r");
      if (start == std::string_view::npos) break;
      line.remove_prefix(start);
      const std::size_t end = std::min(line.find_first_of(" \t\r"), line.size());
      if (count == 3 || !read_number(line.substr(0, end), v[count])) ok = false;
      ++count;
      line.remove_prefix(end);
    }
    if (count == 0) continue;
    if (!ok || count != 3 || v[1] <= 0 || v[2] <= 0 || (!nodes.empty() && v[0] < nodes.back().depth_km)) {
      return tesk_util::fail(fmt::format("line {}: expected \"<depth_km> <vp> <vs>\" with depths not decreasing",
                                         line_no));
    }
    nodes.push_back({v[0], v[1], v[2]});
  }
  if (nodes.size() < 2 || nodes.front().depth_km != 0) {
    return tesk_util::fail("the model must start at depth 0 and have at least two nodes");
  }
  return nodes;
}

tesk_util::Result<tesk_travel::TravelTable> trace_first_arrivals(const std::vector<ModelNode>& model,
                                                                const std::vector<double>& depths_km,
                                                                const std::vector<double>& distances_km,
                                                                const TraceOptions& options) {
  for (double d : depths_km) {
    if (!(d >= 0 && d < model.back().depth_km)) return tesk_util::fail(fmt::format("depth {} is outside the model", d));
  }
  if (!std::is_sorted(distances_km.begin(), distances_km.end())) return tesk_util::fail("distances must ascend");

  tesk_travel::TravelTable table;
  table.name = kAk135Credit;
  table.depths_km = depths_km;
  table.distances_km = distances_km;
  for (bool is_s : {false, true}) {
    auto phase = trace_phase(model, is_s, depths_km, distances_km, options);
    for (std::size_t k = 0; k < depths_km.size(); ++k) {
      for (std::size_t j = 0; j < distances_km.size(); ++j) {
        if (!std::isfinite(phase.times[k][j])) {
          return tesk_util::fail(fmt::format("no {} arrival from depth {} km at {} km", is_s ? "S" : "P", depths_km[k],
                                             distances_km[j]));
        }
      }
    }
    (is_s ? table.s_times_s : table.p_times_s) = std::move(phase.times);
  }
  return table;
}

std::vector<double> mantle_reach_km(const std::vector<ModelNode>& model, bool is_s,
                                    const std::vector<double>& depths_km, const TraceOptions& options) {
  auto phase = trace_phase(model, is_s, depths_km, {}, options);
  for (double& r : phase.reach_rad) r *= kEarthRadiusKm;
  return phase.reach_rad;
}

}  // namespace travel_tables
