#pragma once
// The one-line window on Qt Widgets: a main window with the menu "檔案" / "結束(&X)" whose client area
// paints the text at its top left. Construct and use it on the user-interface thread.
#include <memory>

#include "ui/text_window.h"

namespace qor::ui {

class QtTextWindowPrivate;

class QtTextWindow final : public TextWindow {
 public:
  QtTextWindow();
  ~QtTextWindow() override;
  QtTextWindow(const QtTextWindow&) = delete;
  QtTextWindow& operator=(const QtTextWindow&) = delete;

  void open(const std::string& title) override;
  void setText(const std::string& text) override;
  std::string text() override;
  void close() override;
  bool isOpen() override;
  void setClosedHandler(std::function<void()> handler) override;

 private:
  std::unique_ptr<QtTextWindowPrivate> d_;
};

}  // namespace qor::ui
