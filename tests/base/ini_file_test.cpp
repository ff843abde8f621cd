/*
 * Checks the ini parser, its in-memory edits and its writer, first alone and then against Python's
 * configparser. Most tests parse a literal text, query or change the resulting sections and keys,
 * and compare the text that Write returns. File tests add a path and show when the modified flag
 * leads to output on disk. The two configparser tests share one table and pass it through a file
 * in each direction, so both programs must agree on the same data.
 */
#include "base/ini_file.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "base/mem_alloc.h"
#include "reference_tools.h"

namespace {

// Write hands out a block that the caller must release with MemFree, so the text is copied first.
std::string written(IniFile& ini) {
  char* text = ini.Write();
  std::string out = text;
  MemFree(text);
  return out;
}

// The caller owns the returned object; the tests put it in a unique_ptr straight away.
IniFile* parsed(const char* text) {
  auto* ini = new IniFile(nullptr, false);
  ini->ParseText(text);
  return ini;
}

TEST(IniFile, ParsesTheSyntaxRules) {
  struct Case {
    const char* name;
    const char* text;
    const char* section;
    const char* key;
    const char* value;  // null: absent
  };
  const Case kCases[] = {
      {"plain value", "[s]\nk=v\n", "s", "k", "v"},
      {"blanks around key and value", "[s]\n  key name \t=  some value  \t\n", "s", "key name", "some value"},
      {"keys before the first section are ignored", "k=v\n[s]\nj=w\n", "s", "k", nullptr},
      {"quoted value keeps ; and #", "[s]\nk=\"a;b#c\" ; comment\n", "s", "k", "a;b#c"},
      {"unquoted value ends at ;", "[s]\nk=a;b\n", "s", "k", "a"},
      {"unquoted value ends at #", "[s]\nk=a # b\n", "s", "k", "a"},
      {"single quotes", "[s]\nk='say \"hi\"'\n", "s", "k", "say \"hi\""},
      {"quoted blanks are kept", "[s]\nk=\"  x  \"\n", "s", "k", "  x  "},
      {"two double quotes give an empty value", "[s]\nk=\"\"\n", "s", "k", ""},
      {"only blanks after = drops the key", "[s]\nk=   \nj=1\n", "s", "k", nullptr},
      {"value on the next line drops the key", "[s]\nk=\nvalue\n", "s", "k", nullptr},
      {"comment after = drops the key", "[s]\nk= ; nothing\n", "s", "k", nullptr},
      {"carriage returns end values", "[s]\r\nk=v\r\nj=w\r\n", "s", "j", "w"},
      {"comment lines", "; top\n[s]\n# note\nk=v\n", "s", "k", "v"},
      {"byte-order mark", "\xEF\xBB\xBF[s]\nk=v\n", "s", "k", "v"},
      {"exact case", "[s]\nKey=v\n", "s", "key", nullptr},
      {"section names are exact", "[S]\nk=v\n", "s", "k", nullptr},
      {"line without = is skipped", "[s]\njunk\nk=v\n", "s", "k", "v"},
      {"later duplicate wins", "[s]\nk=1\nk=2\n", "s", "k", "2"},
      {"section name without ]", "[s\nk=v\n", "s", "k", "v"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<IniFile> ini(parsed(c.text));
    // With null as the default, a key that was dropped can be told from one whose value is empty,
    // such as k="".
    const char* value = ini->ReadString(c.section, c.key, nullptr);
    if (c.value == nullptr)
      EXPECT_EQ(value, nullptr) << value;
    else
      EXPECT_STREQ(value, c.value);
  }
}

// Leading blanks and a sign are accepted and reading stops at the first character that is no
// digit, so "  -17xyz" gives -17. A value without digits gives 0, and one that is too large stops
// at INT32_MAX. The default is returned only when the key or section is absent: the empty "f"
// gives 0, not 5.
TEST(IniFile, ReadIntFollowsTheRuntimeRule) {
  std::unique_ptr<IniFile> ini(parsed("[n]\na=42\nb=\"  -17xyz\"\nc=abc\nd=+8\ne=99999999999\nf=\"\"\n"));
  EXPECT_EQ(ini->ReadInt("n", "a", 5), 42);
  EXPECT_EQ(ini->ReadInt("n", "b", 5), -17);
  EXPECT_EQ(ini->ReadInt("n", "c", 5), 0);
  EXPECT_EQ(ini->ReadInt("n", "d", 5), 8);
  EXPECT_EQ(ini->ReadInt("n", "e", 5), INT32_MAX);
  EXPECT_EQ(ini->ReadInt("n", "f", 5), 0);
  EXPECT_EQ(ini->ReadInt("n", "missing", 5), 5);
  EXPECT_EQ(ini->ReadInt("none", "a", -3), -3);
}

// Sections and keys come out in the reverse of the order they were added: B before A, and a3, a2,
// a1 within A. Values gain double quotes and lines end in a carriage return and line feed,
// whatever the input used.
TEST(IniFile, WritesNewestFirst) {
  std::unique_ptr<IniFile> ini(parsed("[A]\na1=1\na2=2\n[B]\nb=3\n"));
  // Parsing alone must not mark the data as changed, or merely loading a file would cause it to be
  // rewritten.
  EXPECT_FALSE(ini->modified);
  ASSERT_TRUE(ini->WriteString("A", "a3", "x"));
  EXPECT_EQ(written(*ini), "[B]\r\nb=\"3\"\r\n[A]\r\na3=\"x\"\r\na2=\"2\"\r\na1=\"1\"\r\n");
  // A null value is stored as an empty one, so the read below gives "" and not the default. A null
  // section or key is refused.
  EXPECT_TRUE(ini->WriteString("C", "k", nullptr));
  EXPECT_STREQ(ini->ReadString("C", "k", "dflt"), "");
  EXPECT_FALSE(ini->WriteString(nullptr, "k", "v"));
  EXPECT_FALSE(ini->WriteString("C", nullptr, "v"));
}

TEST(IniFile, DeleteKeyAndSection) {
  std::unique_ptr<IniFile> ini(parsed("[A]\na=1\nb=2\n[B]\nc=3\n"));
  EXPECT_TRUE(ini->DeleteKey("A", "a"));
  EXPECT_TRUE(ini->modified);
  // Deleting something that is already gone reports false, and so does naming an unknown section.
  EXPECT_FALSE(ini->DeleteKey("A", "a"));
  EXPECT_FALSE(ini->DeleteKey("Z", "a"));
  EXPECT_STREQ(ini->ReadString("A", "b", nullptr), "2");
  EXPECT_TRUE(ini->DeleteSection("B"));
  EXPECT_FALSE(ini->DeleteSection("B"));
  EXPECT_EQ(ini->FindSection("B"), nullptr);
  EXPECT_EQ(written(*ini), "[A]\r\nb=\"2\"\r\n");
}

// A value must be written inside a quote character it does not contain: say "hi" needs single
// quotes and it's needs double ones. Without quotes, the ; and the outer blanks would be lost on
// reading.
TEST(IniFile, ValuesWithQuotesReadBackWhole) {
  // The loops below use fixed counts, so a new value that should survive goes before the last
  // entry, and both counts grow by one.
  const char* kValues[] = {"say \"hi\"", "it's", "a;b#c", "  padded  ", "", "both ' and \""};
  std::unique_ptr<IniFile> ini(new IniFile(nullptr, false));
  for (int i = 0; i < 6; ++i) ini->WriteString("s", ("k" + std::to_string(i)).c_str(), kValues[i]);
  std::string text = written(*ini);
  std::unique_ptr<IniFile> back(parsed(text.c_str()));
  // The last value holds both quote characters: no quoting keeps it, so only
  // the first five must come back whole.
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(kValues[i]);
    EXPECT_STREQ(back->ReadString("s", ("k" + std::to_string(i)).c_str(), nullptr), kValues[i]);
  }
}

TEST(IniFile, WritesToTheFileOnlyWhenModified) {
  reftools::TempDir dir;
  const std::string path = dir.File("sub/dir/game.ini");
  {
    IniFile ini(path.c_str(), true);
    // Called for its effect on the disk; the returned text is only released.
    MemFree(ini.Write());
    EXPECT_TRUE(reftools::ReadFile(path).empty()) << "an unmodified ini file is not written";
    // This section name is a command and not data. The flush key writes the file at once and
    // leaves the modified flag clear, while another key reports success without storing anything.
    EXPECT_TRUE(ini.WriteString("SYSTEM_COMMAND", "INI_FILE_FLUSH", "NOW"));
    EXPECT_FALSE(ini.modified);
    FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr) << "the flush command writes even a new, empty file";
    std::fclose(f);
    EXPECT_TRUE(ini.WriteString("SYSTEM_COMMAND", "OTHER", "NOW"));
    EXPECT_EQ(ini.FindSection("SYSTEM_COMMAND"), nullptr);
    ini.WriteString("game", "level", "3");
    MemFree(ini.Write());
  }
  const std::vector<uint8_t> bytes = reftools::ReadFile(path);
  // The exact text also proves that no SYSTEM_COMMAND section reached the file.
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "[game]\r\nlevel=\"3\"\r\n");
  IniFile again(path.c_str(), false);
  EXPECT_EQ(again.ReadInt("game", "level", 0), 3);
  // Loading a path that does not exist leaves an empty section list.
  IniFile missing(dir.File("none.ini").c_str(), true);
  EXPECT_EQ(missing.sections, nullptr);
}

