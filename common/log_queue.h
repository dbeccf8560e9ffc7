#pragma once
// Storage of the message-window queue: whole records (stamp, text, CR LF) as UTF-8, back to back in
// one buffer. Queueing a line costs an append and handing the lot to the flush costs a swap, so
// producers never wait for a conversion or a copy; the UTF-16 form is made while placing a batch.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qor {

class LogLineQueue {
 public:
  void append(std::string_view stamp, std::string_view text);
  bool empty() const { return first_ == sizes_.size(); }
  size_t lines() const { return sizes_.size() - first_; }
  // Bytes queued. As UTF-16 no record has more code units than it has UTF-8 bytes, so twice this is
  // the most the lines can take in the area.
  size_t bytes() const { return text_.size() - head_; }
  // Calls visit(record) from the oldest record on until it returns false.
  template <class Visit>
  void visit(Visit&& visit) const {
    size_t at = head_;
    for (size_t k = first_; k < sizes_.size(); ++k) {
      if (!visit(std::string_view(text_).substr(at, sizes_[k]))) return;
      at += sizes_[k];
    }
  }
  // Drops the n oldest records (all when there are fewer).
  void dropFront(size_t n);
  // Drops the oldest records while more than maxBytes are queued; the newest always stays.
  void trimTo(size_t maxBytes);
  // Moves every record of `other` behind these; `other` ends empty, its storage kept for reuse.
  void takeFrom(LogLineQueue& other);
  void swap(LogLineQueue& other) noexcept;
  // Empties the queue, keeping its storage.
  void clear();

 private:
  void compact();
  std::string text_;
  size_t head_ = 0;  // text_ before it is dropped
  std::vector<size_t> sizes_;
  size_t first_ = 0;  // sizes_ before it are dropped
};

}  // namespace qor
