// The error of an output file that could not be written: one line naming the
// file and, when the system gave one, the reason.
#pragma once

#include <cstring>
#include <string>

#include "vornix/error.h"

namespace ondrel {

// `desc` says what the file is ("results file"), `err` is the errno of the
// failure or 0.
inline vornix::WriteError writeerror(const char* desc, const std::string& path,
                                     int err) {
  if (err == 0)
    return vornix::WriteError(
        vornix::format("ERROR: could not write the %s \"%s\"\n", desc, path.c_str()));
  return vornix::WriteError(vornix::format("ERROR: could not write the %s \"%s\": %s\n",
                                           desc, path.c_str(), std::strerror(err)));
}

}  // namespace ondrel
