#pragma once
// The one-line window for tests: records the title and every text shown; the test closes it as the
// user would.
#include <string>
#include <vector>

#include "ui/text_window.h"

namespace qor::ui {

class ScriptedTextWindow final : public TextWindow {
 public:
  void open(const std::string& title) override {
    title_ = title;
    open_ = true;
    ++opened_;
  }
  void setText(const std::string& text) override {
    text_ = text;
    painted_.push_back(text);
  }
  std::string text() override { return text_; }
  void close() override { open_ = false; }
  bool isOpen() override { return open_; }
  void setClosedHandler(std::function<void()> handler) override { closed_ = std::move(handler); }

  // Acts as the user choosing "結束(&X)" or the close box.
  void userCloses() {
    open_ = false;
    if (closed_) closed_();
  }
  const std::string& title() const { return title_; }
  int timesOpened() const { return opened_; }
  // Every text the window was given, in order.
  const std::vector<std::string>& painted() const { return painted_; }

 private:
  std::string title_, text_;
  bool open_ = false;
  int opened_ = 0;
  std::vector<std::string> painted_;
  std::function<void()> closed_;
};

}  // namespace qor::ui
