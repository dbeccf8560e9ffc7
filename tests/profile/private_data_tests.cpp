// The data folder holds remembered passwords, logs with login tokens and users' files: it lives in
// the user's own data folder, readable by its owner only, and a data folder left in the Public
// folder by an earlier version is moved there once, with nothing lost.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "common/log.h"
#include "common/profile.h"
#include "platform/clock.h"
#include "platform/locations.h"
#include "platform/profile_ini.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using qor::FolderMove;

mode_t modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

std::string readBytes(const std::string& path) {
  std::string s;
  qor::readWholeFile(path, s);
  return s;
}

// Sets environment variables for one test and puts the old values back.
class Environment {
 public:
  void set(const char* name, std::optional<std::string> value) {
    if (!saved_.count(name)) {
      const char* old = std::getenv(name);
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  ~Environment() {
    for (const auto& [name, value] : saved_) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

// A home folder of its own, with a suite installed in <tmp>/Suite.
class PrivateData : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("HOME", home());
    env_.set("QOR_PUBLIC_DIR", std::nullopt);
    env_.set("XDG_DATA_HOME", std::nullopt);
    env_.set("XDG_PUBLICSHARE_DIR", std::nullopt);
    env_.set("XDG_CONFIG_HOME", std::nullopt);
    ASSERT_TRUE(qor::createFolderLevels(home()));
    ASSERT_TRUE(qor::createFolderLevels(install()));
    qor::ini::dropCache();
  }
  std::string home() const { return dir_.file("home"); }
  std::string install() const { return dir_.file("Suite") + "/"; }
  std::string newData() const { return home() + "/.local/share/qor/Suite"; }
  std::string oldData() const { return home() + "/Public/Suite"; }

  qor::test::TempDir dir_;
  Environment env_;
};

TEST_F(PrivateData, TheDataFolderIsTheUsersOwnAndOnlyTheirs) {
  EXPECT_EQ(qor::dataRootFolder(), home() + "/.local/share/qor");
  env_.set("XDG_DATA_HOME", dir_.file("xdg") + "/");
  EXPECT_EQ(qor::dataRootFolder(), dir_.file("xdg") + "/qor");
  env_.set("XDG_DATA_HOME", "relative/is/ignored");
  EXPECT_EQ(qor::dataRootFolder(), home() + "/.local/share/qor");
  env_.set("QOR_PUBLIC_DIR", "/srv/pub/");
  EXPECT_EQ(qor::dataRootFolder(), "/srv/pub") << "QOR_PUBLIC_DIR still moves the data";
  env_.set("QOR_PUBLIC_DIR", std::nullopt);
  env_.set("XDG_DATA_HOME", std::nullopt);

  // The template beside the program is readable by all; its copy in the data folder is not.
  ASSERT_TRUE(qor::writeWholeFile(install() + "QorPrint.ini", "[S]\r\nK=beside\r\n"));
  ASSERT_EQ(::chmod((install() + "QorPrint.ini").c_str(), 0644), 0);
  qor::profile::ProfileLocation loc = qor::profile::resolveProfileLocation(install() + "QorPrint");
  ASSERT_EQ(loc.dataFolder, newData());
  ASSERT_EQ(loc.profilePath, newData() + "/QorPrint.ini");
  EXPECT_FALSE(qor::folderExists(home() + "/Public")) << "nothing is put in the Public folder";
  EXPECT_EQ(modeOf(home() + "/.local/share/qor"), 0700u);
  EXPECT_EQ(modeOf(newData()), 0700u);
  EXPECT_EQ(modeOf(loc.profilePath), 0600u);

  // A profile the INI engine creates, and its rewrites, stay the owner's.
  const std::string fresh = newData() + "/QorSignTSR.ini";
  ASSERT_TRUE(qor::ini::writeString("PRINT", "A1", "secret", fresh));
  EXPECT_EQ(modeOf(fresh), 0600u);
  ASSERT_TRUE(qor::ini::writeString("PRINT", "A2", "secret", fresh));
  EXPECT_EQ(modeOf(fresh), 0600u) << "the temporary file + rename keeps the mode";
  // So does the start-up trace beside the profile.
  qor::profile::StartupTrace trace;
  trace.begin(loc.profilePath, "QorPrint /log");
  trace.note("GetPathName");
  EXPECT_EQ(modeOf(qor::profile::startupTracePath(loc.profilePath)), 0600u);
  // The template refresh copies the template over the profile: the copy is the owner's too.
  qor::profile::refreshProfileFromTemplate(loc.installFolder, loc.dataFolder, loc.moduleBaseName);
  EXPECT_EQ(readBytes(loc.profilePath), "[S]\r\nK=beside\r\n");
  EXPECT_EQ(modeOf(loc.profilePath), 0600u);

  // The log folder and its files.
  {
    qor::Logger logger(qor::LogConfig::forPrintTool(loc.profilePath, loc.installFolder));
    ASSERT_TRUE(logger.open(loc.dataFolder));
    logger.log("aspx:check_pwd TOKEN_STR=t0k3n", true);
    const std::string file = logger.currentFile();
    logger.close();
    EXPECT_EQ(modeOf(newData() + "/log"), 0700u);
    EXPECT_EQ(modeOf(file), 0600u) << file;
  }
}

TEST_F(PrivateData, AnOldDataFolderInPublicIsMovedOverOnce) {
  ASSERT_TRUE(qor::createFolderLevels(oldData() + "/log/11404"));
  ASSERT_TRUE(qor::writeWholeFile(oldData() + "/QorPrint.ini", "[PRINT]\r\nA1=remembered\r\n"));
  ASSERT_TRUE(qor::writeWholeFile(oldData() + "/log/11404/2025-04-30.log", "old log"));
  ASSERT_EQ(::chmod((oldData() + "/QorPrint.ini").c_str(), 0644), 0);
  ASSERT_EQ(::chmod(oldData().c_str(), 0755), 0);

  qor::profile::ProfileLocation loc = qor::profile::resolveProfileLocation(install() + "QorPrint");
  ASSERT_EQ(loc.profilePath, newData() + "/QorPrint.ini");
  EXPECT_EQ(readBytes(loc.profilePath), "[PRINT]\r\nA1=remembered\r\n") << "the remembered settings came along";
  EXPECT_EQ(readBytes(newData() + "/log/11404/2025-04-30.log"), "old log");
  EXPECT_FALSE(fs::exists(oldData())) << "the Public folder no longer holds the data";
  EXPECT_EQ(modeOf(newData()), 0700u);
  EXPECT_EQ(modeOf(loc.profilePath), 0600u);

  // Once only: a data folder that appears in Public again is left alone, the new one is not overwritten.
  ASSERT_TRUE(qor::createFolderLevels(oldData()));
  ASSERT_TRUE(qor::writeWholeFile(oldData() + "/QorPrint.ini", "[PRINT]\r\nA1=stale\r\n"));
  loc = qor::profile::resolveProfileLocation(install() + "QorPrint");
  EXPECT_EQ(readBytes(loc.profilePath), "[PRINT]\r\nA1=remembered\r\n");
  EXPECT_EQ(readBytes(oldData() + "/QorPrint.ini"), "[PRINT]\r\nA1=stale\r\n");

  // With QOR_PUBLIC_DIR the data lives where it says, and nothing of the home folder is touched.
  env_.set("QOR_PUBLIC_DIR", dir_.file("elsewhere"));
  loc = qor::profile::resolveProfileLocation(install() + "QorPrint");
  EXPECT_EQ(loc.dataFolder, dir_.file("elsewhere") + "/Suite");
  EXPECT_TRUE(fs::exists(oldData() + "/QorPrint.ini"));
}

// /tmp and /dev/shm are separate file systems: the move there has to copy.
class FolderMoveAcrossFileSystems : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/dev/shm/qor-move-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr) << "/dev/shm is needed for a second file system";
    other_ = pattern;
    struct stat a {
    }, b{};
    ASSERT_EQ(::stat(dir_.path().c_str(), &a), 0);
    ASSERT_EQ(::stat(other_.c_str(), &b), 0);
    ASSERT_NE(a.st_dev, b.st_dev) << dir_.path() << " and " << other_ << " are on one file system";
    from_ = dir_.file("old");
    ASSERT_TRUE(qor::createFolderLevels(from_ + "/sub"));
    ASSERT_TRUE(qor::writeWholeFile(from_ + "/QorPrint.ini", "[S]\r\nK=1\r\n"));
    ASSERT_TRUE(qor::writeWholeFile(from_ + "/sub/file.bin", std::string(100000, 'x')));
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(other_, ec);
  }
  std::string from_, other_;
  qor::test::TempDir dir_;
};

