// Opens one recording stream on the sound server named by the environment and keeps it open
// until the process is ended, throwing the audio away. Used by tests and benchmarks to stand in
// for applications that record in ways a command-line recorder can't: a stream that starts
// corked, or a level-meter stream with peak detection.
//
//   pulse_record_stream [--device=SOURCE] [--name=MEDIA NAME] [--corked] [--peak-detect]
//                       [--property=KEY=VALUE]...
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <pulse/context.h>
#include <pulse/mainloop.h>
#include <pulse/proplist.h>
#include <pulse/stream.h>

namespace {

struct Options {
  std::string device;
  std::string name = "recording";
  bool corked = false;
  bool peakDetect = false;
  std::vector<std::pair<std::string, std::string>> properties;
};

struct Recorder {
  Options options;
  pa_mainloop* loop = nullptr;
  pa_stream* stream = nullptr;
};

void dropAudio(pa_stream* stream, size_t, void*) {
  const void* data = nullptr;
  size_t length = 0;
  while (pa_stream_readable_size(stream) > 0 && pa_stream_peek(stream, &data, &length) == 0) {
    if (length == 0) break;
    pa_stream_drop(stream);
  }
}

void quitWhenStreamEnds(pa_stream* stream, void* data) {
  const pa_stream_state_t state = pa_stream_get_state(stream);
  if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) {
    pa_mainloop_quit(static_cast<Recorder*>(data)->loop, 1);
  }
}

void startStream(pa_context* context, Recorder& recorder) {
  const Options& options = recorder.options;
  pa_proplist* properties = pa_proplist_new();
  for (const auto& [key, value] : options.properties) {
    pa_proplist_sets(properties, key.c_str(), value.c_str());
  }
  const pa_sample_spec spec = {PA_SAMPLE_FLOAT32LE, options.peakDetect ? 25u : 16000u, 1};
  recorder.stream = pa_stream_new_with_proplist(context, options.name.c_str(), &spec, nullptr,
                                                properties);
  pa_proplist_free(properties);
  pa_stream_set_read_callback(recorder.stream, dropAudio, nullptr);
  pa_stream_set_state_callback(recorder.stream, quitWhenStreamEnds, &recorder);
  int flags = PA_STREAM_ADJUST_LATENCY;
  if (options.corked) flags |= PA_STREAM_START_CORKED;
  if (options.peakDetect) flags |= PA_STREAM_PEAK_DETECT | PA_STREAM_DONT_MOVE;
  const char* device = options.device.empty() ? nullptr : options.device.c_str();
  if (pa_stream_connect_record(recorder.stream, device, nullptr,
                               static_cast<pa_stream_flags_t>(flags)) < 0) {
    pa_mainloop_quit(recorder.loop, 1);
  }
}

void onContextState(pa_context* context, void* data) {
  auto* recorder = static_cast<Recorder*>(data);
  switch (pa_context_get_state(context)) {
    case PA_CONTEXT_READY:
      startStream(context, *recorder);
      break;
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
      pa_mainloop_quit(recorder->loop, 1);
      break;
    default:
      break;
  }
}

bool parseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    auto valueOf = [&](const char* prefix) -> const char* {
      const size_t length = std::strlen(prefix);
      return argument.compare(0, length, prefix) == 0 ? argv[i] + length : nullptr;
    };
    if (const char* device = valueOf("--device=")) {
      options.device = device;
    } else if (const char* name = valueOf("--name=")) {
      options.name = name;
    } else if (argument == "--corked") {
      options.corked = true;
    } else if (argument == "--peak-detect") {
      options.peakDetect = true;
    } else if (const char* property = valueOf("--property=")) {
      const char* equals = std::strchr(property, '=');
      if (!equals) return false;
      options.properties.emplace_back(std::string(property, equals), equals + 1);
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Recorder recorder;
  if (!parseOptions(argc, argv, recorder.options)) {
    std::fprintf(stderr, "usage: %s [--device=SOURCE] [--name=NAME] [--corked] [--peak-detect] "
                         "[--property=KEY=VALUE]...\n", argv[0]);
    return 2;
  }
  recorder.loop = pa_mainloop_new();
  pa_context* context = pa_context_new(pa_mainloop_get_api(recorder.loop), "pulse_record_stream");
  pa_context_set_state_callback(context, onContextState, &recorder);
  if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return 1;
  int status = 0;
  pa_mainloop_run(recorder.loop, &status);
  if (recorder.stream) pa_stream_unref(recorder.stream);
  pa_context_unref(context);
  pa_mainloop_free(recorder.loop);
  return status;
}
