// A PipeWire video producer that behaves the way a compositor's window stream does, for tests of
// the capture's PipeWire consumer: it offers one raw video format of one size, at a variable frame
// rate (0/1), drives its own graph and sends a frame only when told, each with a VideoCrop region
// like Mutter's. Every frame paints the crop region in one colour and the rest in another (and
// the padding of padded rows magenta).
//
//   pipewire_video_source [--format=BGRx|BGRA|RGBx] [--size=WxH] [--stride=BYTES]
//                         [--crop=X,Y,W,H] [--inside=AARRGGBB] [--outside=AARRGGBB]
//                         [--memptr] [--name=NODE NAME]
//
// Without --crop no VideoCrop region is offered. It connects to the daemon the environment
// names, prints "node ID" once its node exists and "streaming" once a consumer streams from it,
// then reads commands on standard input, one a line, and answers each with "ok" once done:
//
//   frame [AARRGGBB]         a frame (in a new inside colour, kept for later frames)
//   burst C1 C2 ...          one frame per colour, back to back
//   empty                    a buffer with no data (as for a cursor-only update)
//   corrupt-header AARRGGBB  a frame whose header says it is corrupted
//   corrupt-chunk AARRGGBB   a frame whose data chunk says it is corrupted
//   crop X Y W H             the region of later frames (any values, also out of bounds)
//   chunk OFFSET SIZE STRIDE what later frames claim about their data (any values), in place
//                            of the truth; "chunk" alone goes back to the truth
//   size W H                 a new picture size, renegotiated with the consumer (answered once
//                            the consumer has agreed to it)
//   exit                     vanishes at once, as a crashing producer would
//
// It ends with standard input or when its stream fails.
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <optional>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

namespace {

using Clock = std::chrono::steady_clock;

struct Region {
  int32_t x = 0;
  int32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
};

struct ChunkClaim {
  uint32_t offset = 0;
  uint32_t size = 0;
  int32_t stride = 0;
};

// One buffer to send.
struct Frame {
  enum class Kind { Picture, Empty, CorruptHeader, CorruptChunk } kind = Kind::Picture;
  uint32_t inside = 0;
  bool last = true;  // the command is answered once this one is sent
};

struct Source {
  uint32_t format = SPA_VIDEO_FORMAT_BGRx;
  uint32_t width = 320;
  uint32_t height = 240;
  uint32_t extraStride = 0;  // bytes of padding after each row
  std::optional<Region> crop;
  uint32_t inside = 0xff0000ff;
  uint32_t outside = 0xff00ff00;
  bool memPtr = false;
  std::string name = "pipewire_video_source";
  std::optional<ChunkClaim> claim;

  pw_main_loop* loop = nullptr;
  pw_stream* stream = nullptr;
  spa_hook listener{};
  std::deque<Frame> pending;
  bool announcedNode = false;
  spa_source* flushTimer = nullptr;
  Clock::time_point lastQueued;
  Clock::time_point lastCycle;
  bool resizing = false;  // a "size" command waits for its format
  std::string input;

  uint32_t stride() const { return width * 4 + extraStride; }
};

void say(const char* line) {
  std::printf("%s\n", line);
  std::fflush(stdout);
}

uint32_t parseColour(const std::string& text) {
  return static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 16));
}

const spa_pod* formatParam(spa_pod_builder& builder, const Source& source) {
  const spa_rectangle size{source.width, source.height};
  const spa_fraction variable{0, 1};
  const spa_fraction minRate{1, 1};
  const spa_fraction maxRate{60, 1};
  return static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat,
      SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
      SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
      SPA_FORMAT_VIDEO_format, SPA_POD_Id(source.format),
      SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size),
      SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&variable),
      SPA_FORMAT_VIDEO_maxFramerate, SPA_POD_CHOICE_RANGE_Fraction(&maxRate, &minRate, &maxRate)));
}

