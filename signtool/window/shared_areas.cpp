/*
 * Creates the three shared areas in the constructor: the owned card data area from its name and
 * fallback, and the logger's two areas, of which only success is recorded.
 */
#include "signtool/window/shared_areas.h"

namespace qor::sign {

SharedAreas::SharedAreas(Logger& logger) : SharedAreas(logger, kCardDataArea, kCardDataAreaFallback) {}

SharedAreas::SharedAreas(Logger& logger, std::string cardArea, std::string cardAreaFallback)
    : cardData_(createSharedMemory(cardArea, cardAreaFallback)),
      windowArea_(logger.createWindowArea()),
      intakeArea_(logger.createIntakeArea()) {}

}  // namespace qor::sign
