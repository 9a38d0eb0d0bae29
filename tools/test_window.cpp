// test_window: a small X client that opens one top-level window with a chosen WM_CLASS, title,
// size, position and content, and then obeys commands read from standard input, one per line.
// Tests, benchmarks and the demo use it to put known windows on an X server.
//
// Standard output carries the synchronisation lines only: the window id in decimal once the
// window is mapped and drawn, then "ok" after each command has reached the server (checked with a
// round trip), or "error <text>" for a command it does not understand. The full list of options
// and commands is in kUsage below (and printed by --help).

#include <cairo-xcb.h>
#include <cairo.h>
#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr const char* kUsage = R"(usage: test_window [options]

Opens one top-level X window on $DISPLAY and obeys commands on standard input.

options:
  --instance NAME     WM_CLASS instance name (default "test_window")
  --class NAME        WM_CLASS class name (default "TestWindow")
  --no-class          set no WM_CLASS at all
  --title TEXT        window title, set as _NET_WM_NAME (UTF-8) and WM_NAME (default "test window")
  --no-title          set no title at all
  --size WxH          window size in pixels (default 640x480)
  --position X,Y      window position in root coordinates (default 0,0)
  --undecorated       ask the window manager for no frame (_MOTIF_WM_HINTS)
  --solid RRGGBB      content: one solid colour (the default content is solid 808080)
  --pattern           content: four quadrants, top left red ff0000, top right green 00ff00,
                      bottom left blue 0000ff, bottom right white ffffff
  --text LINES        content: lines of text in DejaVu Sans; LINES separates lines with "\n"
  --font-size PX      text size in pixels (default 32)
  --light-on-dark     text in white on black (the default is black on white)
  --meeting NAMES     content: a video call, with a tile for each participant (NAMES separates
                      names with "\n"; up to four are shown), a caption line under the tiles and a
                      chat pane on the right
  --caption TEXT      the meeting's caption line
  --chat MESSAGES     the meeting's chat, "Name: message" entries separated by "\n"
  --help              this text

commands (one per line on standard input; each answered by "ok" on standard output):
  move X Y            move the window to X,Y in root coordinates
  resize W H          resize the window
  title TEXT          set a new title (the rest of the line, may be empty)
  minimise            iconify: WM_CHANGE_STATE to the window manager; with no window manager the
                      window is unmapped and marked WM_STATE Iconic and _NET_WM_STATE_HIDDEN
  unmap               withdraw the window
  map                 map the window again
  raise               put the window on top of the stack
  content solid RRGGBB
  content pattern
  content text PX dark|light LINES
                      change the content (LINES as for --text; dark = dark text on light)
  caption TEXT        change the meeting's caption line
  close               destroy the window and exit

On start-up the window id is printed in decimal once the window is mapped and drawn. The end of
standard input exits as "close" does.
)";

struct Content {
  enum class Kind { Solid, Pattern, Text, Meeting } kind = Kind::Solid;
  uint32_t rgb = 0x808080;
  std::vector<std::string> lines;
  double fontSize = 32;
  bool lightOnDark = false;
  // Meeting: participant names, the caption line and "Name: message" chat entries.
  std::vector<std::string> participants;
  std::string caption;
  std::vector<std::string> chat;
};

struct Options {
  std::string instance = "test_window";
  std::string windowClass = "TestWindow";
  bool withClass = true;
  std::string title = "test window";
  bool withTitle = true;
  int width = 640;
  int height = 480;
  int x = 0;
  int y = 0;
  bool undecorated = false;
  Content content;
};

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "test_window: %s\n", message.c_str());
  std::exit(2);
}

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string current;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
      lines.push_back(current);
      current.clear();
      ++i;
    } else {
      current += text[i];
    }
  }
  lines.push_back(current);
  return lines;
}

