// A checksum of bytes (64-bit FNV-1a), carried on piece by piece: of the
// inputs a run depends on, of what its outputs hold, and of a results file
// as a whole, so that a run that goes on from another can tell they are
// the ones it left.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace vornix {

class Fnv1a {
 public:
  Fnv1a() = default;
  void add(const char* data, std::size_t size) {
    for (std::size_t i = 0; i < size; i++) {
      value_ ^= static_cast<unsigned char>(data[i]);
      value_ *= 1099511628211ull;
    }
  }
  void add(const std::string& text) { add(text.data(), text.size()); }
  // 16 hexadecimal digits, and back (none when `hex` is not such).
  std::string hex() const;
  static std::optional<Fnv1a> from_hex(const std::string& hex);

 private:
  std::uint64_t value_ = 14695981039346656037ull;
};

// The checksum of the first `bytes` bytes of the file `path` (all of it
// when negative, its length then in *size); none when it cannot be read or
// holds fewer.
std::optional<Fnv1a> file_prefix_sum(const std::string& path, long long bytes = -1,
                                     long long* size = nullptr);

}  // namespace vornix
