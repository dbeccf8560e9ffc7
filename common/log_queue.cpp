/*
 * Keeps the queue as one text buffer and a vector of record sizes, with head_ and first_ marking
 * how much of each has been dropped at the front. Appends add to the back. dropFront moves both
 * markers together, and compact sometimes erases the dropped prefix so memory stays bounded.
 * trimTo builds on dropFront, and takeFrom builds on swap and clear.
 */
#include "common/log_queue.h"

#include <utility>

namespace qor {

namespace {
// Dropped space is given back once it is both this large and half the buffer: each byte is moved at
// most about once, however the queue is used.
constexpr size_t kCompactBytes = 64 * 1024;
// The same rule holds for the size vector: at least 1,024 dropped entries that are also half of
// it.
constexpr size_t kCompactLines = 1024;
}  // namespace

void LogLineQueue::append(std::string_view stamp, std::string_view text) {
  text_.append(stamp);
  text_.append(text);
  text_.append("\r\n", 2);
  // Each size counts the stamp, the text and the two CR LF bytes, so a 21-byte stamp and 5-byte
  // text record 28. visit and dropFront walk the buffer by these sizes.
  sizes_.push_back(stamp.size() + text.size() + 2);
}

void LogLineQueue::dropFront(size_t n) {
  // Both markers advance together, so head_ always starts the record at first_.
  for (; n > 0 && !empty(); --n) head_ += sizes_[first_++];
  if (empty()) {
    // Once everything is dropped, clearing resets both markers to 0 and is cheaper than
    // compacting.
    clear();
    return;
  }
  compact();
}

void LogLineQueue::trimTo(size_t maxBytes) {
  size_t n = 0;
  // Counts the oldest records to drop, stopping one short of lines(). With sizes 30, 30, 30 and
  // maxBytes 50, two are dropped and 30 bytes remain.
  size_t left = bytes();
  while (left > maxBytes && n + 1 < lines()) left -= sizes_[first_ + n++];
  if (n > 0) dropFront(n);
}

void LogLineQueue::takeFrom(LogLineQueue& other) {
  if (other.empty()) return;
  if (empty()) {
    // With this queue empty, a swap hands over other's buffers without copying, and clear then
    // empties the old storage left in other.
    swap(other);
    other.clear();
    return;
  }
  // Only other's live part, from its head_ and first_ on, is appended.
  text_.append(other.text_, other.head_, std::string::npos);
  sizes_.insert(sizes_.end(), other.sizes_.begin() + static_cast<std::ptrdiff_t>(other.first_), other.sizes_.end());
  other.clear();
}

void LogLineQueue::swap(LogLineQueue& other) noexcept {
  text_.swap(other.text_);
  sizes_.swap(other.sizes_);
  std::swap(head_, other.head_);
  std::swap(first_, other.first_);
}

void LogLineQueue::clear() {
  text_.clear();
  sizes_.clear();
  head_ = 0;
  first_ = 0;
}

void LogLineQueue::compact() {
  // The erase runs only when the dropped prefix is both large and at least half the buffer, so its
  // cost stays proportional to bytes already dropped.
  if (head_ >= kCompactBytes && head_ * 2 >= text_.size()) {
    text_.erase(0, head_);
    head_ = 0;
  }
  if (first_ >= kCompactLines && first_ * 2 >= sizes_.size()) {
    sizes_.erase(sizes_.begin(), sizes_.begin() + static_cast<std::ptrdiff_t>(first_));
    first_ = 0;
  }
}

}  // namespace qor