std::optional<uint32_t> parseColour(const std::string& text) {
  if (text.size() != 6) return std::nullopt;
  char* end = nullptr;
  const unsigned long value = std::strtoul(text.c_str(), &end, 16);
  if (*end != '\0') return std::nullopt;
  return static_cast<uint32_t>(value);
}

Options parseOptions(int argc, char** argv) {
  Options options;
  auto next = [&](int& i) -> std::string {
    if (i + 1 >= argc) fail(std::string("missing value after ") + argv[i]);
    return argv[++i];
  };
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    } else if (arg == "--instance") {
      options.instance = next(i);
    } else if (arg == "--class") {
      options.windowClass = next(i);
    } else if (arg == "--no-class") {
      options.withClass = false;
    } else if (arg == "--title") {
      options.title = next(i);
    } else if (arg == "--no-title") {
      options.withTitle = false;
    } else if (arg == "--size") {
      if (std::sscanf(next(i).c_str(), "%dx%d", &options.width, &options.height) != 2 ||
          options.width <= 0 || options.height <= 0)
        fail("--size wants WxH");
    } else if (arg == "--position") {
      if (std::sscanf(next(i).c_str(), "%d,%d", &options.x, &options.y) != 2)
        fail("--position wants X,Y");
    } else if (arg == "--undecorated") {
      options.undecorated = true;
    } else if (arg == "--solid") {
      const auto rgb = parseColour(next(i));
      if (!rgb) fail("--solid wants RRGGBB");
      options.content.kind = Content::Kind::Solid;
      options.content.rgb = *rgb;
    } else if (arg == "--pattern") {
      options.content.kind = Content::Kind::Pattern;
    } else if (arg == "--text") {
      options.content.kind = Content::Kind::Text;
      options.content.lines = splitLines(next(i));
    } else if (arg == "--font-size") {
      options.content.fontSize = std::atof(next(i).c_str());
      if (options.content.fontSize <= 0) fail("--font-size wants a positive number");
    } else if (arg == "--light-on-dark") {
      options.content.lightOnDark = true;
    } else if (arg == "--meeting") {
      options.content.kind = Content::Kind::Meeting;
      options.content.participants = splitLines(next(i));
    } else if (arg == "--caption") {
      options.content.caption = next(i);
    } else if (arg == "--chat") {
      options.content.chat = splitLines(next(i));
    } else {
      fail("unknown option " + arg + " (see --help)");
    }
  }
  return options;
}

void setSourceRgb(cairo_t* cr, uint32_t rgb) {
  cairo_set_source_rgb(cr, ((rgb >> 16) & 0xff) / 255.0, ((rgb >> 8) & 0xff) / 255.0,
                       (rgb & 0xff) / 255.0);
}

void fillRoundedRectangle(cairo_t* cr, double x, double y, double w, double h, double r,
                          uint32_t rgb) {
  constexpr double kQuarter = 1.5707963267948966;
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -kQuarter, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, kQuarter);
  cairo_arc(cr, x + r, y + h - r, r, kQuarter, 2 * kQuarter);
  cairo_arc(cr, x + r, y + r, r, 2 * kQuarter, 3 * kQuarter);
  cairo_close_path(cr);
  setSourceRgb(cr, rgb);
  cairo_fill(cr);
}

void showText(cairo_t* cr, double x, double y, double size, bool bold, uint32_t rgb,
              const std::string& text) {
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL,
                         bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, size);
  setSourceRgb(cr, rgb);
  cairo_move_to(cr, x, y);
  cairo_show_text(cr, text.c_str());
}

// The first letters of the first two words of a name.
std::string initials(const std::string& name) {
  std::string letters;
  std::istringstream words(name);
  for (std::string word; letters.size() < 2 && words >> word;) letters += word[0];
  return letters;
}

