#include "tesk_ui/native_window.hpp"

#include "tesk_util/file.hpp"
#include "tesk_util/log_target.hpp"

#include <SDL.h>
#include <SDL_opengl.h>
#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl.h>
#include <fmt/format.h>
#include <imgui.h>
#include <spdlog/spdlog.h>

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <fstream>
#include <iterator>
#include <chrono>
#include <climits>
#include <future>
#include <memory>
#include <mutex>
#include <string>

namespace tesk_ui {

namespace {

using tesk_util::fail;
using Clock = std::chrono::steady_clock;

// The module path of the window's log lines.
constexpr std::string_view kModule = "tesk_ui::native_window";

std::shared_ptr<spdlog::logger> logger() { return tesk_util::log::target(kModule); }

// SDL drivers that draw into memory only.
bool shows_no_window(std::string_view driver) { return driver == "offscreen" || driver == "dummy"; }

bool set_in_environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

// The display number of a DISPLAY on this machine (":1", ":1.0",
// "unix:1"); none for one reached over the network.
std::optional<int> local_display_number(std::string_view display) {
  const auto colon = display.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view host = display.substr(0, colon);
  if (!host.empty() && host != "unix") return std::nullopt;
  std::string_view number = display.substr(colon + 1);
  number = number.substr(0, number.find('.'));
  int n = 0;
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), n);
  if (ec != std::errc{} || end != number.data() + number.size() || number.empty()) return std::nullopt;
  return n;
}

// Connects to the local X server of display `n`, at its abstract address or
// its socket file; -1 when nothing listens.
int connect_x_socket(int n) {
  const std::string path = fmt::format("/tmp/.X11-unix/X{}", n);
  for (const bool abstract : {true, false}) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::size_t offset = abstract ? 1 : 0;  // an abstract name starts with a zero byte
    std::memcpy(addr.sun_path + offset, path.data(), std::min(path.size(), sizeof(addr.sun_path) - offset - 1));
    const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size() + (abstract ? 0 : 1));
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), len) == 0) return fd;
    ::close(fd);
  }
  return -1;
}