void onParamChanged(void* data, uint32_t id, const spa_pod* param) {
  auto* source = static_cast<Source*>(data);
  if (id != SPA_PARAM_Format || !param) return;
  spa_video_info_raw info{};
  if (spa_format_video_raw_parse(param, &info) >= 0 && source->resizing &&
      info.size.width == source->width && info.size.height == source->height) {
    source->resizing = false;
    say("ok");  // the "size" command is done
  }
  uint8_t storage[1024];
  spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof storage);
  const int dataType = source->memPtr ? (1 << SPA_DATA_MemPtr) : (1 << SPA_DATA_MemFd);
  std::vector<const spa_pod*> params;
  params.push_back(static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers,
      SPA_PARAM_BUFFERS_buffers, SPA_POD_CHOICE_RANGE_Int(4, 2, 16),
      SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1),
      SPA_PARAM_BUFFERS_size, SPA_POD_Int(static_cast<int>(source->stride() * source->height)),
      SPA_PARAM_BUFFERS_stride, SPA_POD_Int(static_cast<int>(source->stride())),
      SPA_PARAM_BUFFERS_dataType, SPA_POD_CHOICE_FLAGS_Int(dataType))));
  params.push_back(static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta,
      SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
      SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header)))));
  if (source->crop) {
    params.push_back(static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta,
        SPA_PARAM_META_type, SPA_POD_Id(SPA_META_VideoCrop),
        SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_region)))));
  }
  pw_stream_update_params(source->stream, params.data(), static_cast<uint32_t>(params.size()));
}

// PipeWire moves queued buffers to the consumer in graph cycles, one a cycle and only once the
// consumer has taken the one before; a buffer that could not go (the consumer still held the
// last, or its node was not yet scheduled, as just after linking) waits for a later cycle. A
// driver that ran one cycle per frame would leave the last frame of a burst, or a first frame
// sent right after linking, waiting for the next frame. So after a frame, cycles follow every few
// milliseconds for a while.
//
// Cycles are never started closer together than that period: PipeWire 0.3.65 can merge two
// wake-ups of a consumer that come in quick succession into one ("client missed wakeups"), and
// the graph then waits for good on a cycle that never finishes, so a burst that triggered a
// cycle for each frame could leave every later frame unsent.
constexpr auto kFlushPeriod = std::chrono::milliseconds(5);
constexpr auto kFlushFor = std::chrono::milliseconds(500);

void armFlush(Source& source, std::chrono::nanoseconds after) {
  timespec value{0, static_cast<long>(after.count())};
  pw_loop_update_timer(pw_main_loop_get_loop(source.loop), source.flushTimer, &value, nullptr,
                       false);
}

void startCycle(Source& source) {
  source.lastCycle = Clock::now();
  pw_stream_trigger_process(source.stream);
}

void onFlushTimer(void* data, uint64_t) {
  auto* source = static_cast<Source*>(data);
  startCycle(*source);
  if (!source->pending.empty() || Clock::now() - source->lastQueued < kFlushFor) {
    armFlush(*source, kFlushPeriod);
  }
}

void onStateChanged(void* data, pw_stream_state, pw_stream_state state, const char* error) {
  auto* source = static_cast<Source*>(data);
  if (state == PW_STREAM_STATE_PAUSED && !source->announcedNode) {
    source->announcedNode = true;
    std::printf("node %" PRIu32 "\n", pw_stream_get_node_id(source->stream));
    std::fflush(stdout);
  } else if (state == PW_STREAM_STATE_STREAMING) {
    say("streaming");
    // Frames asked for before a consumer streamed go out now.
    if (!source->pending.empty()) armFlush(*source, kFlushPeriod);
  } else if (state == PW_STREAM_STATE_ERROR) {
    std::fprintf(stderr, "pipewire_video_source: stream error: %s\n", error ? error : "");
    pw_main_loop_quit(source->loop);
  }
}

bool insideRegion(const Region& region, int64_t x, int64_t y) {
  return x >= region.x && y >= region.y && x < int64_t{region.x} + region.width &&
         y < int64_t{region.y} + region.height;
}

void paint(const Source& source, uint8_t* pixels, uint32_t inside) {
  const uint32_t padding = 0xffff00ff;  // magenta: never in the picture
  for (uint32_t y = 0; y < source.height; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(pixels + size_t{y} * source.stride());
    for (uint32_t x = 0; x < source.width; ++x) {
      const bool in = !source.crop || insideRegion(*source.crop, x, y);
      row[x] = in ? inside : source.outside;
    }
    for (uint32_t x = source.width; x < source.stride() / 4; ++x) row[x] = padding;
  }
}