// A video call's window: a dark stage with up to four participant tiles (a coloured circle with
// initials, the name in the corner), the caption line under them and a light chat pane on the
// right, laid out in proportion to the window's size.
void drawMeeting(cairo_t* cr, const Content& content, int width, int height) {
  setSourceRgb(cr, 0x202124);
  cairo_paint(cr);
  const double chatWidth = width * 0.29;
  const double gap = 12;
  const double stageWidth = width - chatWidth - 3 * gap;
  const double captionHeight = 56;
  const double stageHeight = height - 2 * gap - captionHeight - gap;

  const uint32_t avatarColours[] = {0x1a73e8, 0xe37400, 0x188038, 0xa142f4};
  const size_t shown = std::min<size_t>(content.participants.size(), 4);
  const int columns = shown > 1 ? 2 : 1;
  const int rows = shown > 2 ? 2 : 1;
  const double tileW = (stageWidth - (columns - 1) * gap) / columns;
  const double tileH = (stageHeight - (rows - 1) * gap) / rows;
  for (size_t i = 0; i < shown; ++i) {
    const double x = gap + (i % columns) * (tileW + gap);
    const double y = gap + (i / columns) * (tileH + gap);
    fillRoundedRectangle(cr, x, y, tileW, tileH, 10, 0x3c4043);
    const double radius = std::min(tileW, tileH) * 0.22;
    cairo_arc(cr, x + tileW / 2, y + tileH / 2 - 10, radius, 0, 6.283185307179586);
    setSourceRgb(cr, avatarColours[i % 4]);
    cairo_fill(cr);
    const std::string letters = initials(content.participants[i]);
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    cairo_set_font_size(cr, radius * 0.8);
    cairo_text_extents_t extents;
    cairo_text_extents(cr, letters.c_str(), &extents);
    showText(cr, x + tileW / 2 - extents.width / 2 - extents.x_bearing,
             y + tileH / 2 - 10 - extents.height / 2 - extents.y_bearing, radius * 0.8, true,
             0xffffff, letters);
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 18);
    cairo_text_extents(cr, content.participants[i].c_str(), &extents);
    fillRoundedRectangle(cr, x + 10, y + tileH - 42, extents.x_advance + 20, 32, 6, 0x17181a);
    showText(cr, x + 20, y + tileH - 19, 18, false, 0xffffff, content.participants[i]);
  }

  const double captionY = gap + stageHeight + gap;
  fillRoundedRectangle(cr, gap, captionY, stageWidth, captionHeight, 8, 0x000000);
  showText(cr, gap + 16, captionY + captionHeight / 2 + 8, 22, false, 0xffffff, content.caption);

  const double chatX = width - chatWidth - gap;
  fillRoundedRectangle(cr, chatX, gap, chatWidth, height - 2 * gap, 10, 0xffffff);
  showText(cr, chatX + 18, gap + 38, 22, true, 0x202124, "Meeting chat");
  double y = gap + 90;
  for (const std::string& entry : content.chat) {
    const size_t colon = entry.find(": ");
    const std::string name = colon == std::string::npos ? std::string() : entry.substr(0, colon);
    const std::string message = colon == std::string::npos ? entry : entry.substr(colon + 2);
    if (!name.empty()) {
      showText(cr, chatX + 18, y, 18, true, 0x3c4043, name);
      y += 28;
    }
    showText(cr, chatX + 18, y, 20, false, 0x202124, message);
    y += 48;
  }
}

