// Whole frames of the main window, headless, over a store driven by the
// input: each step of the input is one event (an early warning, a report, a
// batch of stations, a tsunami, volcano or typhoon notice, a link state, a
// station clock, a countdown, a setting, a pointer move or click, a jump of
// the clock) or a frame. Field values are anything: NaN, infinities, huge
// and empty texts, far-future and negative times, thousands of stations.
// No frame may crash, trip a sanitizer or take unbounded time.
#include <fuzzer/FuzzedDataProvider.h>

#include <imgui.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "tesk_config/config.hpp"
#include "tesk_core/state.hpp"
#include "tesk_map/marker_icons.hpp"
#include "tesk_ui/context.hpp"
#include "tesk_ui/main_shell.hpp"
#include "tesk_util/clock.hpp"

namespace {

// Turns input bytes into changes of the store, settings, pointer and clock, and draws frames of
// the main window over them with no renderer behind. The toolkit context, its font atlas and the
// texture sink last for the whole run, while the store, clock, settings and shell are made anew
// for each input. Each pass of the loop picks one of fourteen steps, of which just the last draws;
// one more frame follows the loop. The sink hands out texture ids and drops the pixels.
class NullSink final : public tesk_map::marker_icons::TextureSink {
 public:
  std::optional<ImTextureID> create(std::string_view, int, int, std::span<const std::uint8_t>) override {
    // Ids start at 101, so they are never zero and never the font atlas's id of 1.
    return reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(++next_));
  }
  void destroy(ImTextureID) override {}

 private:
  std::uintptr_t next_ = 100;
};

// One toolkit context and font atlas for the whole run: building the atlas
// costs far more than a frame.
struct Toolkit {
  Toolkit() {
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    // With a null name ImGui neither loads nor saves window settings, so nothing on disk affects a
    // run.
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    // No platform backend fills these in, so they are set once by hand. ImGui's own time moves
    // 1/60 s per frame, whatever the store's clock does.
    io.DisplaySize = ImVec2(1920, 1080);
    io.DeltaTime = 1.0F / 60.0F;
    // Lets ImGui split a large draw list by vertex offset; with 16-bit indices it would otherwise
    // be limited to 65,536 vertices, which thousands of stations might exceed.
    io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
    ctx.set_fonts(tesk_ui::fonts::FontBook());
    if (!ctx.fonts().build(*io.Fonts)) std::abort();
    unsigned char* px = nullptr;
    int w = 0;
    int h = 0;
    // The pixels are fetched but uploaded nowhere; draw commands just need a non-zero id to name
    // the atlas.
    io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
    io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(1)));
  }
  // As a member it is constructed before the constructor body runs, and so before the ImGui
  // context exists.
  tesk_ui::Context ctx;
  std::shared_ptr<NullSink> sink = std::make_shared<NullSink>();
};

// Built on the first call and then reused, so the atlas is paid for once.
Toolkit& toolkit() {
  static Toolkit t;
  return t;
}

// Mixes extreme values with ordinary ones. The default gives whole numbers from -128 to 127, so
// exact small values turn up too.
double any_double(FuzzedDataProvider& in) {
  switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
      return in.ConsumeFloatingPoint<double>();  // NaN, infinities and extremes included
    case 1:
      return in.ConsumeFloatingPointInRange<double>(-90.0, 90.0);
    case 2:
      return in.ConsumeFloatingPointInRange<double>(-10.0, 200.0);
    default:
      return static_cast<double>(in.ConsumeIntegral<std::int8_t>());
  }
}

