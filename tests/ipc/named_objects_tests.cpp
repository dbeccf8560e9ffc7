/*
 * Checks the named shared objects: how names map by scope and kind to POSIX object names, how
 * shared memory areas are created, joined, opened and removed, and how named mutexes report an
 * earlier holder. Crashes are simulated by forking a child that takes an object and then dies by
 * SIGKILL. The tests can then show that a dead creator's leftover object neither opens nor blocks
 * a fresh create. Every name carries the test process id, so runs going on at the same time use
 * different objects.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "platform/locations.h"
#include "platform/named_objects.h"
#include "platform/process.h"

using namespace qor;

namespace {

// A name no other test run uses.
std::string uniqueName(const std::string& base) {
  // The process id makes the name differ between concurrent test runs, while staying the same
  // within one run so a test can reopen it.
  return base + "-" + std::to_string(currentProcessId());
}

bool leftInDevShm(const std::string& name, const char* kind) {
  // posixObjectName yields a name beginning with '/', as the expectations below show, so prefixing
  // "/dev/shm" gives the object's path in that folder.
  return fileExists("/dev/shm" + posixObjectName(name, kind));
}

// Runs `body` in a child process that then dies by SIGKILL, leaving whatever it held behind unreleased.
template <class F>
void inChildThatCrashes(F body) {
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The body runs in the child's copy of this process, so anything it creates is owned by the
    // child alone.
    body();
    raise(SIGKILL);
    // Reached only if raise returns; _exit keeps the child from going on into the copied test
    // program.
    _exit(1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // A child that exited normally means the crash never happened, which would make the caller's
  // checks meaningless.
  ASSERT_TRUE(WIFSIGNALED(status));
}

}  // namespace

TEST(NamedObjects, NamesMapByScopeAndStayDistinct) {
  const std::string uid = std::to_string(getuid());
  // "Global\\" names map to one machine-wide object, while other names get a per-user prefix built
  // from the uid and have their slashes escaped as %2F.
  EXPECT_EQ(posixObjectName("Global\\qorQorTracepaneFileMappingObject", "shm"),
            "/qor-shm-global-qorQorTracepaneFileMappingObject");
  EXPECT_EQ(posixObjectName("/qorQorTracepaneFileMappingObject/shellMemory", "shm"),
            "/qor-shm-u" + uid + "-%2FqorQorTracepaneFileMappingObject%2FshellMemory");
  // A "Local\\" prefix maps to the same object as no prefix at all.
  EXPECT_EQ(posixObjectName("Local\\x", "mutex"), posixObjectName("x", "mutex"));
  // Slash and backslash must map differently, or the escaping would let two distinct names share
  // one object.
  EXPECT_NE(posixObjectName("a/b", "shm"), posixObjectName("a\\b", "shm"));
  // The kind is part of the mapped name, so a shared memory area and a mutex of one name never
  // collide.
  EXPECT_NE(posixObjectName("x", "shm"), posixObjectName("x", "mutex"));
}

TEST(SharedMemoryArea, CreatorsShareOpenersSeeAndTheLastCreatorRemovesIt) {
  const std::string name = uniqueName("Global\\qorTestArea");
  EXPECT_EQ(SharedMemory::open(name), nullptr) << "nothing to open before a creator";
  bool existed = true;
  // existed is preset to true so the check below shows that create actually wrote false.
  auto first = SharedMemory::create(name, SharedMemory::kAreaSize, &existed);
  ASSERT_NE(first, nullptr);
  EXPECT_FALSE(existed);
  // kAreaSize is 1024000 bytes here, and the new area reads as zeros at both ends.
  ASSERT_EQ(first->size(), 1024000u);
  EXPECT_EQ(first->data()[0], 0);
  EXPECT_EQ(first->data()[1023999], 0);
  std::memcpy(first->data(), "hello", 6);

  auto second = SharedMemory::create(name, SharedMemory::kAreaSize, &existed);
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(existed);
  EXPECT_STREQ(reinterpret_cast<const char*>(second->data()), "hello") << "a second creator joins, keeps content";

  auto reader = SharedMemory::open(name);
  ASSERT_NE(reader, nullptr);
  EXPECT_STREQ(reinterpret_cast<const char*>(reader->data()), "hello");
  // A view may not be larger than the area, so this open fails even though the area exists.
  EXPECT_EQ(SharedMemory::open(name, SharedMemory::kAreaSize + 1), nullptr) << "a view larger than the area";

  first.reset();
  EXPECT_NE(SharedMemory::open(name), nullptr) << "still held by the second creator";
  second.reset();
  // Only dropping the last creator removes the area; the reader opened at 100 does not keep it
  // alive for new opens.
  EXPECT_EQ(SharedMemory::open(name), nullptr);
  EXPECT_FALSE(leftInDevShm(name, "shm"));
  EXPECT_STREQ(reinterpret_cast<const char*>(reader->data()), "hello") << "an open view outlives the creators";
}

TEST(SharedMemoryArea, CrashedCreatorNeitherFoolsNorBlocksTheNextStart) {
  const std::string name = uniqueName("qorStaleArea");
  inChildThatCrashes([&] {
    // release() gives up the handle without closing it, so only the SIGKILL ends the child's hold
    // on the area.
    auto area = SharedMemory::create(name).release();  // never released: the crash drops it
    if (area) std::memcpy(area->data(), "stale", 6);
  });
  ASSERT_TRUE(leftInDevShm(name, "shm")) << "the crash left the object behind";
  EXPECT_EQ(SharedMemory::open(name), nullptr) << "an area without a live creator does not open";
  bool existed = true;
  // The stale object found at 119 must not count as existing: the create starts a fresh,
  // zero-filled area.
  auto fresh = SharedMemory::create(name, SharedMemory::kAreaSize, &existed);
  ASSERT_NE(fresh, nullptr);
  EXPECT_FALSE(existed);
  EXPECT_EQ(fresh->data()[0], 0) << "the stale content is gone";
  fresh.reset();
  EXPECT_FALSE(leftInDevShm(name, "shm"));
}

TEST(SharedMemoryArea, FallsBackToTheSecondNameWhenTheFirstCannotBeMade) {
  const std::string first = uniqueName("Global\\qorBlocked");
  const std::string second = uniqueName("/qorBlocked/shellMemory");
  const std::string blocker = "/dev/shm" + posixObjectName(first, "shm");
  // A directory standing at the first object's path makes creating that object fail, which forces
  // the fallback to the second name.
  ASSERT_EQ(mkdir(blocker.c_str(), 0700), 0);
  auto area = createSharedMemory(first, second);
  // The directory is removed before the assertions, so a failing assertion does not leave it
  // behind in /dev/shm.
  rmdir(blocker.c_str());
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(area->name(), second);
}

TEST(NamedMutexes, SecondCreateReportsExistingAndDeathReleases) {
  const std::string name = uniqueName("QorTestClassNameInstance");
  EXPECT_FALSE(NamedMutex::exists(name));
  auto owner = NamedMutex::create(name);
  ASSERT_NE(owner, nullptr);
  EXPECT_FALSE(owner->alreadyExisted());
  EXPECT_TRUE(NamedMutex::exists(name));
  auto second = NamedMutex::create(name);
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(second->alreadyExisted());
  owner.reset();
  // The second handle is still open, so the mutex stays visible after its first creator is gone.
  EXPECT_TRUE(NamedMutex::exists(name)) << "an open handle keeps it existing";
  second.reset();
  EXPECT_FALSE(NamedMutex::exists(name));
  EXPECT_FALSE(leftInDevShm(name, "mutex"));

  // The child's handle is released without closing, so only the crash lets go of it.
  inChildThatCrashes([&] { NamedMutex::create(name).release(); });
  EXPECT_FALSE(NamedMutex::exists(name)) << "a crashed owner leaves no mutex";
  auto next = NamedMutex::create(name);
  ASSERT_NE(next, nullptr);
  EXPECT_FALSE(next->alreadyExisted());
}
