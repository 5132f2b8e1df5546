// Text that other programs read: whether bytes are UTF-8 that XML, JSON
// and a terminal take as they stand, and how a message shows bytes that
// are not.
#pragma once

#include <string>

namespace vornix {

// What keeps the text from standing in the outputs as it is: "" when it is
// UTF-8 of characters XML allows, without control characters (a tab
// excepted); else "is not UTF-8 text" or "holds a control character".
std::string unfit_text(const std::string& text);

// The text as a message may echo it: printable ASCII and whole UTF-8
// characters as they are, every other byte as \xHH.
std::string shown_text(const std::string& text);

}  // namespace vornix
