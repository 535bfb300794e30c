/*
 * Unescapes the start of an encoded frame until four message bytes are out; a frame that ends
 * sooner leaves the remaining bytes zero.
 */
#include "tessera/transport/transport.h"

#include <algorithm>

#include "wire/frame/frame.h"

namespace tessera {

std::array<uint8_t, 4> MessageHead(std::span<const uint8_t> frame) {
  std::array<uint8_t, 4> head{};
  wire::frame::Receiver receiver(head.size());
  for (size_t i = wire::frame::kFlagOffset; i < frame.size() && receiver.frame().size() < 4; ++i) {
    receiver.Feed(frame[i]);
  }
  std::ranges::copy(receiver.frame(), head.begin());
  return head;
}

}  // namespace tessera
