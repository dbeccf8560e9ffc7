/*
 * Parses XML text in a single pass, without recursion, into a flat tree of nodes kept in vectors,
 * where every name, value, text and comment is a span into one owned buffer. The buffer is
 * rewritten in place as it is read, so each span points at compacted bytes, and text that cannot
 * stay contiguous goes to a separate spill string. A cursor, which starts at the top node 0, is
 * moved with toChild, toNext and toParent. getAttribute, getText and comments read the node under
 * it. load clears the previous tree first.
 */
#include "common/xml_light.h"

#include <array>
#include <cstring>

namespace qor {

namespace {

// Character classes of the reader, one table lookup per character on the hot loops.
enum : uint8_t {
  kBreak = 1,      // CR, LF, tab: dropped from names, values and text
  kBlank = 2,      // blank or break: separates inside a tag
  kNameStop = 4,   // ends an element name: '/', ' ', '>', '?', and the breaks
  kAttrStop = 8,   // ends an attribute name: '=', '>', '/', and the blanks
  kValueStop = 16  // ends an unquoted value: '>' and the blanks
};

// Each break carries every stop class, so a CR, LF or tab ends a name or an unquoted value just as
// a blank does, and it is also the only class dropped from copied text.
constexpr std::array<uint8_t, 256> makeClasses() {
  std::array<uint8_t, 256> t{};
  for (unsigned char c : {'\r', '\n', '\t'}) t[c] = kBreak | kBlank | kNameStop | kAttrStop | kValueStop;
  t[' '] = kBlank | kNameStop | kAttrStop | kValueStop;
  t['/'] = kNameStop | kAttrStop;
  t['>'] = kNameStop | kAttrStop | kValueStop;
  t['?'] = kNameStop;
  t['='] = kAttrStop;
  return t;
}
constexpr std::array<uint8_t, 256> kClasses = makeClasses();

inline uint8_t cls(char c) {
  return kClasses[static_cast<unsigned char>(c)];
}
inline bool isBreak(char c) {
  return cls(c) & kBreak;
}
inline bool isBlank(char c) {
  return cls(c) & kBlank;
}

// Returns `end` when nothing matches, and a match that would run past `end` is not taken. `seq`
// must not be empty, because its first byte drives the memchr.
inline const char* findSeq(const char* from, const char* end, std::string_view seq) {
  while (from < end) {
    const char* hit = static_cast<const char*>(std::memchr(from, seq[0], end - from));
    if (!hit) return end;
    if (static_cast<size_t>(end - hit) >= seq.size() && std::memcmp(hit, seq.data(), seq.size()) == 0) return hit;
    from = hit + 1;
  }
  return end;
}

inline bool startsWith(const char* p, const char* end, std::string_view what) {
  return static_cast<size_t>(end - p) >= what.size() && std::memcmp(p, what.data(), what.size()) == 0;
}

}  // namespace

XmlLightTree::XmlLightTree() {
  reset();
}

// Node 0 always exists, so the cursor and `current` in load can start there.
void XmlLightTree::reset() {
  buffer_.clear();
  nodes_.clear();
  attributes_.clear();
  comments_.clear();
  spill_.clear();
  nodes_.emplace_back();  // the top node; its name is kTopName
  cursor_ = 0;
}

// Children are chained through firstChild, lastChild and next, so appending one is constant time.
// The attribute range starts empty at the end of attributes_ and stays contiguous, because load
// pushes all of this tag's attributes before it adds another node.
uint32_t XmlLightTree::addNode(uint32_t parent, Span name) {
  uint32_t index = nodes_.size();
  Node& n = nodes_.emplace_back();
  n.name = name;
  n.parent = parent;
  n.attrBegin = n.attrEnd = attributes_.size();
  Node& p = nodes_[parent];
  if (p.lastChild == kNone)
    p.firstChild = index;
  else
    nodes_[p.lastChild].next = index;
  p.lastChild = index;
  return index;
}

// With text at offset 10 and length 5, a piece at offset 15 and length 3 just widens it to length
// 8. A piece that is not adjacent copies both into a spill string, and later pieces are appended
// there.
void XmlLightTree::appendText(uint32_t node, Span piece) {
  if (piece.length == 0) return;
  Node& n = nodes_[node];
  if (n.spill != kNone) {
    spill_[n.spill].append(view(piece));
  } else if (n.text.length == 0) {
    n.text = piece;
  } else if (n.text.offset + n.text.length == piece.offset) {
    // Pieces laid down one after the other in the buffer (text, CDATA, text) need no copy.
    n.text.length += piece.length;
  } else {
    n.spill = static_cast<uint32_t>(spill_.size());
    std::string& joined = spill_.emplace_back(view(n.text));
    joined.append(view(piece));
  }
}

// One pass over the text, without recursion. Everything kept (names, values, texts, comments) is copied
// down to the write position w, which never overtakes the read position r, so the whole tree lives in
// the one buffer.
bool XmlLightTree::load(std::string_view text) {
  reset();
  // Offsets and lengths are uint32_t and kNone marks "no node", so a text this large could not be
  // addressed and is refused.
  if (text.size() >= kNone) return false;
  buffer_.assign(text);
  char* const base = buffer_.data();
  char* r = base;
  char* const e = r + buffer_.size();
  char* w = r;
  auto span = [base](const char* from, const char* to) {
    return Span{static_cast<uint32_t>(from - base), static_cast<uint32_t>(to - from)};
  };
  uint32_t current = 0;
  bool sawMarkup = false;

  while (r < e) {
    if (*r != '<') {
      // Text runs up to the next '<' with breaks dropped. The write position then falls behind the
      // read position, which is why later copies use memmove.
      char* lt = static_cast<char*>(std::memchr(r, '<', e - r));
      if (!lt) lt = e;
      char* start = w;
      for (; r < lt; ++r) {
        char c = *r;
        if (!isBreak(c)) *w++ = c;
      }
      appendText(current, span(start, w));
      continue;
    }
    sawMarkup = true;
    if (r + 1 < e && r[1] == '!') {
      // An unclosed comment takes the rest of the text. The comment is stored with the node that
      // is open at that point.
      if (startsWith(r, e, "<!--")) {
        r += 4;
        const char* close = findSeq(r, e, "-->");
        size_t len = close - r;
        std::memmove(w, r, len);
        comments_.push_back({current, span(w, w + len)});
        w += len;
        r = const_cast<char*>(close) + (close < e ? 3 : 0);
        continue;
      }
      if (startsWith(r, e, "<![CDATA[")) {
        r += 9;
        const char* close = findSeq(r, e, "]]>");
        size_t len = close - r;
        std::memmove(w, r, len);
        appendText(current, span(w, w + len));
        w += len;
        r = const_cast<char*>(close) + (close < e ? 3 : 0);
        continue;
      }
      // DOCTYPE and its kin: skipped, internal subset included.
      char* gt = static_cast<char*>(std::memchr(r, '>', e - r));
      // The '[' is only looked for before the first '>'. For "<!DOCTYPE a [<!ENTITY x 'y'>]>" the
      // '>' inside the subset is passed over: the search goes to "]" and then to the '>' after it.
      char* bracket = static_cast<char*>(std::memchr(r, '[', (gt ? gt : e) - r));
      if (bracket) {
        const char* close = findSeq(bracket, e, "]");
        gt = close < e ? static_cast<char*>(std::memchr(const_cast<char*>(close), '>', e - close)) : nullptr;
      }
      r = gt ? gt + 1 : e;
      continue;
    }
    // The closing name is not compared; any closing tag steps up one level, and a stray one at the
    // top is ignored.
    if (r + 1 < e && r[1] == '/') {
      if (current != 0) current = nodes_[current].parent;
      char* gt = static_cast<char*>(std::memchr(r, '>', e - r));
      r = gt ? gt + 1 : e;
      continue;
    }

    // A "<?...?>" declaration becomes a flagged node that never becomes the open node.
    bool declaration = r + 1 < e && r[1] == '?';
    r += declaration ? 2 : 1;
    char* nameStart = w;
    while (r < e) {
      char c = *r;
      if (!(cls(c) & kNameStop)) {
        *w++ = c;
        ++r;
        continue;
      }
      // Outside a declaration a '?' is an ordinary name character.
      if (c == '?' && !declaration) {
        *w++ = c;
        ++r;
        continue;
      }
      // Only breaks before the name are skipped. A leading space ends the name at once and leaves
      // it empty.
      if (isBreak(c) && w == nameStart) {
        ++r;
        continue;
      }
      break;
    }
    uint32_t node = addNode(current, span(nameStart, w));
    bool slash = false;
    while (r < e) {
      char c = *r;
      if (isBlank(c)) {
        ++r;
        continue;
      }
      if (c == '>') {
        ++r;
        break;
      }
      // A later attribute clears the flag, so only a '/' just before '>' makes the tag
      // self-closing and keeps it from becoming the open node.
      if (c == '/' || (declaration && c == '?')) {
        slash = true;
        ++r;
        continue;
      }
      slash = false;
      // An attribute: the name up to "=", then a quoted value.
      char* an = w;
      while (r < e && !(cls(*r) & kAttrStop)) *w++ = *r++;
      Span attrName = span(an, w);
      while (r < e && isBlank(*r)) ++r;
      char* av = w;
      if (r < e && *r == '=') {
        ++r;
        while (r < e && isBlank(*r)) ++r;
        // A missing closing quote makes the value run to the end of the text.
        if (r < e && (*r == '\'' || *r == '"')) {
          char quote = *r++;
          char* close = static_cast<char*>(std::memchr(r, quote, e - r));
          if (!close) close = e;
          for (; r < close; ++r)
            if (!isBreak(*r)) *w++ = *r;
          if (r < e) ++r;
        } else {
          while (r < e && !(cls(*r) & kValueStop)) *w++ = *r++;
        }
      }
      Attribute& a = attributes_.emplace_back();
      a.name = attrName;
      a.value = span(av, w);
      nodes_[node].attrEnd = attributes_.size();
    }
    if (declaration)
      nodes_[node].declaration = true;
    else if (!slash)
      current = node;
  }
  cursor_ = 0;
  // False when the text held no '<' at all; any plain text is still stored on the top node.
  return sawMarkup;
}

// On a miss the cursor stays where it was, and the same holds for the other moves.
bool XmlLightTree::toChild(std::string_view name) {
  for (uint32_t c = nodes_[cursor_].firstChild; c != kNone; c = nodes_[c].next) {
    if (view(nodes_[c].name) == name) {
      cursor_ = c;
      return true;
    }
  }
  return false;
}

// Skips "<?xml ...?>" declarations, so this reaches the document element from the top node.
bool XmlLightTree::toChild() {
  for (uint32_t c = nodes_[cursor_].firstChild; c != kNone; c = nodes_[c].next) {
    if (!nodes_[c].declaration) {
      cursor_ = c;
      return true;
    }
  }
  return false;
}

// Only later siblings are searched, so repeated calls visit every element of the same name in
// order.
bool XmlLightTree::toNext(std::string_view name) {
  for (uint32_t c = nodes_[cursor_].next; c != kNone; c = nodes_[c].next) {
    if (view(nodes_[c].name) == name) {
      cursor_ = c;
      return true;
    }
  }
  return false;
}

bool XmlLightTree::toParent() {
  if (cursor_ == 0) return false;
  cursor_ = nodes_[cursor_].parent;
  return true;
}

bool XmlLightTree::getAttribute(std::string_view name, std::string& value) const {
  const Node& n = nodes_[cursor_];
  for (uint32_t i = n.attrBegin; i < n.attrEnd; ++i) {
    if (view(attributes_[i].name) == name) {
      value.assign(view(attributes_[i].value));
      return true;
    }
  }
  return false;
}

// An empty text reports false and leaves `text` unchanged.
bool XmlLightTree::getText(std::string& text) const {
  std::string_view t = textOf(nodes_[cursor_]);
  if (t.empty()) return false;
  text.assign(t);
  return true;
}

std::vector<std::string_view> XmlLightTree::comments() const {
  std::vector<std::string_view> out;
  for (const Comment& c : comments_)
    if (c.node == cursor_) out.push_back(view(c.text));
  return out;
}

}  // namespace qor
