// Values as bytes and back, for sending them to another process of the same
// build: numbers as their bytes in memory, vectors and strings with their
// length first.
#pragma once

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace vornix {

// Packer appends values to one string and Unpacker reads them back through a moving offset.
// Nothing in the bytes names a type, so the gets must use the same types in the same order as the
// puts. Vectors and strings go out as a 64-bit count and then their contents: the string "abc"
// takes 8 + 3 = 11 bytes.
class Packer {
 public:
  template <class T>
  void put(const T& v) {
    static_assert(std::is_trivially_copyable<T>::value, "plain values only");
    const char* p = reinterpret_cast<const char*>(&v);
    bytes_.append(p, sizeof v);
  }
  template <class T>
  void put(const std::vector<T>& v) {
    put<std::uint64_t>(v.size());
    for (const T& x : v) put(x);
  }
  void put(const std::string& s) {
    put<std::uint64_t>(s.size());
    bytes_ += s;
  }
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

class Unpacker {
 public:
  explicit Unpacker(const std::string& bytes) : bytes_(bytes) {}
  template <class T>
  void get(T& v) {
    static_assert(std::is_trivially_copyable<T>::value, "plain values only");
    need(sizeof v);
    std::memcpy(&v, bytes_.data() + at_, sizeof v);
    at_ += sizeof v;
  }
  template <class T>
  void get(std::vector<T>& v) {
    std::uint64_t n = 0;
    get(n);
    v.assign(static_cast<std::size_t>(n), T());
    for (T& x : v) get(x);
  }
  void get(std::string& s) {
    std::uint64_t n = 0;
    get(n);
    need(static_cast<std::size_t>(n));
    s.assign(bytes_.data() + at_, static_cast<std::size_t>(n));
    at_ += static_cast<std::size_t>(n);
  }
  template <class T>
  T take() {
    T v{};
    get(v);
    return v;
  }

 private:
  void need(std::size_t n) const {
    // at_ moves on only after this check has passed, so it stays within the size and the unsigned
    // subtraction cannot wrap.
    if (bytes_.size() - at_ < n) throw std::runtime_error("message cut short");
  }
  // Held by reference, so the packed string must outlive the Unpacker and stay unchanged while it
  // is read.
  const std::string& bytes_;
  std::size_t at_ = 0;
};

}  // namespace vornix
