#include "common/xml_light.h"

#include <cstring>

namespace qor {

namespace {

inline bool isBreak(char c) { return c == '\r' || c == '\n' || c == '\t'; }
inline bool isBlank(char c) { return c == ' ' || isBreak(c); }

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

XmlLightTree::XmlLightTree() { reset(); }

void XmlLightTree::reset() {
  buffer_.clear();
  nodes_.clear();
  attributes_.clear();
  comments_.clear();
  spill_.clear();
  nodes_.emplace_back().name = kTopName;
  cursor_ = 0;
}

uint32_t XmlLightTree::addNode(uint32_t parent, std::string_view name) {
  uint32_t index = static_cast<uint32_t>(nodes_.size());
  Node& n = nodes_.emplace_back();
  n.name = name;
  n.parent = parent;
  n.attrBegin = n.attrEnd = static_cast<uint32_t>(attributes_.size());
  Node& p = nodes_[parent];
  if (p.lastChild == kNone) p.firstChild = index;
  else nodes_[p.lastChild].next = index;
  p.lastChild = index;
  return index;
}

void XmlLightTree::appendText(uint32_t node, const char* begin, const char* end) {
  if (begin == end) return;
  Node& n = nodes_[node];
  std::string_view piece(begin, end - begin);
  if (n.spill != kNone) {
    spill_[n.spill].append(piece);
    n.text = spill_[n.spill];
  } else if (n.text.empty()) {
    n.text = piece;
  } else if (n.text.data() + n.text.size() == begin) {
    // Pieces laid down one after the other in the buffer (text, CDATA, text) need no copy.
    n.text = std::string_view(n.text.data(), n.text.size() + piece.size());
  } else {
    n.spill = static_cast<uint32_t>(spill_.size());
    std::string& joined = spill_.emplace_back(n.text);
    joined.append(piece);
    n.text = joined;
  }
}

// One pass over the text, without recursion. Everything kept (names, values, texts, comments) is copied
// down to the write position w, which never overtakes the read position r, so the whole tree lives in
// the one buffer.
bool XmlLightTree::load(std::string_view text) {
  reset();
  buffer_.assign(text);
  char* r = buffer_.data();
  char* const e = r + buffer_.size();
  char* w = r;
  uint32_t current = 0;
  bool sawMarkup = false;

  while (r < e) {
    if (*r != '<') {
      char* lt = static_cast<char*>(std::memchr(r, '<', e - r));
      if (!lt) lt = e;
      char* start = w;
      for (; r < lt; ++r) {
        char c = *r;
        if (!isBreak(c)) *w++ = c;
      }
      appendText(current, start, w);
      continue;
    }
    sawMarkup = true;
    if (startsWith(r, e, "<!--")) {
      r += 4;
      const char* close = findSeq(r, e, "-->");
      size_t len = close - r;
      std::memmove(w, r, len);
      comments_.push_back({current, std::string_view(w, len)});
      w += len;
      r = const_cast<char*>(close) + (close < e ? 3 : 0);
      continue;
    }
    if (startsWith(r, e, "<![CDATA[")) {
      r += 9;
      const char* close = findSeq(r, e, "]]>");
      size_t len = close - r;
      std::memmove(w, r, len);
      appendText(current, w, w + len);
      w += len;
      r = const_cast<char*>(close) + (close < e ? 3 : 0);
      continue;
    }
    if (startsWith(r, e, "</")) {
      if (current != 0) current = nodes_[current].parent;
      char* gt = static_cast<char*>(std::memchr(r, '>', e - r));
      r = gt ? gt + 1 : e;
      continue;
    }
    if (startsWith(r, e, "<!")) {
      // DOCTYPE and its kin: skipped, internal subset included.
      char* gt = static_cast<char*>(std::memchr(r, '>', e - r));
      char* bracket = static_cast<char*>(std::memchr(r, '[', (gt ? gt : e) - r));
      if (bracket) {
        const char* close = findSeq(bracket, e, "]");
        gt = close < e ? static_cast<char*>(std::memchr(const_cast<char*>(close), '>', e - close)) : nullptr;
      }
      r = gt ? gt + 1 : e;
      continue;
    }

    bool declaration = r + 1 < e && r[1] == '?';
    r += declaration ? 2 : 1;
    char* nameStart = w;
    while (r < e) {
      char c = *r;
      if (c == '/' || c == ' ' || c == '>' || (declaration && c == '?')) break;
      if (isBreak(c)) {
        if (w > nameStart) break;
        ++r;
        continue;
      }
      *w++ = c;
      ++r;
    }
    uint32_t node = addNode(current, std::string_view(nameStart, w - nameStart));
    nodes_[node].declaration = declaration;
    bool closeNow = declaration;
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
      if (c == '/' || (declaration && c == '?')) {
        slash = true;
        ++r;
        continue;
      }
      slash = false;
      // An attribute: the name up to "=", then a quoted value.
      char* an = w;
      while (r < e && *r != '=' && *r != '>' && *r != '/' && !isBlank(*r)) *w++ = *r++;
      std::string_view attrName(an, w - an);
      while (r < e && isBlank(*r)) ++r;
      char* av = w;
      if (r < e && *r == '=') {
        ++r;
        while (r < e && isBlank(*r)) ++r;
        if (r < e && (*r == '\'' || *r == '"')) {
          char quote = *r++;
          char* close = static_cast<char*>(std::memchr(r, quote, e - r));
          if (!close) close = e;
          for (; r < close; ++r)
            if (!isBreak(*r)) *w++ = *r;
          if (r < e) ++r;
        } else {
          while (r < e && !isBlank(*r) && *r != '>') *w++ = *r++;
        }
      }
      Attribute& a = attributes_.emplace_back();
      a.name = attrName;
      a.value = std::string_view(av, w - av);
      nodes_[node].attrEnd = static_cast<uint32_t>(attributes_.size());
    }
    if (!(closeNow || slash)) current = node;
  }
  cursor_ = 0;
  return sawMarkup;
}

bool XmlLightTree::toChild(std::string_view name) {
  for (uint32_t c = nodes_[cursor_].firstChild; c != kNone; c = nodes_[c].next) {
    if (nodes_[c].name == name) {
      cursor_ = c;
      return true;
    }
  }
  return false;
}

bool XmlLightTree::toChild() {
  for (uint32_t c = nodes_[cursor_].firstChild; c != kNone; c = nodes_[c].next) {
    if (!nodes_[c].declaration) {
      cursor_ = c;
      return true;
    }
  }
  return false;
}

bool XmlLightTree::toNext(std::string_view name) {
  for (uint32_t c = nodes_[cursor_].next; c != kNone; c = nodes_[c].next) {
    if (nodes_[c].name == name) {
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
    if (attributes_[i].name == name) {
      value.assign(attributes_[i].value);
      return true;
    }
  }
  return false;
}

bool XmlLightTree::getText(std::string& text) const {
  const Node& n = nodes_[cursor_];
  if (n.text.empty()) return false;
  text.assign(n.text);
  return true;
}

std::vector<std::string_view> XmlLightTree::comments() const {
  std::vector<std::string_view> out;
  for (const Comment& c : comments_)
    if (c.node == cursor_) out.push_back(c.text);
  return out;
}

}  // namespace qor
