// Wirebox: performs one XML POST for a tool and writes the answer back into the exchange file.
#include "relay/wirebox.h"

int main(int argc, char** argv) {
  return qor::relay::runWirebox(argc, argv);
}
