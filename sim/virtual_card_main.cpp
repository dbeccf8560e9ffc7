// QorVirtualCard: a card in a virtual reader of pcscd (package vsmartcard-vpcd), for trying the
// signing tool without hardware. The card number is the serial number of the PKCS#11 token that
// stands for the card (softhsm2-util --show-slots shows it).
//   QorVirtualCard <card number> [reader port, 35963 = "Virtual PCD 00 00"]
// Then type "r" and Enter to pull the card out, "i" to put it back, "q" to end.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "sim/virtual_card.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: %s <card number> [reader port, default 35963]\n", argv[0]);
    return 2;
  }
  long port = argc == 3 ? std::strtol(argv[2], nullptr, 10) : 35963;
  if (port <= 0 || port > 65534) {
    std::fprintf(stderr, "not a port: %s\n", argv[2]);
    return 2;
  }
  qor::sim::VirtualCard card(argv[1], static_cast<uint16_t>(port));
  auto insert = [&] {
    if (card.insert())
      std::printf("card %s inserted in the reader on port %ld\n", argv[1], port);
    else
      std::printf("the reader on port %ld does not answer: is pcscd running with the vpcd driver?\n", port);
    std::fflush(stdout);
  };
  insert();
  for (std::string line; std::getline(std::cin, line);) {
    if (line == "q") break;
    if (line == "r") {
      card.remove();
      std::printf("card removed\n");
    } else if (line == "i") {
      insert();
    } else {
      std::printf("i = insert, r = remove, q = quit\n");
    }
    std::fflush(stdout);
  }
  return 0;
}