// `now + delta`, held at the ends of the range.
std::int64_t shifted(std::int64_t now, std::int64_t delta) {
  std::int64_t out = 0;
  // A plain signed sum could overflow, which is undefined and would stop the harness itself under
  // a sanitizer. Only a positive delta can pass the upper end, so its sign tells which end to
  // return.
  if (__builtin_add_overflow(now, delta, &out)) {
    return delta > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return out;
}

std::int64_t any_time(FuzzedDataProvider& in, std::int64_t now) {
  switch (in.ConsumeIntegralInRange<int>(0, 2)) {
    case 0:
      return in.ConsumeIntegral<std::int64_t>();
    case 1:
      // The draw is negated, so times run from 15 minutes before now to 2 minutes after: 900'000
      // gives now - 900 s, and -120'000 gives now + 120 s.
      return shifted(now, -in.ConsumeIntegralInRange<std::int64_t>(-120'000, 900'000));
    default:
      return 0;
  }
}

std::string any_text(FuzzedDataProvider& in) {
  if (in.ConsumeBool()) return in.ConsumeRandomLengthString(64);
  // Now and then a huge one, the same bytes repeated.
  const std::string unit = in.ConsumeRandomLengthString(8);
  std::string out;
  const std::size_t times = in.ConsumeIntegralInRange<std::size_t>(0, 20'000);
  // At most 8 bytes times 20'000, or 160'000 bytes, from a few bytes of input. An empty unit ends
  // the loop at once. The bytes are arbitrary, so the text need not be valid UTF-8.
  for (std::size_t i = 0; i < times && !unit.empty(); ++i) out += unit;
  return out;
}

const char* const kSources[] = {"wolfx-jma-eew", "cea", "cea-pr:四川", "cwa", "kma", "gq", "usgs", "", "p2pquake",
                                "fssn-cenc"};
const char* const kStationSources[] = {"kmoni", "snet", "kma", "tesk", "x"};
const char* const kGrades[] = {"MajorWarning", "Major", "Warning", "Watch", "Forecast", "Cancel", "", "warning"};

}  // namespace

// ImGui's window and focus state carries over from earlier inputs, so a failure can depend on what
// ran before it.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Toolkit& tk = toolkit();
  FuzzedDataProvider in(data, size);
  tesk_util::ManualClock clock(in.ConsumeIntegral<std::int64_t>());
  auto snap = tesk_core::AppSnapshot::empty(clock);
  auto config = tesk_config::AppConfig::defaults();
  tesk_ui::MainShell shell;
  shell.map.textures = tk.sink;
  shell.map.icons.attempted = true;
  shell.icons.loaded = true;  // rasterising the badges is tested elsewhere
  ImGuiIO& io = ImGui::GetIO();
  // ImGui takes -FLT_MAX as no mouse. The io object outlives the input, so the pointer and button
  // left by the last one are cleared here.
  io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
  io.MouseDown[0] = false;

  int frames = 0;
  // Each pass uses up at least the byte that picks its step, so the loop ends even when no frame
  // is drawn. If the bytes run out within a step, the provider returns low ends of ranges, false
  // and empty texts, and the step still completes.
  while (in.remaining_bytes() > 0 && frames < 24) {
    const std::int64_t now = clock.now_ms();
    switch (in.ConsumeIntegralInRange<int>(0, 13)) {
      case 0: {
        tesk_core::EewReport r;
        r.source = in.PickValueInArray(kSources);
        // Numbers from 0 to 255 make it likely that two reports share an id, which random texts
        // would seldom do.
        r.event_id = in.ConsumeBool() ? any_text(in) : std::to_string(in.ConsumeIntegral<std::uint8_t>());
        r.serial = in.ConsumeIntegral<std::uint32_t>();
        r.place = any_text(in);
        r.magnitude = any_double(in);
        r.depth_km = any_double(in);
        r.lat = any_double(in);
        r.lon = any_double(in);
        r.origin_ms = any_time(in, now);
        r.intensity_text = any_text(in);
        r.intensity_kind = in.ConsumeBool() ? tesk_core::IntensityKind::Jma : tesk_core::IntensityKind::Cn;
        r.is_final = in.ConsumeBool();
        r.is_cancel = in.ConsumeBool();
        r.is_assumption = in.ConsumeBool();
        r.level = in.ConsumeIntegral<std::uint8_t>();
        snap.upsert_eew(std::move(r));
        break;
      }
      case 1: {
        tesk_core::EqRecord r;
        r.source = in.PickValueInArray(kSources);
        r.place = any_text(in);
        r.time_text = any_text(in);
        r.intensity_text = any_text(in);
        r.magnitude = any_double(in);
        r.lat = any_double(in);
        r.lon = any_double(in);
        r.depth_km = any_double(in);
        r.origin_ms = any_time(in, now);
        r.is_automatic = in.ConsumeBool();
        r.level = in.ConsumeIntegral<std::uint8_t>();
        snap.upsert_record(std::move(r));
        break;
      }
      case 2: {
        std::vector<tesk_core::StationSample> batch(in.ConsumeIntegralInRange<std::size_t>(0, 3000));
        const double base = any_double(in);
        // Every station gets the name: a short one, or thousands of copies
        // of a huge text would only measure the allocator.
        const std::string name = in.ConsumeRandomLengthString(300);
        for (std::size_t i = 0; i < batch.size(); ++i) {
          auto& s = batch[i];
          // The code is the index, so a later batch for the same source names the same stations
          // again.
          s.code = std::to_string(i);
          s.name = name;
          // Values climb from base to base + 8.0 and repeat every 17 stations, while levels repeat
          // every 13, so the two do not move together.
          s.value = base + static_cast<double>(i % 17) * 0.5;
          // Lays the stations out 50 to a column, 0.2 degrees apart: i = 120 gives row 20 and
          // column 2, so 34.0 and 130.4. A full batch of 3000 reaches 39.8 and 141.8.
          s.lat = 30.0 + static_cast<double>(i % 50) * 0.2;
          s.lon = 130.0 + static_cast<double>(i / 50) * 0.2;
          s.level = static_cast<std::uint8_t>(i % 13);
          s.intensity_kind = i % 2 == 0 ? tesk_core::IntensityKind::Jma : tesk_core::IntensityKind::Cn;
        }
        snap.merge_stations(in.PickValueInArray(kStationSources), std::move(batch));
        break;
      }
      case 3: {
        tesk_core::TsunamiInfo t;
        t.title = any_text(in);
        t.grade = in.PickValueInArray(kGrades);
        t.area_text = any_text(in);
        // The area's grade is drawn apart from the notice's, so the two may disagree. Braces fix
        // the order of reading: text first, then grade.
        if (in.ConsumeBool()) t.areas.push_back({any_text(in), in.PickValueInArray(kGrades)});
        t.expire_ms = any_time(in, now);
        t.issued_ms = any_time(in, now);
        t.is_cancel = in.ConsumeBool();
        t.priority = in.ConsumeIntegral<std::uint8_t>();
        snap.upsert_tsunami(std::move(t));
        break;
      }
      case 4: {
        tesk_core::VolcanoNotice v;
        v.source = "pancakes";
        v.name = any_text(in);
        v.title = any_text(in);
        v.time_text = any_text(in);
        v.issued_ms = any_time(in, now);
        v.lat = any_double(in);
        v.lon = any_double(in);
        snap.upsert_volcano(std::move(v));
        break;
      }
      case 5: {
        std::vector<tesk_core::TyphoonInfo> list(in.ConsumeIntegralInRange<std::size_t>(0, 6));
        for (auto& t : list) {
          t.id = any_text(in);
          t.name = any_text(in);
          t.grade = any_text(in);
          t.lat = any_double(in);
          t.lon = any_double(in);
          t.wind_speed = any_double(in);
          t.power = in.ConsumeIntegral<std::int32_t>();
          if (in.ConsumeBool()) {
            tesk_core::TyphoonTrackPoint p;
            p.time = any_text(in);
            p.move_direction = any_text(in);
            p.move_speed = any_double(in);
            p.pressure_hpa = any_double(in);
            t.points.push_back(p);
          }
        }
        snap.replace_typhoons(std::move(list));
        break;
      }
      case 6:
        snap.set_health(in.PickValueInArray({"tesk", "wolfx", "p2pquake", "pancakes", "fssn"}),
                        static_cast<tesk_core::LinkState>(in.ConsumeIntegralInRange<int>(0, 2)));
        break;
      case 7:
        // Drawn independently of the batches, so a source may have a clock without stations, or
        // stations without a clock.
        snap.station_clocks[in.PickValueInArray(kStationSources)] = any_time(in, now);
        break;
      case 8:
        if (in.ConsumeBool()) {
          // Written straight into the store, negative values included, so seconds, level and text
          // need not fit together.
          snap.countdown_secs = in.ConsumeIntegral<std::int32_t>();
        } else {
          snap.countdown_secs.reset();
        }
        snap.local_intensity_level = in.ConsumeIntegral<std::uint8_t>();
        snap.local_intensity_text = any_text(in);
        break;
      case 9:
        config.ui.theme = in.ConsumeBool() ? "light" : "dark";
        config.ui.language = in.PickValueInArray({"zh-CN", "zh-TW", "ja", "en"});
        config.ui.show_sidebar = in.ConsumeBool();
        config.ui.show_legend = in.ConsumeBool();
        config.ui.show_nied_clock = in.ConsumeBool();
        config.ui.intensity_scale = in.PickValueInArray({"auto", "cn", "jma"});
        snap.request_tab(static_cast<tesk_core::ListKind>(in.ConsumeIntegralInRange<int>(0, 3)),
                         tesk_core::FocusBy::Hand);
        // The shell holds its own copies of these two settings, so they are set here besides the
        // config passed to it.
        shell.show_nied_clock = config.ui.show_nied_clock;
        shell.intensity_scale = config.ui.intensity_scale;
        break;
      case 10:
        io.MousePos = ImVec2(in.ConsumeFloatingPointInRange<float>(-10, 1930), in.ConsumeFloatingPointInRange<float>(-10, 1090));
        // ImGui compares the button between frames, so a click needs a frame step between the
        // press and the release.
        io.MouseDown[0] = in.ConsumeBool();
        break;
      case 11:
        clock.set_ms(in.ConsumeBool() ? in.ConsumeIntegral<std::int64_t>()
                                      : shifted(now, in.ConsumeIntegralInRange<std::int64_t>(-5'000, 700'000)));
        break;
      case 12:
        if (in.ConsumeBool()) {
          // Kind and index are drawn separately, and the index may be any size, so a selection can
          // point far past the end of its list.
          snap.selected_kind = static_cast<tesk_core::ListKind>(in.ConsumeIntegralInRange<int>(0, 3));
        } else {
          snap.selected_kind.reset();
        }
        snap.selected_index = in.ConsumeIntegral<std::size_t>();
        break;
      default: {
        // Real time, not the store's clock, which may stand still or jump backwards between steps.
        const auto t0 = std::chrono::steady_clock::now();
        // The order matters: NewFrame must come before any drawing, and Render must close the
        // frame before the next NewFrame.
        ImGui::NewFrame();
        tk.ctx.begin_frame(t0);
        (void)shell.ui(tk.ctx, snap, nullptr, config);
        ImGui::Render();
        ++frames;
        // Far beyond a frame's budget even under the sanitizers: a frame
        // this slow means some input made the work unbounded.
        if (std::chrono::steady_clock::now() - t0 > std::chrono::seconds(3)) std::abort();
        break;
      }
    }
  }
  // Every input ends with one frame over whatever it built.
  ImGui::NewFrame();
  tk.ctx.begin_frame(std::chrono::steady_clock::now());
  (void)shell.ui(tk.ctx, snap, nullptr, config);
  // Closes the frame, since the next input calls NewFrame on this same context.
  ImGui::Render();
  return 0;
}
