#pragma once
// The light tree reader: the tools' own tolerant XML reader for the hot paths (wait answers, bridge
// requests). It never refuses a text for being malformed: it builds what it can see into a tree under
// a top node named "XML_DOC" and answers child, attribute and text queries through a cursor.
//
// How it reads:
// - carriage return, line feed and tab are dropped from names, values and text (inside a tag they
//   separate, as a blank does);
// - comments are kept as comment entries of the enclosing element, not as its text;
// - CDATA content is appended to the element's text unchanged;
// - an end tag closes the current element whatever its name;
// - "<?...?>" (the XML declaration, processing instructions) is read like an element with attributes and
//   closed at once; "<!DOCTYPE ...>" and other "<!" markup is skipped;
// - attribute values are quoted with ' or " (an unquoted value runs to a blank or ">");
// - entity references are left as written.
// Names, values and texts may have any length; nesting depth is limited only by memory.
// Texts are UTF-8. One thread at a time.
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qor {

class XmlLightTree {
 public:
  static constexpr std::string_view kTopName = "XML_DOC";

  XmlLightTree();
  XmlLightTree(const XmlLightTree&) = delete;
  XmlLightTree& operator=(const XmlLightTree&) = delete;

  // Builds the tree anew; the cursor goes to the top node. False when the text holds no markup at all
  // (or is 4 GB or more).
  bool load(std::string_view text);

  // The first child of the cursor named name becomes the cursor; false (cursor stays) when there is none.
  bool toChild(std::string_view name);
  // The first element child of the cursor (declarations are passed over); false when there is none.
  bool toChild();
  // The next sibling of the cursor named name; false when there is none.
  bool toNext(std::string_view name);
  // The cursor's parent; false at the top node.
  bool toParent();
  // Back to the top node.
  void toTop() { cursor_ = 0; }

  // The value of the cursor's attribute name (first of that name); false when missing.
  bool getAttribute(std::string_view name, std::string& value) const;
  // The cursor's text (without comments, with CDATA content); false when it has none.
  bool getText(std::string& text) const;

  std::string_view name() const { return cursor_ == 0 ? kTopName : view(nodes_[cursor_].name); }
  std::vector<std::string_view> comments() const;
  // Number of nodes including the top node.
  size_t size() const { return nodes_.size(); }

 private:
  static constexpr uint32_t kNone = UINT32_MAX;
  // A piece of buffer_ (offsets keep the tree small: fewer pages to touch for a big answer).
  struct Span {
    uint32_t offset = 0;
    uint32_t length = 0;
  };
  struct Node {
    Span name;
    Span text;
    uint32_t parent = kNone;
    uint32_t firstChild = kNone;
    uint32_t lastChild = kNone;
    uint32_t next = kNone;
    uint32_t attrBegin = 0;
    uint32_t attrEnd = 0;
    uint32_t spill = kNone;  // index into spill_ once the text came in pieces
    bool declaration = false;
  };
  struct Attribute {
    Span name;
    Span value;
  };
  struct Comment {
    uint32_t node;
    Span text;
  };

  // Storage in blocks of 32 KB: a big answer never asks for one large block, which the allocator would
  // map fresh (and fault in page by page) for every answer.
  template <class T, unsigned Shift>
  class Blocks {
   public:
    uint32_t size() const { return size_; }
    void clear() {
      size_ = 0;
      if (blocks_.size() > 1) blocks_.resize(1);
    }
    T& emplace_back() {
      if ((size_ >> Shift) == blocks_.size())
        blocks_.push_back(std::make_unique_for_overwrite<T[]>(size_t{1} << Shift));
      T& slot = (*this)[size_++];
      slot = T();
      return slot;
    }
    T& operator[](uint32_t i) { return blocks_[i >> Shift][i & ((1u << Shift) - 1)]; }
    const T& operator[](uint32_t i) const { return blocks_[i >> Shift][i & ((1u << Shift) - 1)]; }

   private:
    std::vector<std::unique_ptr<T[]>> blocks_;
    uint32_t size_ = 0;
  };

  void reset();
  uint32_t addNode(uint32_t parent, Span name);
  void appendText(uint32_t node, Span piece);
  std::string_view view(Span s) const { return std::string_view(buffer_.data() + s.offset, s.length); }
  std::string_view textOf(const Node& n) const {
    return n.spill != kNone ? std::string_view(spill_[n.spill]) : view(n.text);
  }

  std::string buffer_;  // the text, compacted in place; every view points into it (or into spill_)
  Blocks<Node, 9> nodes_;
  Blocks<Attribute, 10> attributes_;
  std::vector<Comment> comments_;
  std::deque<std::string> spill_;
  uint32_t cursor_ = 0;
};

}  // namespace qor