// Runs python3's configparser (interpolation off, keys kept as written).
std::string configparser(const std::string& script, const std::string& folder) {
  // Running the script from a file keeps its quotes and line breaks away from the shell. The
  // folder to work in reaches it as sys.argv[1].
  reftools::TempDir dir;
  const std::string full =
      "import configparser, sys\n"
      "def parser():\n"
      "    p = configparser.ConfigParser(interpolation=None)\n"
      "    p.optionxform = str\n"
      "    return p\n" + script;
  reftools::WriteFile(dir.File("run.py"), full.data(), full.size());
  return reftools::Run("python3 " + dir.File("run.py") + " " + folder);
}

// These values must stay free of quotes, ; and #. They are pasted into single-quoted Python
// strings, and configparser writes them without quotes, where our parser would cut them at ; or #.
const std::map<std::string, std::map<std::string, std::string>> kShared = {
    {"General", {{"name", "Hero of Time"}, {"Score", "1200"}, {"path", "C:/games/x.sav"}}},
    {"Video Options", {{"width", "640"}, {"mode", "full screen, 60 Hz"}}},
    {"empty section", {}},
};

TEST(IniFile, ConfigparserReadsWhatWeWrite) {
  REQUIRE_TOOL("python3", "python3");
  reftools::TempDir dir;
  const std::string path = dir.File("ours.ini");
  {
    IniFile ini(path.c_str(), false);
    for (const auto& [section, keys] : kShared) {
      // Adding a key and deleting it again leaves a section with no keys, which must still be
      // written.
      if (keys.empty()) {
        ini.WriteString(section.c_str(), "placeholder", "1");
        ini.DeleteKey(section.c_str(), "placeholder");
      }
      for (const auto& [key, value] : keys) ini.WriteString(section.c_str(), key.c_str(), value.c_str());
    }
    MemFree(ini.Write());
  }
  // configparser keeps quotes as part of a value; strip the one pair we write.
  const std::string out = configparser(
      "p = parser()\n"
      "p.read(sys.argv[1] + '/ours.ini', encoding='utf-8')\n"
      "for s in sorted(p.sections()):\n"
      "    print('[' + s + ']')\n"
      "    for k, v in sorted(p.items(s)):\n"
      "        assert v[0] == v[-1] and v[0] in '\\'\"'\n"
      "        print(k + '=' + v[1:-1])\n",
      dir.Path());
  // std::map orders its keys by byte value, as Python's sorted() does for these ASCII names, so
  // both texts list "empty section" after "Video Options".
  std::string expected;
  for (const auto& [section, keys] : kShared) {
    expected += "[" + section + "]\n";
    for (const auto& [key, value] : keys) expected += key + "=" + value + "\n";
  }
  EXPECT_EQ(out, expected);
}