bool read_all(int fd, char* out, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::read(fd, out, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    out += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Whether the X server of local display `n` refuses a client: it answers the
// connection setup without authorization with a failure, whose reason is
// given (none when the reply could not be read). Nothing when no server
// listens there or when it lets the client in.
std::optional<std::string> x_server_refusal(int n) {
  const int fd = connect_x_socket(n);
  if (fd < 0) return std::nullopt;
  // A server that never replies must not hold up the error report.
  const timeval limit{.tv_sec = 2, .tv_usec = 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  // Connection setup, little-endian, protocol 11.0, no authorization.
  const std::array<char, 12> setup{'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  std::optional<std::string> refusal;
  std::array<char, 8> head{};
  if (::write(fd, setup.data(), setup.size()) != static_cast<ssize_t>(setup.size()) ||
      !read_all(fd, head.data(), head.size())) {
    refusal = "";
  } else if (head[0] != 1) {  // 0: failed, 2: authenticate
    // The reason's length in bytes, in a reply padded to whole words.
    const auto reason_size = static_cast<unsigned char>(head[1]);
    std::string reason(reason_size, '\0');
    if (head[0] != 0 || !read_all(fd, reason.data(), reason.size())) reason.clear();
    // The server's own words, kept to printable ASCII for the error stream.
    std::erase_if(reason, [](char c) { return c < ' ' || c > '~'; });
    refusal = reason;
  }
  ::close(fd);
  return refusal;
}

// Why SDL found no display to open a window on, from what it was given.
std::string no_display_reason() {
  const bool x = set_in_environment("DISPLAY");
  const bool wayland = set_in_environment("WAYLAND_DISPLAY");
  if (!x && !wayland) return "DISPLAY is not set";
  std::string out;
  if (x) {
    const std::string_view display = std::getenv("DISPLAY");
    const auto number = local_display_number(display);
    const auto refusal = number ? x_server_refusal(*number) : std::nullopt;
    if (!refusal) {
      out = fmt::format("no X server answers at DISPLAY={}", display);
    } else {
      out = fmt::format("the X server at DISPLAY={} refused the connection", display);
      if (!refusal->empty()) out += fmt::format(" ({})", *refusal);
    }
  }
  if (wayland) {
    if (!out.empty()) out += ", ";
    out += fmt::format("no Wayland compositor answers at WAYLAND_DISPLAY={}", std::getenv("WAYLAND_DISPLAY"));
  }
  return out;
}

// SDL's event queue is process-wide, and `post_quit` comes from other
// threads: this lock keeps a push from meeting the window's start or end of
// SDL's video and events parts (SDL_InitSubSystem, SDL_QuitSubSystem)
// halfway.
struct EventQueueGate {
  std::mutex mutex;
  bool open = false;  // SDL's event queue exists
};
EventQueueGate& event_queue_gate() {
  static EventQueueGate gate;
  return gate;
}

tesk_util::Error sdl_error(std::string_view what) {
  return tesk_util::Error(fmt::format("{}: {}", what, SDL_GetError()));
}

// Owns SDL, the window, its GL context and the toolkit with its two
// back-ends; tears them down in the reverse order of set-up.
class Window {
 public:
  Window() = default;
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;
  ~Window() {
    if (gl_backend_) ImGui_ImplOpenGL3_Shutdown();
    if (sdl_backend_) ImGui_ImplSDL2_Shutdown();
    if (imgui_ != nullptr) ImGui::DestroyContext(imgui_);
    atlas_.reset();  // shared with the context, so it outlives it
    if (gl_ != nullptr) SDL_GL_DeleteContext(gl_);
    if (window_ != nullptr) SDL_DestroyWindow(window_);
    if (sdl_) {
      const std::lock_guard lock(event_queue_gate().mutex);
      event_queue_gate().open = false;
      // Only what open() brought up. SDL counts the users of each part and
      // ends a part with its last one, so the sound output, opened before
      // the window and closed after it on a failed start, keeps its device
      // while its cue-loading thread still decodes; SDL_Quit would end the
      // device under that thread, which then waits for ever on the device's
      // lock, and the start with it. No order of teardown needs to be kept.
      SDL_QuitSubSystem(kSdlParts);
    }
  }

  tesk_util::Result<void> open(std::string_view app_name, const NativeOptions& opt) {
    SDL_SetHint(SDL_HINT_APP_NAME, std::string(app_name).c_str());
    {
      const std::lock_guard lock(event_queue_gate().mutex);
      if (SDL_InitSubSystem(kSdlParts) != 0) return fail(sdl_error("initialise SDL video"));
      sdl_ = true;
      event_queue_gate().open = true;
    }

    // With no display SDL quietly falls back to a driver that shows nothing.
    // Running on unseen (feeds polled, alerts sounding, nothing on screen)
    // helps nobody who did not ask for it by SDL_VIDEODRIVER: then the window
    // has not opened, and the error says why.
    const char* driver = SDL_GetCurrentVideoDriver();
    const std::string_view driver_name = driver != nullptr ? driver : "(none)";
    logger()->info("video driver {}", driver_name);
    if (shows_no_window(driver_name)) {
      const std::string shows_nothing = fmt::format("video driver {} shows no window on screen", driver_name);
      if (!set_in_environment("SDL_VIDEODRIVER")) {
        return fail(tesk_util::Error(shows_nothing).context("no display: " + no_display_reason()));
      }
      logger()->warn("{}", shows_nothing);
    }

    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, 0);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);

    const std::string title(opt.title);
    Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
    if (opt.maximized) flags |= SDL_WINDOW_MAXIMIZED;
    if (opt.always_on_top) flags |= SDL_WINDOW_ALWAYS_ON_TOP;
    const int x = opt.position ? opt.position->x : static_cast<int>(SDL_WINDOWPOS_UNDEFINED);
    const int y = opt.position ? opt.position->y : static_cast<int>(SDL_WINDOWPOS_UNDEFINED);
    window_ = SDL_CreateWindow(title.c_str(), x, y, opt.inner_width, opt.inner_height, flags);
    if (window_ == nullptr) return fail(sdl_error("create the window"));
    gl_ = SDL_GL_CreateContext(window_);
    if (gl_ == nullptr) return fail(sdl_error("create an OpenGL 3.3 core context"));
    if (SDL_GL_MakeCurrent(window_, gl_) != 0) return fail(sdl_error("activate the OpenGL context"));
    // Some drivers refuse a swap interval; frames are paced by the loop anyway.
    if (SDL_GL_SetSwapInterval(opt.vsync ? 1 : 0) != 0) {
      logger()->debug("swap interval not set: {}", SDL_GetError());
    }
    if (opt.icon && opt.icon->width > 0 && opt.icon->height > 0) set_icon(*opt.icon);
    // Wayland tells a window nothing of where it is.
    position_known_ = driver_name != "wayland";
    if (opt.position && position_known_ && !opt.maximized) {
      wanted_outer_ = *opt.position;
      settle_until_ = Clock::now() + kSettleOuterFor;
    }
    return {};
  }

  // The position is remembered as the outer top-left corner, but SDL places
  // the inner area: once the window manager has told the frame's size, move
  // the window so that its outer corner is where it was left. Otherwise every
  // start would shift it by the title bar's height.
  void settle_outer_position(Clock::time_point now) {
    if (!wanted_outer_) return;
    if (now > settle_until_ || (SDL_GetWindowFlags(window_) & SDL_WINDOW_MAXIMIZED) != 0) {
      wanted_outer_.reset();
      return;
    }
    int top = 0;
    int left = 0;
    int bottom = 0;
    int right = 0;
    if (SDL_GetWindowBordersSize(window_, &top, &left, &bottom, &right) != 0 || (top == 0 && left == 0)) return;
    int x = 0;
    int y = 0;
    SDL_GetWindowPosition(window_, &x, &y);
    const int dx = wanted_outer_->x - (x - left);
    const int dy = wanted_outer_->y - (y - top);
    if (dx != 0 || dy != 0) SDL_SetWindowPosition(window_, x + dx, y + dy);
    wanted_outer_.reset();
  }

  void apply(const Context::WindowCommands& commands) {
    if (commands.title) SDL_SetWindowTitle(window_, commands.title->c_str());
    if (commands.always_on_top) SDL_SetWindowAlwaysOnTop(window_, *commands.always_on_top ? SDL_TRUE : SDL_FALSE);
  }

  // Where the window is and how it is shown, for the application's frame.
  WindowInfo info() const {
    WindowInfo out;
    int w = 0;
    int h = 0;
    SDL_GetWindowSize(window_, &w, &h);
    out.inner_size = WindowInfo::Size{static_cast<float>(w), static_cast<float>(h)};
    const Uint32 flags = SDL_GetWindowFlags(window_);
    out.maximized = (flags & SDL_WINDOW_MAXIMIZED) != 0;
    out.minimized = (flags & SDL_WINDOW_MINIMIZED) != 0;
    if (position_known_) {
      int x = 0;
      int y = 0;
      SDL_GetWindowPosition(window_, &x, &y);
      int top = 0;
      int left = 0;
      int bottom = 0;
      int right = 0;
      // Without a window manager's frame the inner corner is the outer one.
      if (SDL_GetWindowBordersSize(window_, &top, &left, &bottom, &right) != 0) top = left = 0;
      out.outer_position = WindowInfo::Position{static_cast<float>(x - left), static_cast<float>(y - top)};
    }
    return out;
  }

  // The toolkit with its two back-ends, drawing with `atlas` (already built).
  tesk_util::Result<void> init_toolkit(std::unique_ptr<ImFontAtlas> atlas) {
    atlas_ = std::move(atlas);
    IMGUI_CHECKVERSION();
    imgui_ = ImGui::CreateContext(atlas_.get());
    ImGuiIO& io = ImGui::GetIO();
    // Per-widget memory is not written to the working folder.
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    ImGui::StyleColorsDark();
    if (!ImGui_ImplSDL2_InitForOpenGL(window_, gl_)) return fail("initialise the toolkit's SDL back-end");
    sdl_backend_ = true;
    if (!ImGui_ImplOpenGL3_Init("#version 330 core")) return fail("initialise the toolkit's OpenGL back-end");
    gl_backend_ = true;
    return {};
  }

  SDL_Window* sdl_window() const { return window_; }

  // Draws with `atlas` (built, its texture not yet made) from the next frame
  // on. Between frames no font of the previous atlas is in use, so it goes.
  void replace_atlas(std::unique_ptr<ImFontAtlas> atlas) {
    ImGui::GetIO().Fonts = atlas.get();
    atlas_ = std::move(atlas);
  }

  // Takes the window off the screen at once, before the application's
  // teardown, which may take a while.
  void hide() {
    if (window_ != nullptr) SDL_HideWindow(window_);
  }

 private:
  void set_icon(const RgbaImage& icon) {
    // SDL reads the pixels while setting the icon and keeps no reference.
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<std::uint8_t*>(icon.pixels.data()), icon.width,
                                                        icon.height, 32, icon.width * 4, SDL_PIXELFORMAT_RGBA32);
    if (s == nullptr) return;  // the window simply has no icon
    SDL_SetWindowIcon(window_, s);
    SDL_FreeSurface(s);
  }

  // The parts of SDL the window brings up and takes down.
  static constexpr Uint32 kSdlParts = SDL_INIT_VIDEO | SDL_INIT_EVENTS;
  // A window manager that has not framed the window yet may never do so.
  static constexpr std::chrono::seconds kSettleOuterFor{3};

  bool sdl_ = false;
  bool position_known_ = true;
  std::optional<WindowPosition> wanted_outer_;
  Clock::time_point settle_until_{};
  SDL_Window* window_ = nullptr;
  SDL_GLContext gl_ = nullptr;
  ImGuiContext* imgui_ = nullptr;
  bool sdl_backend_ = false;
  bool gl_backend_ = false;
  std::unique_ptr<ImFontAtlas> atlas_;
};

// The first font atlas, rasterised away from the main thread: the atlas is
// plain memory and FreeType gets a library of its own per build.
struct FirstAtlas {
  fonts::FontBook book;
  std::unique_ptr<ImFontAtlas> atlas;
  tesk_util::Result<void> built;
};

FirstAtlas build_first_atlas(fonts::FontBook book) {
  FirstAtlas out{std::move(book), std::make_unique<ImFontAtlas>(), {}};
  out.built = out.book.build(*out.atlas);
  if (out.built) {
    // The upload wants RGBA; convert here rather than on the main thread.
    unsigned char* px = nullptr;
    int w = 0;
    int h = 0;
    out.atlas->GetTexDataAsRGBA32(&px, &w, &h);
  }
  return out;
}

// Rebuilds the atlas with the glyphs noted since, beside the one in use, and
// swaps it in with its texture only once it is built: after a failure the
// window goes on with the previous atlas and texture.
tesk_util::Result<void> rebuild_fonts(Context& ctx, Window& window) {
  const auto t0 = Clock::now();
  auto next = std::make_unique<ImFontAtlas>();
  if (auto built = ctx.fonts().build(*next); !built) return built;
  ImGuiIO& io = ImGui::GetIO();
  ImGui_ImplOpenGL3_DestroyFontsTexture();
  window.replace_atlas(std::move(next));
  if (!ImGui_ImplOpenGL3_CreateFontsTexture()) return fail("upload the font atlas");
  // The texture holds the pixels now; the next build rasterises afresh.
  io.Fonts->ClearTexData();
  logger()->debug("font atlas built glyphs={} width={} height={} ms={}", ctx.fonts().glyphs().size(),
                  io.Fonts->TexWidth, io.Fonts->TexHeight,
                  std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count());
  return {};
}

// Milliseconds to wait for `at`; -1 waits for input only.
int wait_ms(std::optional<Clock::time_point> at, Clock::time_point now) {
  if (!at) return -1;
  if (*at <= now) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(*at - now).count();
  return static_cast<int>(std::min<long long>(ms, INT_MAX));
}

// The toolkit's per-widget memory in a file of the per-user folder. The text
// is compared with what was last written, so an unchanged memory costs no
// write.
class UiMemory {
 public:
  explicit UiMemory(std::optional<std::filesystem::path> file) : file_(std::move(file)) {}

  // Before the first frame.
  void load() {
    if (!file_) return;
    std::ifstream in(*file_, std::ios::binary);
    if (!in) return;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ImGui::LoadIniSettingsFromMemory(text.data(), text.size());
    written_ = std::move(text);
  }

  // After a frame: writes when the toolkit asks (its saving rate is 30 s).
  void maybe_save() {
    ImGuiIO& io = ImGui::GetIO();
    if (!io.WantSaveIniSettings) return;
    io.WantSaveIniSettings = false;
    save();
  }

  void save() {
    if (!file_) return;
    std::size_t size = 0;
    const char* text = ImGui::SaveIniSettingsToMemory(&size);
    const std::string_view now(text, size);
    if (now == written_) return;
    auto r = tesk_util::file::write_atomically(*file_, now, std::filesystem::perms::owner_read |
                                                                std::filesystem::perms::owner_write);
    if (!r) {
      logger()->debug("ui memory not saved path={} error={}", file_->string(), r.error().display());
      return;
    }
    written_.assign(now);
  }

 private:
  std::optional<std::filesystem::path> file_;
  std::string written_;
};

bool stop_requested(const NativeOptions& opt) {
  return opt.stop_requested != nullptr && opt.stop_requested->load(std::memory_order_acquire);
}

}  // namespace