void onProcess(void* data) {
  auto* source = static_cast<Source*>(data);
  if (source->pending.empty()) return;
  pw_buffer* buffer = pw_stream_dequeue_buffer(source->stream);
  if (!buffer) return;  // all with the consumer: tried again on the next trigger
  spa_buffer* spa = buffer->buffer;
  spa_data& plane = spa->datas[0];
  const uint32_t size = source->stride() * source->height;
  if (plane.maxsize < size) {
    // A buffer of the size before a "size" command, the new ones still to come: it goes back
    // empty.
    if (plane.chunk) plane.chunk->size = 0;
    pw_stream_queue_buffer(source->stream, buffer);
    return;
  }
  const Frame frame = source->pending.front();
  source->pending.pop_front();
  if (auto* header = static_cast<spa_meta_header*>(
          spa_buffer_find_meta_data(spa, SPA_META_Header, sizeof(spa_meta_header)))) {
    *header = {};
    if (frame.kind == Frame::Kind::CorruptHeader) header->flags = SPA_META_HEADER_FLAG_CORRUPTED;
  }
  if (auto* crop = static_cast<spa_meta_region*>(
          spa_buffer_find_meta_data(spa, SPA_META_VideoCrop, sizeof(spa_meta_region)))) {
    const Region region = source->crop.value_or(Region{});
    crop->region = {{region.x, region.y}, {region.width, region.height}};
  }
  plane.chunk->flags = frame.kind == Frame::Kind::CorruptChunk ? SPA_CHUNK_FLAG_CORRUPTED : 0;
  if (frame.kind == Frame::Kind::Empty || !plane.data) {
    plane.chunk->offset = 0;
    plane.chunk->size = 0;
    plane.chunk->stride = static_cast<int32_t>(source->stride());
  } else {
    paint(*source, static_cast<uint8_t*>(plane.data), frame.inside);
    const ChunkClaim claim =
        source->claim.value_or(ChunkClaim{0, size, static_cast<int32_t>(source->stride())});
    plane.chunk->offset = claim.offset;
    plane.chunk->size = claim.size;
    plane.chunk->stride = claim.stride;
  }
  pw_stream_queue_buffer(source->stream, buffer);
  source->lastQueued = Clock::now();
  if (frame.last) say("ok");
}

void send(Source& source, Frame frame) {
  source.pending.push_back(frame);
  const auto sinceCycle = Clock::now() - source.lastCycle;
  if (sinceCycle >= kFlushPeriod) {
    startCycle(source);
    armFlush(source, kFlushPeriod);
  } else {
    armFlush(source, kFlushPeriod - sinceCycle);
  }
}

void renegotiate(Source& source) {
  uint8_t storage[1024];
  spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof storage);
  const spa_pod* params[] = {formatParam(builder, source)};
  pw_stream_update_params(source.stream, params, 1);
}

void runCommand(Source& source, const std::string& line) {
  std::istringstream words(line);
  std::string command;
  words >> command;
  if (command == "frame") {
    std::string colour;
    if (words >> colour) source.inside = parseColour(colour);
    send(source, {Frame::Kind::Picture, source.inside});
  } else if (command == "burst") {
    std::vector<uint32_t> colours;
    for (std::string colour; words >> colour;) colours.push_back(parseColour(colour));
    for (size_t i = 0; i < colours.size(); ++i) {
      source.inside = colours[i];
      send(source, {Frame::Kind::Picture, colours[i], i + 1 == colours.size()});
    }
  } else if (command == "empty") {
    send(source, {Frame::Kind::Empty, source.inside});
  } else if (command == "corrupt-header" || command == "corrupt-chunk") {
    std::string colour;
    words >> colour;
    send(source, {command == "corrupt-header" ? Frame::Kind::CorruptHeader
                                              : Frame::Kind::CorruptChunk,
                  parseColour(colour)});
  } else if (command == "crop") {
    Region region;
    words >> region.x >> region.y >> region.width >> region.height;
    source.crop = region;
    say("ok");
  } else if (command == "chunk") {
    ChunkClaim claim;
    if (words >> claim.offset >> claim.size >> claim.stride) {
      source.claim = claim;
    } else {
      source.claim.reset();
    }
    say("ok");
  } else if (command == "size") {
    words >> source.width >> source.height;
    source.resizing = true;
    renegotiate(source);
  } else if (command == "exit") {
    std::_Exit(0);
  } else {
    std::fprintf(stderr, "pipewire_video_source: unknown command: %s\n", line.c_str());
  }
}

void onInput(void* data, int fd, uint32_t mask) {
  auto* source = static_cast<Source*>(data);
  char chunk[512];
  const ssize_t got = (mask & SPA_IO_IN) ? ::read(fd, chunk, sizeof chunk) : 0;
  if (got <= 0) {
    pw_main_loop_quit(source->loop);
    return;
  }
  source->input.append(chunk, static_cast<size_t>(got));
  for (size_t end; (end = source->input.find('\n')) != std::string::npos;) {
    const std::string line = source->input.substr(0, end);
    source->input.erase(0, end + 1);
    if (!line.empty()) runCommand(*source, line);
  }
}

