#pragma once
// Reading integers from text in one place, with one clamping rule. Header-only: the separate
// programs and the stand-alone libraries use it without linking more of the platform layer.
//
// The rule: a number beyond the range of int is held at INT_MIN or INT_MAX, never wrapped and never
// undefined (as atoi is). The private-profile engine's GetPrivateProfileInt follows the same rule.
#include <climits>
#include <cstdint>
#include <optional>
#include <string_view>

namespace qor {

namespace detail {

// Digits from the front of text, held at limit; how many digits were read goes to count.
inline int64_t clampedDigits(std::string_view& text, int64_t limit, size_t& count) {
  int64_t n = 0;
  count = 0;
  while (!text.empty() && text.front() >= '0' && text.front() <= '9') {
    n = n * 10 + (text.front() - '0');
    if (n > limit) n = limit;
    text.remove_prefix(1);
    ++count;
  }
  return n;
}

}  // namespace detail

// The decimal number at the start of text, as the C library reads one: white space skipped, an
// optional sign, then digits; whatever follows them is ignored. def when no digit follows.
inline int leadingInt(std::string_view text, int def) {
  while (!text.empty() && (text.front() == ' ' || (text.front() >= '\t' && text.front() <= '\r')))
    text.remove_prefix(1);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  size_t digits = 0;
  int64_t n = detail::clampedDigits(text, static_cast<int64_t>(INT_MAX) + 1, digits);
  if (digits == 0) return def;
  if (negative) return static_cast<int>(-n);
  return static_cast<int>(n > INT_MAX ? INT_MAX : n);
}

// The whole text as a decimal number: an optional minus sign and digits, nothing else (no blanks,
// no plus sign). None for anything else and for a number outside [lo, hi]; no clamping here,
// since a value out of range is an error of the input.
inline std::optional<int> wholeInt(std::string_view text, int lo = INT_MIN, int hi = INT_MAX) {
  bool negative = !text.empty() && text.front() == '-';
  if (negative) text.remove_prefix(1);
  size_t digits = 0;
  int64_t n = detail::clampedDigits(text, static_cast<int64_t>(INT_MAX) + 2, digits);
  if (digits == 0 || !text.empty()) return std::nullopt;
  if (negative) n = -n;
  if (n < lo || n > hi) return std::nullopt;
  return static_cast<int>(n);
}

}  // namespace qor