void post_quit() {
  const std::lock_guard lock(event_queue_gate().mutex);
  if (!event_queue_gate().open) return;  // the loop reads the stop flag once it starts
  SDL_Event ev{};
  ev.type = SDL_QUIT;
  SDL_PushEvent(&ev);
}

tesk_util::Result<void> run_native(std::string_view app_name, const NativeOptions& options,
                                   const AppCreator& create) {
  const auto opened_at = Clock::now();
  // Must be in the environment before the OpenGL driver loads, and set before
  // the atlas thread starts (FreeType reads the environment). A value the
  // user set already is left alone.
  if (!options.hardware_acceleration) ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
  auto first_atlas = std::async(std::launch::async, build_first_atlas, options.fonts);
  Window window;
  if (auto r = window.open(app_name, options); !r) return fail(std::move(r.error()).context("open the window"));
  const Uint32 window_id = SDL_GetWindowID(window.sdl_window());

  FirstAtlas fonts = first_atlas.get();
  if (!fonts.built) return fail(std::move(fonts.built.error()));
  if (auto r = window.init_toolkit(std::move(fonts.atlas)); !r) {
    return fail(std::move(r.error()).context("open the window"));
  }
  // Shaders and the font texture; the texture holds the pixels from here on.
  if (!ImGui_ImplOpenGL3_CreateDeviceObjects()) return fail("upload the font atlas");
  ImGui::GetIO().Fonts->ClearTexData();

  UiMemory ui_memory(options.ui_memory_file);
  ImGui::GetIO().IniSavingRate = 30.0F;
  ui_memory.load();

  Context ctx;
  ctx.set_fonts(std::move(fonts.book));
  ctx.begin_frame(Clock::now());
  auto created = create(ctx);
  if (!created) return fail(std::move(created.error()));
  std::unique_ptr<App> app = std::move(*created);

  std::optional<Clock::time_point> next_frame = Clock::now();
  bool presented_any = false;
  bool dropped_last = false;
  bool running = !stop_requested(options);
  while (running) {
    SDL_Event ev;
    const int timeout = wait_ms(next_frame, Clock::now());
    bool have = timeout < 0    ? SDL_WaitEvent(&ev) == 1
                : timeout == 0 ? SDL_PollEvent(&ev) == 1
                               : SDL_WaitEventTimeout(&ev, timeout) == 1;
    bool input = false;
    while (have) {
      ImGui_ImplSDL2_ProcessEvent(&ev);
      if (ev.type == SDL_QUIT) {
        running = false;
      } else if (ev.type == SDL_WINDOWEVENT && ev.window.event == SDL_WINDOWEVENT_CLOSE &&
                 ev.window.windowID == window_id) {
        running = false;
      } else {
        input = true;  // pointer, keys, resize, expose: the picture may change
      }
      have = SDL_PollEvent(&ev) == 1;
    }
    if (stop_requested(options)) running = false;
    if (!running) break;

    const auto now = Clock::now();
    if (!input && (!next_frame || now < *next_frame)) continue;

    if (ctx.fonts().needs_rebuild()) {
      // Mid-run this is no start-up failure: the window keeps its atlas and
      // shows what it lacks as boxes until another glyph tries again.
      if (auto r = rebuild_fonts(ctx, window); !r) {
        logger()->error("font atlas not rebuilt, the previous one stays error={}", r.error().display());
      }
    }
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplSDL2_NewFrame();
    ImGui::NewFrame();
    ctx.begin_frame(now);
    window.settle_outer_position(now);
    ctx.set_window(window.info());
    app->update(ctx);
    ImGui::Render();
    window.apply(ctx.take_window_commands());
    ui_memory.maybe_save();
    next_frame = ctx.repaint_at();
    // The toolkit reacts to input one frame late (hover, layout); one more
    // frame right after input settles it.
    if (input) next_frame = now;

    if (ctx.fonts().needs_rebuild() && !dropped_last) {
      // This frame met glyphs the atlas lacks and would show them as boxes:
      // drop it and draw again at once with the grown atlas. Only one frame
      // in a row is dropped, so a loop that keeps finding glyphs still shows.
      dropped_last = true;
      next_frame = now;
      continue;
    }
    dropped_last = false;
    // Shown with a gap after all: the next frame follows at once with the
    // glyphs added.
    if (ctx.fonts().needs_rebuild()) next_frame = now;

    int w = 0;
    int h = 0;
    SDL_GL_GetDrawableSize(window.sdl_window(), &w, &h);
    // A minimised or hidden window is not presented: there is nothing to
    // see, and a swap of a window off the screen may wait for a frame the
    // compositor never asks for, which would stall the feeds' intake, the
    // countdown and the sound with it.
    if ((SDL_GetWindowFlags(window.sdl_window()) & (SDL_WINDOW_MINIMIZED | SDL_WINDOW_HIDDEN)) != 0 || w <= 0 ||
        h <= 0) {
      continue;
    }
    glViewport(0, 0, w, h);
    glClearColor(0.0F, 0.0F, 0.0F, 1.0F);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    SDL_GL_SwapWindow(window.sdl_window());
    if (!presented_any) {
      presented_any = true;
      logger()->info("first frame presented ms={}",
                     std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - opened_at).count());
    }
  }
  ui_memory.save();
  // Closing shows at once, whatever the teardown then waits for.
  window.hide();
  // The application goes before the window: it may hold toolkit resources.
  app.reset();
  return {};
}

}  // namespace tesk_ui