bool parseArguments(int argc, char** argv, Source& source) {
  uint32_t stride = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    const auto value = [&](const char* prefix) -> std::optional<std::string> {
      const size_t length = std::strlen(prefix);
      if (argument.compare(0, length, prefix) != 0) return std::nullopt;
      return argument.substr(length);
    };
    if (const auto format = value("--format=")) {
      if (*format == "BGRx") {
        source.format = SPA_VIDEO_FORMAT_BGRx;
      } else if (*format == "BGRA") {
        source.format = SPA_VIDEO_FORMAT_BGRA;
      } else if (*format == "RGBx") {
        source.format = SPA_VIDEO_FORMAT_RGBx;
      } else {
        return false;
      }
    } else if (const auto size = value("--size=")) {
      if (std::sscanf(size->c_str(), "%" SCNu32 "x%" SCNu32, &source.width, &source.height) != 2) {
        return false;
      }
    } else if (const auto bytes = value("--stride=")) {
      stride = static_cast<uint32_t>(std::strtoul(bytes->c_str(), nullptr, 10));
    } else if (const auto crop = value("--crop=")) {
      Region region;
      if (std::sscanf(crop->c_str(), "%" SCNd32 ",%" SCNd32 ",%" SCNu32 ",%" SCNu32, &region.x,
                      &region.y, &region.width, &region.height) != 4) {
        return false;
      }
      source.crop = region;
    } else if (const auto inside = value("--inside=")) {
      source.inside = parseColour(*inside);
    } else if (const auto outside = value("--outside=")) {
      source.outside = parseColour(*outside);
    } else if (argument == "--memptr") {
      source.memPtr = true;
    } else if (const auto name = value("--name=")) {
      source.name = *name;
    } else {
      return false;
    }
  }
  if (stride != 0) {
    if (stride < source.width * 4 || stride % 4 != 0) return false;
    source.extraStride = stride - source.width * 4;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Source source;
  if (!parseArguments(argc, argv, source)) {
    std::fprintf(stderr,
                 "usage: pipewire_video_source [--format=BGRx|BGRA|RGBx] [--size=WxH] "
                 "[--stride=BYTES] [--crop=X,Y,W,H] [--inside=AARRGGBB] [--outside=AARRGGBB] "
                 "[--memptr] [--name=NODE NAME]\n");
    return 2;
  }
  pw_init(&argc, &argv);
  source.loop = pw_main_loop_new(nullptr);
  pw_loop* loop = pw_main_loop_get_loop(source.loop);
  source.flushTimer = pw_loop_add_timer(loop, onFlushTimer, &source);
  pw_loop_add_io(loop, STDIN_FILENO, SPA_IO_IN | SPA_IO_HUP | SPA_IO_ERR, false, onInput,
                 &source);

  pw_properties* props = pw_properties_new(
      PW_KEY_MEDIA_CLASS, "Video/Source", PW_KEY_NODE_NAME, source.name.c_str(), nullptr);
  pw_context* context = pw_context_new(loop, nullptr, 0);
  pw_core* core = context ? pw_context_connect(context, nullptr, 0) : nullptr;
  if (!core) {
    std::fprintf(stderr, "pipewire_video_source: cannot connect to PipeWire: %s\n",
                 std::strerror(errno));
    return 1;
  }
  source.stream = pw_stream_new(core, source.name.c_str(), props);
  pw_stream_events events{};
  events.version = PW_VERSION_STREAM_EVENTS;
  events.state_changed = onStateChanged;
  events.param_changed = onParamChanged;
  events.process = onProcess;
  pw_stream_add_listener(source.stream, &source.listener, &events, &source);

  uint8_t storage[1024];
  spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof storage);
  const spa_pod* params[] = {formatParam(builder, source)};
  if (pw_stream_connect(source.stream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
                        static_cast<pw_stream_flags>(PW_STREAM_FLAG_DRIVER |
                                                     PW_STREAM_FLAG_MAP_BUFFERS),
                        params, 1) < 0) {
    std::fprintf(stderr, "pipewire_video_source: cannot connect the stream\n");
    return 1;
  }
  pw_main_loop_run(source.loop);
  pw_stream_destroy(source.stream);
  pw_core_disconnect(core);
  pw_context_destroy(context);
  pw_main_loop_destroy(source.loop);
  return 0;
}
