#pragma once
// The document wrapper: one XML document with a current-node cursor, used to build requests and read
// answers. Every operation answers with an HRESULT-style status (0 success, 1 "not found" where noted,
// negative on failure) and keeps the description of the last failure; nothing throws out of it.
//
// Both tools use this one class. The signing tool's code uses only its subset (no load, save or setText)
// and in addition the argument-less toNext(); the print tool uses toNext(name).
//
// Texts are UTF-8. Not shared between threads: one wrapper per request or answer.
#include <cstdint>
#include <memory>
#include <pugixml.hpp>
#include <string>
#include <string_view>

namespace qor {

using HResult = int32_t;

// The statuses the wrapper (and the request client after it) hands out, with their Windows values so
// that logged numbers read the same as they always did.
namespace hr {
inline constexpr HResult S_OK = 0;
inline constexpr HResult S_FALSE = 1;
inline constexpr HResult E_NOTIMPL = static_cast<HResult>(0x80004001u);
inline constexpr HResult E_POINTER = static_cast<HResult>(0x80004003u);
inline constexpr HResult E_ABORT = static_cast<HResult>(0x80004004u);
inline constexpr HResult E_FAIL = static_cast<HResult>(0x80004005u);
inline constexpr HResult E_UNEXPECTED = static_cast<HResult>(0x8000FFFFu);
inline constexpr HResult E_ACCESSDENIED = static_cast<HResult>(0x80070005u);
inline constexpr HResult E_HANDLE = static_cast<HResult>(0x80070006u);
inline constexpr HResult E_OUTOFMEMORY = static_cast<HResult>(0x8007000Eu);
inline constexpr HResult E_INVALIDARG = static_cast<HResult>(0x80070057u);
}  // namespace hr

inline bool succeeded(HResult status) {
  return status >= 0;
}
inline bool failed(HResult status) {
  return status < 0;
}

class XmlDoc {
 public:
  struct DeferCreate {};

  // Creates the document at once (the usual way).
  XmlDoc();
  // Leaves the wrapper not ready until create() is called; every operation meanwhile answers with the
  // creation result (E_HANDLE).
  explicit XmlDoc(DeferCreate);
  ~XmlDoc();
  XmlDoc(const XmlDoc&) = delete;
  XmlDoc& operator=(const XmlDoc&) = delete;

  // Creates a fresh, empty document; drops the previous one with root and cursor.
  HResult create();
  bool ready() const { return ready_; }
  HResult creationResult() const { return creationResult_; }

  // Loads a file (encoding from its byte-order mark, else UTF-8); root and cursor = document element.
  HResult load(const std::string& path);
  // Parses a text; root = document element, no cursor. A text that is not well-formed fails.
  HResult loadXML(std::string_view xml);
  // Writes the document as UTF-8. Fails with the creation result when nothing was loaded or built.
  HResult save(const std::string& path);

  // XPath from the cursor (from the root when there is none). A match becomes the cursor; no match
  // answers S_FALSE and keeps the cursor, or E_HANDLE when there was no cursor either.
  HResult toChild(std::string_view xpath);
  // The first following sibling called name becomes the cursor; S_FALSE when there is none.
  HResult toNext(std::string_view name);
  // The next following sibling with the cursor's own name (the signing tool's form).
  HResult toNext();
  // The cursor's parent becomes the cursor; S_FALSE when it has none.
  HResult toParent();

  // The value of the attribute whose base name (without prefix) is name, on the cursor or on the root
  // when there is no cursor. A missing attribute reads as an empty text with S_OK.
  HResult getAttribute(std::string_view name, std::string& value);
  // The concatenated text of the cursor and its descendants.
  HResult getText(std::string& text);
  // The cursor's name (of the root when there is no cursor): element names, "#text", "#cdata-section", ...
  HResult getNodeName(std::string& name);
  // The cursor serialised (no declaration for elements).
  HResult getXml(std::string& xml);
  HResult getDocument(pugi::xml_document*& document);

  // Replaces everything inside the cursor by one text.
  HResult setText(std::string_view text);
  // Appends a CDATA section to the cursor.
  HResult setCData(std::string_view text);
  // S_FALSE when the cursor is not an element.
  HResult setAttribute(std::string_view name, std::string_view value);
  // Appends a new element to the cursor and makes it the cursor; S_FALSE when the name is not a valid
  // element name or the cursor cannot hold elements.
  HResult addChild(std::string_view name);

  const std::string& lastError() const { return lastError_; }

 private:
  template <class Fn>
  HResult run(int op, Fn&& body);
  HResult adopt(bool cursorOnRoot);

  bool ready_ = false;
  HResult creationResult_ = hr::E_HANDLE;
  std::string lastError_;
  std::unique_ptr<pugi::xml_document> document_;
  pugi::xml_node root_;
  pugi::xpath_node current_;
};

}  // namespace qor
