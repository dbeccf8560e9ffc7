#pragma once
// The strict UTF-8 reader of the relay's exchange file. It refuses every malformed form instead of
// repairing it, because a request that was damaged on the way must not reach the server half-read.
#include <stdexcept>
#include <string>
#include <string_view>

namespace qor::relay {

// A malformed request file; what() is one of the texts below.
class utf_error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

namespace utf8_text {
inline constexpr const char* kTooManyFollowers = "malformd UTF-8: too many followers";
inline constexpr const char* kNotEnoughFollowers = "malformd UTF-8: not enough followers";
inline constexpr const char* kOverlong[] = {"",
                                            "",
                                            "overlong 2 bytes sequence",
                                            "overlong 3 bytes sequence",
                                            "overlong 4 bytes sequence",
                                            "overlong 5 bytes sequence",
                                            "overlong 6 bytes sequence"};
inline constexpr const char* kBadSequence = "Bad UTF-8 sequence";
inline constexpr const char* kSurrogate = "Bad Unicode character - unexpected surrogate";
inline constexpr const char* kBadCharacter = "Bad Unicode character";
inline constexpr const char* kOutsideUnicode = "bad character: outside Unicode space";
}  // namespace utf8_text

// Sequences of up to six bytes are read; characters above U+FFFF become surrogate pairs.
// Refused: a follower byte where a character should start (kBadSequence), a lead byte announcing more
// than five followers (kTooManyFollowers), a sequence cut short (kNotEnoughFollowers), a character
// written longer than needed (kOverlong[n]), a surrogate code point (kSurrogate), U+FFFF, which wide
// streams take for their end marker (kBadCharacter), and values above U+10FFFF (kOutsideUnicode).
class utf8cvt {
 public:
  static std::u16string decode(std::string_view bytes);  // throws utf_error
};

}  // namespace qor::relay