TEST(IniFile, WeReadWhatConfigparserWrites) {
  REQUIRE_TOOL("python3", "python3");
  reftools::TempDir dir;
  std::string script = "p = parser()\n";
  for (const auto& [section, keys] : kShared) {
    script += "p.add_section('" + section + "')\n";
    for (const auto& [key, value] : keys) script += "p.set('" + section + "', '" + key + "', '" + value + "')\n";
  }
  script += "with open(sys.argv[1] + '/theirs.ini', 'w', encoding='utf-8') as f:\n    p.write(f)\n";
  // The script's output is not needed. If it fails to write the file, the section count below is 0
  // instead of 3.
  configparser(script, dir.Path());
  const std::string path = dir.File("theirs.ini");
  IniFile ini(path.c_str(), true);
  // Walking the list also catches surplus sections, which looking up the expected names would
  // miss.
  int sectionCount = 0;
  for (IniSection* s = ini.sections; s != nullptr; s = s->next) ++sectionCount;
  EXPECT_EQ(sectionCount, 3);
  for (const auto& [section, keys] : kShared) {
    SCOPED_TRACE(section);
    EXPECT_NE(ini.FindSection(section.c_str()), nullptr);
    for (const auto& [key, value] : keys) EXPECT_STREQ(ini.ReadString(section.c_str(), key.c_str(), nullptr), value.c_str()) << key;
  }
}

}  // namespace
