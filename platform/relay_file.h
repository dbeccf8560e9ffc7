#pragma once
// The relay's exchange file, one format for both sides: the tool writes the request into it and the
// relay writes the answer over it, each as the bytes EF BB BF, the text in UTF-8 and one zero byte.
#include <string>
#include <string_view>

namespace qor::relay_file {

// The file image of a text.
std::string image(std::string_view textUtf8);

// The text a file image holds: it ends at the first zero byte, and one leading byte-order mark
// (EF BB BF, or its swapped form EF BF BE) is not part of it. The bytes are handed on as they are;
// each side decides how strictly it takes them.
std::string_view text(std::string_view fileBytes);

}  // namespace qor::relay_file
