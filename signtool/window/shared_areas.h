#pragma once
// The signing tool's shared areas: the card component's data area, which this class owns, and the
// logger's two areas (message window, log intake), which the logger owns and this class has it create.
// Each is created under its "Global\" name first and under its fallback name when that fails; an area
// that cannot be made under either stays missing and the features that use it do nothing.
#include <memory>
#include <string>

#include "common/log.h"
#include "platform/named_objects.h"
#include "signtool/card/cardsmith_component.h"  // the card data area's names

namespace qor::sign {

class SharedAreas {
 public:
  // The card data area is made at once; the logger's areas too.
  explicit SharedAreas(Logger& logger);
  // With other names (tests).
  SharedAreas(Logger& logger, std::string cardArea, std::string cardAreaFallback);

  // The area exchanged with Cardsmith; nullptr when neither name could be created.
  SharedMemory* cardDataArea() { return cardData_.get(); }
  std::string cardDataAreaName() const { return cardData_ ? cardData_->name() : std::string(); }
  bool windowAreaCreated() const { return windowArea_; }
  bool intakeAreaCreated() const { return intakeArea_; }

 private:
  std::unique_ptr<SharedMemory> cardData_;
  bool windowArea_ = false;
  bool intakeArea_ = false;
};

}  // namespace qor::sign
