#pragma once
// A sample .ddd document: header, topics, variables, stamp and strike colours, and pages of
// Traditional Chinese and Latin paragraphs, a table and an embedded image.
#include <string>

namespace pgx {

// `pages` pages; page n carries the line "Page n of N" (and "第 n 頁") so a reader can find it.
std::string sampleDocument(int pages, bool withStamp = false);
// A small PNG (a red and blue badge) made with cairo.
std::string samplePng(int width = 64, int height = 32);

}  // namespace pgx
