#pragma once
// The one-line window of the small utilities: a titled window with a text painted at its top left
// and a menu whose only command ends the program. Tool logic talks to it through this interface; the
// Qt implementation shows a real window, the scripted one records what was shown. Texts are UTF-8.
// Called on the user-interface thread only.
#include <functional>
#include <string>

namespace qor::ui {

// Menu command "結束(&X)" of the window's menu.
inline constexpr int kTextWindowExitCommand = 105;

class TextWindow {
 public:
  virtual ~TextWindow() = default;
  // Creates and shows the window with its title and menu.
  virtual void open(const std::string& title) = 0;
  // The line painted at (0, 0); an empty text paints nothing. Repaints.
  virtual void setText(const std::string& text) = 0;
  virtual std::string text() = 0;
  // Closes the window from the program (the program then ends).
  virtual void close() = 0;
  virtual bool isOpen() = 0;
  // The user closed the window: the exit command or the window's close box.
  virtual void setClosedHandler(std::function<void()> handler) = 0;
};

}  // namespace qor::ui
