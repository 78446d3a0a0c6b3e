/*
 * Keeps the process-wide object layer pointer in an atomic; the release store publishes a layer's
 * contents to acquiring readers.
 */
#include "oracle/engine/OraObjectLayer.h"

#include <atomic>

namespace kx {

namespace {
std::atomic<TOraObjectLayer*> GObjectLayer{nullptr};
}  // namespace

TOraObjectLayer* OraObjectLayer() { return GObjectLayer.load(std::memory_order_acquire); }

void SetOraObjectLayer(TOraObjectLayer* layer) { GObjectLayer.store(layer, std::memory_order_release); }

}  // namespace kx
