/*
 * Answers three questions about the machine: the user's language, the region, and whether a
 * network is up. The first two read the locale environment variables afresh on each call and split
 * the setting into language and territory; the language then goes through a fixed table, while the
 * territory is returned in capitals without a lookup. The network answer comes from the system's
 * interface list. Nothing is cached between calls.
 */
#include "platform/os_info.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <sys/socket.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include "base/mem_alloc.h"

namespace {

struct Language {
  int id;  // the primary language identifier
  const char* code;
};

// Looked up by code to find the identifier, then by identifier (first match
// wins) for the code to report, so two codes of one identifier report the
// first. The order, and "ca" twice, are kept as games have always seen them.
constexpr Language kLanguages[] = {
    {54, "af"},  {28, "sq"},   {132, "gsw"}, {94, "am"},   {1, "ar"},    {43, "hy"},   {77, "as"},   {44, "az"},
    {109, "ba"}, {45, "eu"},   {35, "be"},   {69, "bn"},   {126, "br"},  {2, "bg"},    {146, "ku"},  {92, "chr"},
    {3, "ca"},   {4, "zh"},    {131, "co"},  {26, "hr"},   {5, "cs"},    {6, "da"},    {140, "prs"}, {101, "dv"},
    {19, "nl"},  {9, "en"},    {37, "et"},   {56, "fo"},   {100, "fil"}, {11, "fi"},   {12, "fr"},   {98, "fy"},
    {86, "gl"},  {55, "ka"},   {7, "de"},    {8, "el"},    {111, "kl"},  {71, "gu"},   {104, "ha"},  {117, "haw"},
    {13, "he"},  {57, "hi"},   {14, "hu"},   {15, "is"},   {112, "ig"},  {33, "id"},   {93, "iu"},   {60, "ga"},
    {52, "xh"},  {53, "zu"},   {16, "it"},   {17, "ja"},   {75, "kn"},   {63, "kk"},   {83, "kh"},   {134, "qut"},
    {135, "rw"}, {87, "kok"},  {18, "ko"},   {64, "ky"},   {84, "lo"},   {38, "lv"},   {39, "lt"},   {46, "dsb"},
    {110, "lb"}, {47, "mk"},   {62, "ms"},   {76, "ml"},   {58, "mt"},   {129, "mi"},  {122, "arn"}, {78, "mr"},
    {124, "moh"}, {80, "mn"},  {97, "ne"},   {20, "no"},   {130, "oc"},  {72, "or"},   {99, "ps"},   {21, "pl"},
    {22, "pt"},  {103, "ff"},  {70, "pa"},   {107, "quz"}, {24, "ro"},   {23, "rm"},   {25, "ru"},   {133, "sah"},
    {59, "smn"}, {79, "sa"},   {108, "nso"}, {50, "tn"},   {91, "si"},   {27, "sk"},   {36, "sl"},   {10, "es"},
    {65, "sw"},  {29, "sv"},   {90, "syr"},  {40, "tg"},   {95, "tzm"},  {73, "ta"},   {68, "tt"},   {74, "te"},
    {30, "th"},  {81, "bo"},   {115, "ti"},  {31, "tr"},   {66, "tk"},   {34, "uk"},   {46, "hsb"},  {32, "ur"},
    {128, "ug"}, {67, "uz"},   {3, "ca"},    {42, "vi"},   {82, "cy"},   {136, "wo"},  {120, "ii"},  {106, "yo"},
};
static_assert(std::size(kLanguages) == 120);

// The locale setting that names the messages' language: the first of the
// three that is set and not empty, as the C library chooses it.
const char* localeSetting() {
  // An empty variable is passed over like an unset one: an empty LC_ALL with LANG=de_DE gives
  // "de_DE". The pointer belongs to the environment, so callers parse it at once and do not keep
  // it.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && value[0] != '\0') return value;
  }
  return nullptr;
}

// language[_territory][.codeset][@modifier]
struct LocaleName {
  std::string language, territory;
};

// "pt_BR.UTF-8" gives "pt" and "BR"; "en.UTF-8" gives "en" and an empty territory. A null setting
// leaves both empty.
LocaleName parseLocale(const char* setting) {
  LocaleName out;
  if (setting == nullptr) return out;
  const char* p = setting;
  for (; *p != '\0' && *p != '_' && *p != '.' && *p != '@'; ++p) {
    out.language += char(std::tolower(static_cast<unsigned char>(*p)));
  }
  if (*p == '_') {
    for (++p; *p != '\0' && *p != '.' && *p != '@'; ++p) {
      out.territory += char(std::toupper(static_cast<unsigned char>(*p)));
    }
  }
  // The C and POSIX locales name no language, so "C.UTF-8" ends up the same as no setting.
  if (out.language == "c" || out.language == "posix") out = LocaleName{};
  return out;
}

}  // namespace

const char* OS_GetLanguage() {
  LocaleName name = parseLocale(localeSetting());
  if (name.language.empty()) return "en";
  for (const Language& byCode : kLanguages) {
    if (name.language != byCode.code) continue;
    // byCode itself is in the table, so this loop always returns: "hsb" has id 46, whose first
    // entry is "dsb", and that is what is reported.
    for (const Language& byId : kLanguages) {
      if (byId.id == byCode.id) return byId.code;
    }
  }
  return "--";
}

// The result is a new block from MemAlloc that passes to the caller; without a territory it holds
// just the terminator.
char* OS_GetRegion() {
  std::string territory = parseLocale(localeSetting()).territory;
  char* out = static_cast<char*>(MemAlloc(uint32_t(territory.size() + 1), __FILE__, __LINE__, false));
  std::memcpy(out, territory.c_str(), territory.size() + 1);
  return out;
}

bool OS_IsNetworkConnected() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return false;
  bool connected = false;
  for (const ifaddrs* a = list; a != nullptr && !connected; a = a->ifa_next) {
    if (a->ifa_addr == nullptr) continue;
    int family = a->ifa_addr->sa_family;
    // The list has an entry per address, link-level ones included; only an IP address counts here.
    if (family != AF_INET && family != AF_INET6) continue;
    unsigned flags = a->ifa_flags;
    // One entry has to be up, running and not loopback all at once; this shows a working
    // interface, not that a host can be reached.
    connected = (flags & IFF_UP) != 0 && (flags & IFF_RUNNING) != 0 && (flags & IFF_LOOPBACK) == 0;
  }
  ::freeifaddrs(list);
  return connected;
}
