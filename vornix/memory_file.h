// A FILE* whose bytes are kept in memory, for output that is made now and
// written later.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "vornix/fatal.h"

namespace vornix {

class MemoryFile {
 public:
  MemoryFile() : f_(open_memstream(&buf_, &size_)) {
    if (f_ == nullptr) throw out_of_memory();
  }
  ~MemoryFile() {
    if (f_ != nullptr) std::fclose(f_);
    std::free(buf_);
  }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;
  std::FILE* get() { return f_; }
  // Everything written so far.
  std::string text() {
    std::fflush(f_);
    return std::string(buf_, size_);
  }

 private:
  char* buf_ = nullptr;
  std::size_t size_ = 0;
  std::FILE* f_;
};

}  // namespace vornix
