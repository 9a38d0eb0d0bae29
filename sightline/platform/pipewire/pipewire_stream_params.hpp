#pragma once

#include <cstdint>
#include <vector>

struct spa_pod;
struct spa_pod_builder;

namespace sightline {

// The parameters a window stream's consumer gives PipeWire, built into the builder's buffer (4 KiB
// hold them all).

// What the consumer takes: raw video in BGRA or BGRx, of any size (`preferredWidth` ×
// `preferredHeight` when the producer lets the consumer choose), at any frame rate (variable,
// 0/1, preferred: window streams send frames on damage only), and at most
// `rateNumerator`/`rateDenominator` frames a second (the format's maxFramerate).
const spa_pod* videoFormatParam(spa_pod_builder& builder, uint32_t preferredWidth,
                                uint32_t preferredHeight, uint32_t rateNumerator,
                                uint32_t rateDenominator);

// Once a format is agreed: buffers in memory the consumer maps itself (MemFd or MemPtr, never
// DMA-BUF), with a header (its flags mark corrupted buffers) and a VideoCrop region.
std::vector<const spa_pod*> bufferParams(spa_pod_builder& builder);

}  // namespace sightline