class TestWindow {
 public:
  explicit TestWindow(const Options& options) : options_(options), content_(options.content) {
    connection_ = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection_)) fail("cannot connect to the X server");
    screen_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    visual_ = findVisual(screen_->root_visual);
    width_ = options.width;
    height_ = options.height;
    createWindow();
  }

  ~TestWindow() {
    if (surface_) cairo_surface_destroy(surface_);
    xcb_disconnect(connection_);
  }

  // Maps the window and waits until it is mapped and drawn; prints its id.
  void show() {
    xcb_map_window(connection_, window_);
    xcb_flush(connection_);
    bool mapped = false;
    bool exposed = false;
    while (!(mapped && exposed)) {
      xcb_generic_event_t* event = xcb_poll_for_event(connection_);
      if (!event) {
        if (xcb_connection_has_error(connection_)) fail("the X server went away");
        pollfd descriptor{xcb_get_file_descriptor(connection_), POLLIN, 0};
        // A window manager that is still starting may drop the map request: ask again.
        if (::poll(&descriptor, 1, 500) == 0 && !mapped) {
          xcb_map_window(connection_, window_);
          xcb_flush(connection_);
        }
        continue;
      }
      const uint8_t type = event->response_type & 0x7f;
      if (type == XCB_MAP_NOTIFY) mapped = true;
      if (type == XCB_EXPOSE) exposed = true;
      handleEvent(event);
      std::free(event);
    }
    draw();
    roundTrip();
    std::printf("%u\n", window_);
    std::fflush(stdout);
  }

  // Serves X events and commands until "close" or the end of standard input.
  void run() {
    std::string pending;
    pollfd fds[2] = {{xcb_get_file_descriptor(connection_), POLLIN, 0}, {0, POLLIN, 0}};
    for (;;) {
      drainEvents();
      if (::poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents & (POLLIN | POLLHUP)) {
        char buffer[4096];
        const ssize_t n = ::read(0, buffer, sizeof buffer);
        if (n <= 0) return;
        pending.append(buffer, static_cast<size_t>(n));
        size_t end;
        while ((end = pending.find('\n')) != std::string::npos) {
          const std::string line = pending.substr(0, end);
          pending.erase(0, end + 1);
          if (!command(line)) return;
        }
      }
      if (xcb_connection_has_error(connection_)) fail("the X server went away");
    }
  }

 private:
  xcb_atom_t atom(const char* name) {
    auto* reply = xcb_intern_atom_reply(
        connection_, xcb_intern_atom(connection_, 0, std::strlen(name), name), nullptr);
    if (!reply) fail(std::string("cannot intern ") + name);
    const xcb_atom_t result = reply->atom;
    std::free(reply);
    return result;
  }

  xcb_visualtype_t* findVisual(xcb_visualid_t id) {
    for (auto depth = xcb_screen_allowed_depths_iterator(screen_); depth.rem;
         xcb_depth_next(&depth)) {
      for (auto visual = xcb_depth_visuals_iterator(depth.data); visual.rem;
           xcb_visualtype_next(&visual)) {
        if (visual.data->visual_id == id) return visual.data;
      }
    }
    fail("no visual for the root window");
  }

  void createWindow() {
    window_ = xcb_generate_id(connection_);
    const uint32_t values[] = {screen_->white_pixel,
                               XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY};
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screen_->root,
                      static_cast<int16_t>(options_.x), static_cast<int16_t>(options_.y),
                      static_cast<uint16_t>(width_), static_cast<uint16_t>(height_), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
    if (options_.withClass) {
      std::string wmClass = options_.instance;
      wmClass.push_back('\0');
      wmClass += options_.windowClass;
      wmClass.push_back('\0');
      xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_CLASS,
                          XCB_ATOM_STRING, 8, wmClass.size(), wmClass.data());
    }
    if (options_.withTitle) setTitle(options_.title);
    // WM_NORMAL_HINTS with a user-given position and size, so a window manager keeps them.
    uint32_t hints[18] = {};
    hints[0] = 1 | 2;  // USPosition | USSize
    hints[1] = static_cast<uint32_t>(options_.x);
    hints[2] = static_cast<uint32_t>(options_.y);
    hints[3] = static_cast<uint32_t>(width_);
    hints[4] = static_cast<uint32_t>(height_);
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_NORMAL_HINTS,
                        XCB_ATOM_WM_SIZE_HINTS, 32, 18, hints);
    if (options_.undecorated) {
      const uint32_t motif[5] = {2, 0, 0, 0, 0};  // flags: decorations; decorations: none
      const xcb_atom_t motifAtom = atom("_MOTIF_WM_HINTS");
      xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window_, motifAtom, motifAtom, 32,
                          5, motif);
    }
    surface_ = cairo_xcb_surface_create(connection_, window_, visual_, width_, height_);
  }

  void setTitle(const std::string& title) {
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window_, atom("_NET_WM_NAME"),
                        atom("UTF8_STRING"), 8, title.size(), title.data());
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_NAME,
                        XCB_ATOM_STRING, 8, title.size(), title.data());
  }

  void draw() {
    cairo_xcb_surface_set_size(surface_, width_, height_);
    cairo_t* cr = cairo_create(surface_);
    switch (content_.kind) {
      case Content::Kind::Solid:
        setSourceRgb(cr, content_.rgb);
        cairo_paint(cr);
        break;
      case Content::Kind::Pattern: {
        const double halfW = width_ / 2.0;
        const double halfH = height_ / 2.0;
        const uint32_t colours[4] = {0xff0000, 0x00ff00, 0x0000ff, 0xffffff};
        for (int i = 0; i < 4; ++i) {
          setSourceRgb(cr, colours[i]);
          cairo_rectangle(cr, (i % 2) * halfW, (i / 2) * halfH, halfW, halfH);
          cairo_fill(cr);
        }
        break;
      }
      case Content::Kind::Text: {
        setSourceRgb(cr, content_.lightOnDark ? 0x000000 : 0xffffff);
        cairo_paint(cr);
        setSourceRgb(cr, content_.lightOnDark ? 0xffffff : 0x000000);
        cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL,
                               CAIRO_FONT_WEIGHT_NORMAL);
        cairo_set_font_size(cr, content_.fontSize);
        cairo_font_extents_t extents;
        cairo_font_extents(cr, &extents);
        const double margin = content_.fontSize / 2;
        double baseline = margin + extents.ascent;
        for (const std::string& line : content_.lines) {
          cairo_move_to(cr, margin, baseline);
          cairo_show_text(cr, line.c_str());
          baseline += extents.height * 1.2;
        }
        break;
      }
      case Content::Kind::Meeting:
        drawMeeting(cr, content_, width_, height_);
        break;
    }
    cairo_destroy(cr);
    cairo_surface_flush(surface_);
  }

  void handleEvent(xcb_generic_event_t* event) {
    switch (event->response_type & 0x7f) {
      case XCB_EXPOSE:
        if (reinterpret_cast<xcb_expose_event_t*>(event)->count == 0) draw();
        break;
      case XCB_CONFIGURE_NOTIFY: {
        auto* configure = reinterpret_cast<xcb_configure_notify_event_t*>(event);
        if (configure->window == window_ &&
            (configure->width != width_ || configure->height != height_)) {
          width_ = configure->width;
          height_ = configure->height;
          draw();
        }
        break;
      }
      default:
        break;
    }
  }

  void drainEvents() {
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
      handleEvent(event);
      std::free(event);
    }
    xcb_flush(connection_);
  }

  // Waits until the server has processed every request sent so far.
  void roundTrip() {
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
  }

  // True when the window manager has selected SubstructureRedirect on the root.
  bool windowManagerRuns() {
    auto* reply = xcb_get_window_attributes_reply(
        connection_, xcb_get_window_attributes(connection_, screen_->root), nullptr);
    const bool runs = reply && (reply->all_event_masks & XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT);
    std::free(reply);
    return runs;
  }

  void minimise() {
    if (windowManagerRuns()) {
      xcb_client_message_event_t message = {};
      message.response_type = XCB_CLIENT_MESSAGE;
      message.format = 32;
      message.window = window_;
      message.type = atom("WM_CHANGE_STATE");
      message.data.data32[0] = 3;  // IconicState
      xcb_send_event(connection_, 0, screen_->root,
                     XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                     reinterpret_cast<const char*>(&message));
      return;
    }
    // No window manager: do what one would do for an iconified client.
    xcb_unmap_window(connection_, window_);
    const xcb_atom_t wmState = atom("WM_STATE");
    const uint32_t state[2] = {3, XCB_NONE};
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window_, wmState, wmState, 32, 2,
                        state);
    const xcb_atom_t hidden = atom("_NET_WM_STATE_HIDDEN");
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window_, atom("_NET_WM_STATE"),
                        XCB_ATOM_ATOM, 32, 1, &hidden);
  }

  void configure(uint16_t mask, const std::vector<uint32_t>& values) {
    xcb_configure_window(connection_, window_, mask, values.data());
  }

  // Runs one command line; false when the program should end.
  bool command(const std::string& line) {
    std::istringstream in(line);
    std::string verb;
    in >> verb;
    bool understood = true;
    if (verb == "move") {
      int x, y;
      understood = static_cast<bool>(in >> x >> y);
      if (understood)
        configure(XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y,
                  {static_cast<uint32_t>(x), static_cast<uint32_t>(y)});
    } else if (verb == "resize") {
      int w, h;
      understood = static_cast<bool>(in >> w >> h) && w > 0 && h > 0;
      if (understood)
        configure(XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
                  {static_cast<uint32_t>(w), static_cast<uint32_t>(h)});
    } else if (verb == "title") {
      setTitle(line.size() > 6 ? line.substr(6) : std::string());
    } else if (verb == "minimise") {
      minimise();
    } else if (verb == "unmap") {
      xcb_unmap_window(connection_, window_);
    } else if (verb == "map") {
      if (!windowManagerRuns()) {  // undo what minimise marked in place of a window manager
        xcb_delete_property(connection_, window_, atom("WM_STATE"));
        xcb_delete_property(connection_, window_, atom("_NET_WM_STATE"));
      }
      xcb_map_window(connection_, window_);
    } else if (verb == "raise") {
      configure(XCB_CONFIG_WINDOW_STACK_MODE, {XCB_STACK_MODE_ABOVE});
    } else if (verb == "content") {
      understood = contentCommand(in);
      if (understood) draw();
    } else if (verb == "caption") {
      content_.caption = line.size() > 8 ? line.substr(8) : std::string();
      draw();
    } else if (verb == "close") {
      xcb_destroy_window(connection_, window_);
      roundTrip();
      std::puts("ok");
      std::fflush(stdout);
      return false;
    } else {
      understood = false;
    }
    roundTrip();
    if (understood) {
      std::puts("ok");
    } else {
      std::printf("error cannot run \"%s\"\n", line.c_str());
    }
    std::fflush(stdout);
    return true;
  }

  bool contentCommand(std::istringstream& in) {
    std::string kind;
    in >> kind;
    if (kind == "solid") {
      std::string colour;
      in >> colour;
      const auto rgb = parseColour(colour);
      if (!rgb) return false;
      content_.kind = Content::Kind::Solid;
      content_.rgb = *rgb;
      return true;
    }
    if (kind == "pattern") {
      content_.kind = Content::Kind::Pattern;
      return true;
    }
    if (kind == "text") {
      double size;
      std::string mode;
      if (!(in >> size >> mode) || size <= 0 || (mode != "dark" && mode != "light")) return false;
      std::string rest;
      std::getline(in, rest);
      if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
      content_.kind = Content::Kind::Text;
      content_.fontSize = size;
      content_.lightOnDark = mode == "light";
      content_.lines = splitLines(rest);
      return true;
    }
    return false;
  }

  Options options_;
  Content content_;
  xcb_connection_t* connection_ = nullptr;
  xcb_screen_t* screen_ = nullptr;
  xcb_visualtype_t* visual_ = nullptr;
  xcb_window_t window_ = 0;
  cairo_surface_t* surface_ = nullptr;
  int width_ = 0;
  int height_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const Options options = parseOptions(argc, argv);
  TestWindow window(options);
  window.show();
  window.run();
  return 0;
}
