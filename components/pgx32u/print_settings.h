#pragma once
// The printer settings text the tool hands to SetupPrinterEx and DocFilePrintBegin:
// "DRV:%s,DEV:%s,OUT:%s,CPY:%d,FRM:%d,TO:%d,DUP:%d,CPM:%d,CPY:%d,PAPER:%d[,COLOR:%d]",
// or a bare printer name.
#include <string>
#include <string_view>
#include <vector>

#include "platform/printers.h"

namespace pgx {

struct PrintSettings {
  std::string driver, device, port;
  int dialogCopies = 1, from = 0, to = 0, duplex = 0, perSheet = 1, jobCopies = 0, paper = 0, color = 0;
};

// PGX_OK, or PGX_ERR_SETTINGS with the reason (a missing, misplaced or non-numeric field).
int parseSettings(std::string_view text, PrintSettings& out, std::string& error);

// The CUPS job options of these settings (see README.md for the mapping).
qor::printers::JobOptions jobOptions(const PrintSettings& s);

// The pages of `shown` (page indexes in print order) from the first to the last page of the settings.
std::vector<int> pagesToPrint(const PrintSettings& s, const std::vector<int>& shown);

}  // namespace pgx