TEST_F(FolderMoveAcrossFileSystems, CopiesThenRemovesTheOriginal) {
  const std::string to = other_ + "/new";
  ASSERT_EQ(qor::moveFolderOnce(from_, to), FolderMove::Moved);
  EXPECT_EQ(readBytes(to + "/QorPrint.ini"), "[S]\r\nK=1\r\n");
  EXPECT_EQ(readBytes(to + "/sub/file.bin").size(), 100000u);
  EXPECT_FALSE(fs::exists(from_));
  EXPECT_FALSE(fs::exists(to + ".moving"));
  EXPECT_EQ(modeOf(to), 0700u);
  EXPECT_EQ(modeOf(to + "/QorPrint.ini") & 077, 0u);
}

TEST_F(FolderMoveAcrossFileSystems, AMoveThatFailsHalfWayLosesNothing) {
  // A pipe cannot be copied: the copy stops after some files were already copied.
  ASSERT_EQ(::mkfifo((from_ + "/zz.fifo").c_str(), 0600), 0);
  const std::string to = other_ + "/new";
  EXPECT_EQ(qor::moveFolderOnce(from_, to), FolderMove::Failed);
  EXPECT_FALSE(fs::exists(to)) << "a partial copy never takes the data folder's name";
  EXPECT_FALSE(fs::exists(to + ".moving"));
  EXPECT_EQ(readBytes(from_ + "/QorPrint.ini"), "[S]\r\nK=1\r\n");
  EXPECT_EQ(readBytes(from_ + "/sub/file.bin").size(), 100000u);

  // Once the obstacle is gone, the next start moves it.
  ASSERT_EQ(::unlink((from_ + "/zz.fifo").c_str()), 0);
  EXPECT_EQ(qor::moveFolderOnce(from_, to), FolderMove::Moved);
  EXPECT_EQ(readBytes(to + "/QorPrint.ini"), "[S]\r\nK=1\r\n");
}

TEST_F(FolderMoveAcrossFileSystems, NeverOverwritesAnExistingTarget) {
  const std::string to = other_ + "/new";
  ASSERT_TRUE(qor::createFolderLevels(to));
  ASSERT_TRUE(qor::writeWholeFile(to + "/QorPrint.ini", "[S]\r\nK=new\r\n"));
  EXPECT_EQ(qor::moveFolderOnce(from_, to), FolderMove::TargetExists);
  EXPECT_EQ(readBytes(to + "/QorPrint.ini"), "[S]\r\nK=new\r\n");
  EXPECT_EQ(readBytes(from_ + "/QorPrint.ini"), "[S]\r\nK=1\r\n");
  EXPECT_EQ(qor::moveFolderOnce(dir_.file("missing"), other_ + "/x"), FolderMove::NothingToMove);
}

}  // namespace
