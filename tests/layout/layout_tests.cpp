// The README's layout table against the tree: every folder a newcomer meets (the top level, the tools'
// and the components' folders) is in the table, and the table names no folder that is not there.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>

#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// The folders the Layout table's first column names (each `folder/` in back quotes).
std::set<std::string> tableFolders(const std::string& readme) {
  std::set<std::string> out;
  const size_t start = readme.find("\n## Layout\n");
  if (start == std::string::npos) return out;
  const size_t end = readme.find("\n## ", start + 1);
  const std::string section = readme.substr(start, end == std::string::npos ? std::string::npos : end - start);
  const std::regex row(R"(\n\| ([^|]*) \|)");
  const std::regex folder(R"(`([A-Za-z0-9_.][A-Za-z0-9_./-]*)/`)");
  for (auto r = std::sregex_iterator(section.begin(), section.end(), row); r != std::sregex_iterator(); ++r) {
    const std::string cell = (*r)[1].str();
    for (auto f = std::sregex_iterator(cell.begin(), cell.end(), folder); f != std::sregex_iterator(); ++f)
      out.insert((*f)[1].str());
  }
  return out;
}

// The folders the table must name: those of the top level and one level below the tools and the
// components. What the checkout ignores (build trees, the demos' output) is left out, as .gitignore has it.
std::set<std::string> treeFolders(const fs::path& root) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(root)) {
    const std::string name = e.path().filename().string();
    if (!e.is_directory() || name == ".git" || name == ".cache" || name.rfind("build", 0) == 0 || name == "demo-out" ||
        name == "sign-demo-out")
      continue;
    out.insert(name);
  }
  for (const char* parent : {"printtool", "signtool", "components"})
    for (const auto& e : fs::directory_iterator(root / parent))
      if (e.is_directory()) out.insert(std::string(parent) + "/" + e.path().filename().string());
  return out;
}

TEST(LayoutTable, NamesEveryFolderOfTheTreeAndNoOther) {
  const fs::path root = QOR_SOURCE_DIR;
  const std::string readme = qor::test::fileText((root / "README.md").string());
  ASSERT_FALSE(readme.empty());
  const std::set<std::string> named = tableFolders(readme);
  ASSERT_FALSE(named.empty()) << "no Layout table in the README";
  for (const std::string& folder : treeFolders(root))
    EXPECT_TRUE(named.count(folder)) << folder << "/ is missing from the README's layout table";
  for (const std::string& folder : named)
    EXPECT_TRUE(fs::is_directory(root / folder)) << "the layout table names " << folder << "/, which does not exist";
}

}  // namespace
