#pragma once
// Bytes of a site file and what keeps them alive.

#include <memory>
#include <string_view>
#include <utility>
#include <vector>

namespace skerrow::viewer {

struct Blob {
  std::shared_ptr<const void> owner;
  std::string_view bytes;
};

template <typename T>
Blob blobOf(std::vector<T> values) {
  auto kept = std::make_shared<const std::vector<T>>(std::move(values));
  const std::string_view bytes(reinterpret_cast<const char*>(kept->data()),
                               kept->size() * sizeof(T));
  return {std::move(kept), bytes};
}

}  // namespace skerrow::viewer
