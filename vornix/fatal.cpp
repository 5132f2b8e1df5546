// The shared errors, the stop of a failed run and the checked allocator
// (the crash handler is crash.cpp's).
#include "vornix/fatal.h"

#include <cstdlib>
#include <new>

#ifndef ONDREL_MAINTAINER
#define ONDREL_MAINTAINER "maintainer@example.org"
#endif
// The extern declaration in fatal.h gives this constant external linkage; without it in view, a
// const at namespace scope would be private to this file.
const char* const maintainer_address = ONDREL_MAINTAINER;

namespace {

// Shared by end_of_file and end_of_answers, so the user sees the same words while a catcher can
// still tell the two apart by type.
const char* const eof_text = "\n\nERROR: Unexpected end-of-file.\n\n";

// The allocator's refusal of a block of x bytes.
std::string refusal_text(long x) {
  return vornix::format(
      "ERROR: a function asked for an inappropriate amount of memory:"
      "  %ld bytes\n"
      "       This can mean one of two things:\n"
      "       1.  The input file is incorrect"
      " (perhaps it was not saved as Text Only),\n"
      "       2.  There is a bug in the program.\n"
      "       Please check your input file carefully.\n"
      "       If it seems to be a bug, please mail %s\n"
      "       with the name of the program, your computer system type,\n"
      "       a full description of the problem, and with the input data "
      "file.\n",
      x, maintainer_address);
}

}  // namespace

namespace vornix {

InputError end_of_file() { return InputError(eof_text); }

DialogueError end_of_answers() { return DialogueError(eof_text); }

Error out_of_memory() { return Error("Error allocating memory\n"); }

// The failure must not be null, since it is rethrown here to find its type. The handlers run from
// specific to general: Error and std::bad_alloc both derive from std::exception, whose handler
// would otherwise take them and lose the status or the wording.
Stop stop_for(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const Error& e) {
    return {e.text(), e.status()};
  } catch (const std::bad_alloc&) {
    return {out_of_memory().text(), 255};
  } catch (const std::exception& e) {
    std::string text = std::string("ERROR: ") + e.what();
    // The prefix keeps the text from being empty, so back() is valid even for an empty message.
    if (text.back() != '\n') text += '\n';
    return {text, 255};
  } catch (...) {
    return {"ERROR: the run failed for a reason it cannot name\n", 255};
  }
}

}  // namespace vornix

void* mymalloc(long x) {
  // The check comes before the cast to size_t, where a negative count would turn into a huge one.
  if (x <= 0 || x > 1000000000L) throw vornix::InputError(refusal_text(x));
  void* block = std::calloc(1, static_cast<std::size_t>(x));
  if (block == nullptr) throw vornix::out_of_memory();
  return block;
}
