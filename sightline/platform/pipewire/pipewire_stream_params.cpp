#include "sightline/platform/pipewire/pipewire_stream_params.hpp"

#include <spa/buffer/buffer.h>
#include <spa/buffer/meta.h>
#include <spa/param/param.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

namespace sightline {
namespace {

// The largest picture a side of which PipeWire's producers offer (Mutter's limit).
constexpr uint32_t kMaxSide = 16384;

}  // namespace

const spa_pod* videoFormatParam(spa_pod_builder& builder, uint32_t preferredWidth,
                                uint32_t preferredHeight, uint32_t rateNumerator,
                                uint32_t rateDenominator) {
  const spa_rectangle size{preferredWidth, preferredHeight};
  const spa_rectangle minSize{1, 1};
  const spa_rectangle maxSize{kMaxSide, kMaxSide};
  // A fixed frame rate is taken too (a camera-like producer sends 30/1); a damage-driven one
  // says 0/1.
  const spa_fraction variableRate{0, 1};
  const spa_fraction highestRate{1000, 1};
  const spa_fraction maxRate{rateNumerator, rateDenominator};
  return static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat,
      SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
      SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
      SPA_FORMAT_VIDEO_format,
      SPA_POD_CHOICE_ENUM_Id(3, SPA_VIDEO_FORMAT_BGRA, SPA_VIDEO_FORMAT_BGRA,
                             SPA_VIDEO_FORMAT_BGRx),
      SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&size, &minSize, &maxSize),
      SPA_FORMAT_VIDEO_framerate,
      SPA_POD_CHOICE_RANGE_Fraction(&variableRate, &variableRate, &highestRate),
      SPA_FORMAT_VIDEO_maxFramerate,
      SPA_POD_CHOICE_RANGE_Fraction(&maxRate, &variableRate, &maxRate)));
}

std::vector<const spa_pod*> bufferParams(spa_pod_builder& builder) {
  std::vector<const spa_pod*> params;
  // One buffer may be kept back until the frame interval allows it, so more than one helps the
  // producer; any count it can do is taken.
  params.push_back(static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers,
      SPA_PARAM_BUFFERS_buffers, SPA_POD_CHOICE_RANGE_Int(8, 1, 32),
      SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1),
      SPA_PARAM_BUFFERS_dataType,
      SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr)))));
  params.push_back(static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta,
      SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
      SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header)))));
  params.push_back(static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta,
      SPA_PARAM_META_type, SPA_POD_Id(SPA_META_VideoCrop),
      SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_region)))));
  return params;
}

}  // namespace sightline
