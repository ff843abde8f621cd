// The player's language and country from the locale environment, and the
// network check against iproute2's view and inside network namespaces made
// for the test.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "base/mem_alloc.h"
#include "platform/os_info.h"

namespace {

struct LocaleCase {
  const char* lcAll;
  const char* lcMessages;
  const char* lang;
  const char* language;
  const char* region;
};

void setOrUnset(const char* name, const char* value) {
  if (value != nullptr) {
    ::setenv(name, value, 1);
  } else {
    ::unsetenv(name);
  }
}

TEST(OsInfo, LanguageAndRegionFollowTheLocaleEnvironment) {
  const LocaleCase cases[] = {
      {nullptr, nullptr, "da_DK.UTF-8", "da", "DK"},
      {"fr_CA.UTF-8", nullptr, "da_DK.UTF-8", "fr", "CA"},   // LC_ALL over LANG
      {nullptr, "pt_BR.UTF-8", "da_DK.UTF-8", "pt", "BR"},   // LC_MESSAGES over LANG
      {"", "", "sv_FI", "sv", "FI"},                         // empty settings count as unset
      {nullptr, nullptr, "C", "en", ""},
      {nullptr, nullptr, "C.UTF-8", "en", ""},
      {nullptr, nullptr, "POSIX", "en", ""},
      {nullptr, nullptr, nullptr, "en", ""},
      {nullptr, nullptr, "xx_YY.UTF-8", "--", "YY"},
      {nullptr, nullptr, "hsb_DE.UTF-8", "dsb", "DE"},  // shares its identifier with "dsb", listed first
      {nullptr, nullptr, "de_DE@euro", "de", "DE"},
      {nullptr, nullptr, "ja", "ja", ""},
      {nullptr, nullptr, "yo_NG", "yo", "NG"},  // the table's last entry
      {nullptr, nullptr, "af_ZA", "af", "ZA"},  // and its first
  };
  for (const LocaleCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "LC_ALL=" << (c.lcAll ? c.lcAll : "(unset)") << " LC_MESSAGES="
                                    << (c.lcMessages ? c.lcMessages : "(unset)")
                                    << " LANG=" << (c.lang ? c.lang : "(unset)"));
    setOrUnset("LC_ALL", c.lcAll);
    setOrUnset("LC_MESSAGES", c.lcMessages);
    setOrUnset("LANG", c.lang);
    EXPECT_STREQ(OS_GetLanguage(), c.language);
    char* region = OS_GetRegion();
    EXPECT_STREQ(region, c.region);
    MemFree(region);
  }
}

// What python3 reads from `ip -j addr`: "1" when an interface other than
// loopback is up with its link operational (up or unknown) and holds an
// IPv4 or IPv6 address.
const char* kIpOracle =
    "python3 -c 'import json, subprocess\n"
    "d = json.loads(subprocess.run([\"ip\", \"-j\", \"addr\"], capture_output=True, check=True).stdout)\n"
    "print(int(any(\"UP\" in i[\"flags\"] and \"LOOPBACK\" not in i[\"flags\"]\n"
    "              and i.get(\"operstate\") in (\"UP\", \"UNKNOWN\")\n"
    "              and any(a[\"family\"] in (\"inet\", \"inet6\") for a in i.get(\"addr_info\", []))\n"
    "              for i in d)))' 2>&1";

std::string run(const char* command) {
  std::string out;
  FILE* pipe = ::popen(command, "r");
  if (pipe == nullptr) return out;
  char buffer[256];
  while (std::fgets(buffer, sizeof(buffer), pipe) != nullptr) out += buffer;
  ::pclose(pipe);
  return out;
}

TEST(OsInfo, NetworkCheckAgreesWithIproute) {
  ASSERT_EQ(::system("command -v ip >/dev/null"), 0) << "ip is missing: install the Debian package iproute2";
  ASSERT_EQ(::system("command -v python3 >/dev/null"), 0) << "python3 is missing: install the Debian package python3";
  std::string want = run(kIpOracle);
  ASSERT_TRUE(want == "0\n" || want == "1\n") << want;
  EXPECT_EQ(OS_IsNetworkConnected(), want == "1\n");
}

bool writeFile(const char* path, const char* text) {
  int fd = ::open(path, O_WRONLY);
  if (fd < 0) return false;
  bool ok = ::write(fd, text, std::strlen(text)) == ssize_t(std::strlen(text));
  ::close(fd);
  return ok;
}

constexpr int kNoNamespace = 77;
constexpr int kSetupFailed = 78;

// In a child in new user and network namespaces (mapped to root there, so
// `ip` may configure them): runs `setup` with sh, then exits with the
// network check's answer (0 or 1).
int checkInNamespace(const char* setup) {
  pid_t pid = ::fork();
  if (pid == 0) {
    uid_t uid = ::getuid();
    gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) ::_exit(kNoNamespace);
    char map[64];
    writeFile("/proc/self/setgroups", "deny");
    std::snprintf(map, sizeof(map), "0 %u 1", unsigned(uid));
    writeFile("/proc/self/uid_map", map);
    std::snprintf(map, sizeof(map), "0 %u 1", unsigned(gid));
    writeFile("/proc/self/gid_map", map);
    if (setup[0] != '\0' && ::system(setup) != 0) ::_exit(kSetupFailed);
    ::_exit(OS_IsNetworkConnected() ? 1 : 0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(OsInfo, NetworkCheckInsideNamespaces) {
  ASSERT_EQ(::system("command -v ip >/dev/null"), 0) << "ip is missing: install the Debian package iproute2";
  struct Case {
    const char* name;
    const char* setup;
    int connected;
  };
  // 192.0.2.0/24 is the documentation range: nothing is ever sent there,
  // and the interfaces live in the child's own namespace.
  const Case cases[] = {
      {"nothing but loopback, down", "", 0},
      {"loopback up", "ip link set lo up", 0},
      {"an address on a link without carrier",
       "ip tuntap add t0 mode tap && ip addr add 192.0.2.1/24 dev t0 && ip link set t0 up", 0},
      {"an address on a link that is down",
       "ip link add v0 type veth peer name v1 && ip addr add 192.0.2.1/24 dev v0 && ip link set v1 up", 0},
      // The kernel marks a link running (operstate "UP") from a work queue
      // after its carrier comes on, a moment after `ip link set` returns and
      // longer on a loaded machine: the check is made once it has (within
      // ten seconds, else the setup fails).
      {"an address on a running link",
       "ip link add v0 type veth peer name v1 && ip addr add 192.0.2.1/24 dev v0 && ip link set v1 up && "
       "ip link set v0 up && n=0 && until ip -o link show v0 | grep -q 'state UP'; do "
       "n=$((n + 1)); [ $n -le 200 ] || exit 1; sleep 0.05; done",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int got = checkInNamespace(c.setup);
    if (got == kNoNamespace) GTEST_SKIP() << "user namespaces are not allowed on this machine";
    ASSERT_NE(got, kSetupFailed) << "could not run: " << c.setup;
    EXPECT_EQ(got, c.connected);
  }
}

}  // namespace
