/*
 * Checks the settings catalog against the shipped profile template and against itself. The first
 * test requires every SYSTEM and DEBUG key in the staged template to be a catalog key, and each
 * one that has a default to hold it. The second reads a profile through the catalog's typed
 * readers. The third requires each catalog entry to be the one found for its own section and key.
 */
#include <gtest/gtest.h>

#include "platform/locations.h"
#include "platform/profile_ini.h"
#include "printtool/startup/settings_catalog.h"
#include "support/temp_dir.h"

namespace qor::print {
namespace {

// The shipped template must not contradict the catalog: every key it sets carries the default.
TEST(SettingsCatalog, ShippedTemplateAgreesWithTheDefaults) {
  const std::string tmpl = test::programFolder() + "QorPrint.ini";
  ASSERT_TRUE(fileExists(tmpl)) << "the build staged no template in " << tmpl;
  int checked = 0;
  for (const char* section : {"SYSTEM", "DEBUG"}) {
    for (const std::string& key : ini::keyNames(section, tmpl)) {
      const catalog::KeySpec* spec = catalog::find(section, key);
      ASSERT_NE(spec, nullptr) << section << "/" << key << " is not a key of the print tool";
      // Keys without a default must still be catalog keys, but they are neither counted nor
      // compared.
      if (!spec->hasDefault) continue;
      ++checked;
      std::string value = ini::getString(section, key, "", 1024, tmpl);
      if (spec->kind == catalog::Kind::Text) {
        // Empty text keys may be left empty by the template.
        if (!value.empty() || !spec->textDefault.empty()) {
          EXPECT_EQ(value, spec->textDefault) << key;
        }
      } else {
        EXPECT_EQ(ini::getInt(section, key, -12345, tmpl), spec->intDefault) << key;
      }
    }
  }
  EXPECT_GT(checked, 50) << "the template lists the print tool's settings";
}

TEST(SettingsCatalog, ReadsWithTheCatalogDefaults) {
  test::TempDir dir;
  const std::string profile = dir.file("p.ini");
  // Nothing has written p.ini yet, so each reader falls back to the catalog's default.
  EXPECT_EQ(catalog::intValue(profile, "SYSTEM", "WAIT_TIME"), -1);
  EXPECT_EQ(catalog::textValue(profile, "SYSTEM", "AP_START_AUTO_LOGIN"), "NO");
  EXPECT_TRUE(catalog::flagValue(profile, "SYSTEM", "PASS_CHECK_TOKEN"));
  ini::writeString("SYSTEM", "PASS_CHECK_TOKEN", "2", profile);
  EXPECT_FALSE(catalog::flagValue(profile, "SYSTEM", "PASS_CHECK_TOKEN")) << "a flag is on only when exactly 1";
  ini::writeString("DEBUG", "SHOW_TITLE_ONNOTIFY", std::string(100, 'x'), profile);
  // 100 characters are written, but the catalog reader returns only 62, the size this key is
  // given.
  EXPECT_EQ(catalog::textValue(profile, "DEBUG", "SHOW_TITLE_ONNOTIFY").size(), 62u) << "cut to the key's size";
}

TEST(SettingsCatalog, KeysAreUnique) {
  for (const auto& a : catalog::kKeys)
    EXPECT_EQ(catalog::find(a.section, a.key), &a) << a.key << " listed twice";
}

}  // namespace
}  // namespace qor::print
