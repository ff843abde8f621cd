// The media command texts the older sound system and CD audio send, in
// order, against recording devices; the command layer's parsing, aliases and
// replies; and the mpegvideo player's file rule.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "audio/audio_main.h"
#include "audio/cd_audio.h"
#include "audio/device/al_device.h"
#include "audio/engine/al.h"
#include "audio/legacy_sound.h"
#include "audio/mci.h"
#include "base/console.h"
#include "base/file_sandbox.h"
#include "../support/capture_console.h"

namespace {

// Answers the commands it knows from a table of replies (by the words after
// the alias), accepts every other command, and fails those listed.
class ScriptedDevice final : public MciDevice {
 public:
  ScriptedDevice(std::map<std::string, std::string>* replies, std::vector<std::string>* failing)
      : m_replies(replies), m_failing(failing) {}
  int Command(const MciCommand& c, std::string* reply) override {
    // The key leaves out words[1], the alias, so one table serves a device under whatever alias it
    // was opened: "status cdaudio length track 4" becomes "status length track 4". The command
    // must hold at least its verb.
    std::string key = c.words[0];
    for (size_t i = 2; i < c.words.size(); ++i) key += " " + c.words[i];
    // Failures are looked up before replies, so a key in both lists fails and leaves the reply
    // unwritten. The match is on the whole key: "play" does not fail a "play MediaFile1 repeat",
    // whose key is "play repeat".
    for (const std::string& f : *m_failing) {
      if (f == key) return kMciErrorDeviceFailed;
    }
    auto found = m_replies->find(key);
    if (found != m_replies->end()) *reply = found->second;
    return kMciErrorNone;
  }

 private:
  // Both pointers refer to the fixture's own tables, so a test can change an answer while the
  // device is open, and the tables must outlive the device.
  std::map<std::string, std::string>* m_replies;
  std::vector<std::string>* m_failing;
};

// Records the command texts seen by the media layer in m_sent and the elements that scripted
// devices were opened with in m_opened. The observer and the scripted factories hold this
// fixture's address, so TearDown has to undo them.
class MciTest : public testing::Test {
 protected:
  void SetUp() override {
    m_saved = g_OutputConsole;
    g_OutputConsole = &m_console;
    Mci_InstallDefaultDevices();
    // The observer also sees commands that then fail, which lets tests count a refused open or
    // play.
    Mci_SetObserver([this](const char* command) { m_sent.push_back(command); });
  }
  void TearDown() override {
    // Devices are closed first, while the tables they point to and the observer are still in
    // place.
    Mci_CloseAll();
    Mci_SetObserver(nullptr);
    // A scripted drive must not stay behind: other tests here rely on "open cdaudio" finding no
    // device.
    Mci_SetDeviceType("cdaudio", nullptr);
    Mci_InstallDefaultDevices();
    g_OutputConsole = m_saved;
  }

  // Makes `type` a scripted device type.
  void Script(const char* type) {
    // Replaces whatever handled this type before. The factory runs at each open, so every device
    // of the type shares the same replies and failures.
    Mci_SetDeviceType(type, [this](const std::string& element, int*) {
      m_opened.push_back(element);
      return std::make_unique<ScriptedDevice>(&m_replies, &m_failing);
    });
  }

  std::vector<std::string> Sent() {
    // A moved-from vector has no promised content, so the clear is what makes the next call return
    // only the commands sent since this one.
    std::vector<std::string> s = std::move(m_sent);
    m_sent.clear();
    return s;
  }

  std::map<std::string, std::string> m_replies;
  std::vector<std::string> m_failing;
  std::vector<std::string> m_sent;
  std::vector<std::string> m_opened;
  CaptureConsole m_console;
  tagIConsole* m_saved = nullptr;
};

// --- The command layer -------------------------------------------------------

TEST_F(MciTest, OpensQuotedElementsByAliasAndAnswersThroughTheReply) {
  Script("mpegvideo");
  m_replies["status mode"] = "playing";
  char reply[32] = "untouched";
  // The quotes keep the space inside one element. The type and the alias match in any letter case:
  // "MPEGVideo" finds the type scripted as "mpegvideo", and "tune" below finds "Tune".
  EXPECT_EQ(Mci_SendString("open \"/a folder/x.mp3\" type MPEGVideo alias Tune", reply, sizeof reply), 0);
  ASSERT_EQ(m_opened, (std::vector<std::string>{"/a folder/x.mp3"}));
  EXPECT_EQ(Mci_SendString("status tune mode", reply, sizeof reply), 0);
  EXPECT_STREQ(reply, "playing");
  // The reply is cut to its size, with its terminating zero.
  char small[4];
  // Four bytes hold three characters of "playing" and the zero.
  EXPECT_EQ(Mci_SendString("status Tune mode", small, sizeof small), 0);
  EXPECT_STREQ(small, "pla");
  // The alias is still taken although its case differs. A null reply of size 0 is allowed when no
  // answer is wanted.
  EXPECT_EQ(Mci_SendString("open \"y.mp3\" type mpegvideo alias tune", nullptr, 0), kMciErrorDuplicateAlias);
  EXPECT_EQ(Mci_SendString("close Tune", nullptr, 0), 0);
  std::strcpy(reply, "kept");
  EXPECT_EQ(Mci_SendString("status Tune mode", reply, sizeof reply), kMciErrorInvalidDevice);
  EXPECT_STREQ(reply, "kept");
}

TEST_F(MciTest, RefusesBadCommandsWithATextForEachError) {
  const struct {
    const char* command;
    int error;
  } kCases[] = {
      {"", kMciErrorUnrecognisedCommand},
      {"open", kMciErrorMissingParameter},
      {"open cdaudio", kMciErrorDeviceNotFound},
      {"open x.mp3 type nosuchdevice alias a", kMciErrorDeviceNotFound},
      {"open x.mp3 type mpegvideo colour blue", kMciErrorBadArgument},
      {"play", kMciErrorMissingParameter},
      {"play nobody", kMciErrorInvalidDevice},
      {"close nobody", kMciErrorInvalidDevice},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.command);
    char reply[16] = "kept";
    // A refused command must leave the caller's reply buffer as it was, whichever error it gives.
    EXPECT_EQ(Mci_SendString(c.command, reply, sizeof reply), c.error);
    EXPECT_STREQ(reply, "kept");
    char text[1024];
    EXPECT_TRUE(Mci_GetErrorString(c.error, text, sizeof text));
    EXPECT_GT(std::strlen(text), 10u);
  }
  char text[64];
  EXPECT_FALSE(Mci_GetErrorString(12345, text, sizeof text));
}

TEST_F(MciTest, ThePlayerOpensOnlyWhatTheGameMayRead) {
  // The game folder is the current directory here: a file outside every
  // read root, named absolutely or by climbing, is not opened.
  for (const char* name : {"/etc/passwd", "../../../../../../etc/passwd", "/proc/self/environ"}) {
    SCOPED_TRACE(name);
    std::string command = std::string("open \"") + name + "\" type mpegvideo alias m";
    // This goes to the default player, since the test scripts no device. The status query after it
    // shows that a failed open leaves no alias behind.
    EXPECT_EQ(Mci_SendString(command.c_str(), nullptr, 0), kMciErrorCannotOpenFile);
    EXPECT_EQ(Mci_SendString("status m mode", nullptr, 0), kMciErrorInvalidDevice);
  }
}

// --- Music of the older sound system -------------------------------------------

class LegacyMusicTest : public MciTest {
 protected:
  void SetUp() override {
    MciTest::SetUp();
    ALc_SetOutputDeviceFactory([]() -> ALCdevice* { return new ALCdevice_struct(); });
    Audio_SetDisabled(false);
    Audio_SetNewSystem(false);
    Sound_Start();
    // Scripted after the base SetUp, which installs the default player that this replaces.
    Script("mpegvideo");
    m_replies["status mode"] = "playing";
    m_folder = GetGameFolder();
  }
  void TearDown() override {
    // The sound system shuts down before the base TearDown, so any command it still sends meets
    // the scripted devices.
    Sound_Quit();
    Sound_FreeAll();
    ALc_SetOutputDeviceFactory(nullptr);
    MciTest::TearDown();
  }
  std::string m_folder;
};

TEST_F(LegacyMusicTest, AMidiNameOpensPlaysAndStopsTheMp3OfThatName) {
  Sound_Play("theme.mid", -1, true);
  // The extension is swapped and the game folder put in front of a relative name. The looping flag
  // becomes the word "repeat", and the volume follows only once play has succeeded.
  EXPECT_EQ(Sent(), (std::vector<std::string>{
                        "open \"" + m_folder + "theme.mp3\" type mpegvideo alias MediaFile1",
                        "set MediaFile1 time format milliseconds",
                        "set MediaFile1 seek exactly on",
                        "play MediaFile1 repeat",
                        "setaudio MediaFile1 volume to 1000",
                    }));
  EXPECT_STREQ(LegacySound_MusicName(), "theme.mp3");
  EXPECT_TRUE(Sound_IsPlaying("theme.mid", -1));
  EXPECT_EQ(Sent(), (std::vector<std::string>{"status MediaFile1 mode"}));
  Sound_Stop("theme.mid", -1);
  // Stopping asks for the mode first; the answer "playing" is what lets the seek, stop and close
  // follow.
  EXPECT_EQ(Sent(), (std::vector<std::string>{"status MediaFile1 mode", "seek MediaFile1 to start",
                                               "stop MediaFile1", "close MediaFile1"}));
  EXPECT_STREQ(LegacySound_MusicName(), "");
  // Closed: the next file takes the first alias again; a name from the root
  // is passed as it is (the player applies the read rule), without repeat.
  Sound_Play("/music/Intro.MP3", -1, false);
  std::vector<std::string> sent = Sent();
  ASSERT_GE(sent.size(), 4u);
  EXPECT_EQ(sent[0], "open \"/music/Intro.MP3\" type mpegvideo alias MediaFile1");
  EXPECT_EQ(sent[3], "play MediaFile1");
}

TEST_F(LegacyMusicTest, AFileThatIsNeitherPlayingNorPausedStaysOpen) {
  Sound_Play("a.mp3", -1, false);
  // Drops the commands of the first piece, so the list below starts with the second call.
  Sent();
  m_replies["status mode"] = "stopped";
  // A new piece stops the current one first: only its mode is asked.
  Sound_Play("b.mp3", -1, false);
  std::vector<std::string> sent = Sent();
  ASSERT_GE(sent.size(), 2u);
  EXPECT_EQ(sent[0], "status MediaFile1 mode");
  // The first file was not closed, so MediaFile1 is still in use and the new piece gets the next
  // alias.
  EXPECT_EQ(sent[1], "open \"" + m_folder + "b.mp3\" type mpegvideo alias MediaFile2");
  EXPECT_FALSE(Sound_IsPlaying("b.mp3", -1));
}

TEST_F(LegacyMusicTest, MediaErrorsAreLoggedWithTheirTextAndStopTheSequence) {
  m_failing = {"play"};
  Sound_Play("theme.mp3", -1, false);
  std::vector<std::string> sent = Sent();
  // The four are the open, two sets and the failed play.
  ASSERT_EQ(sent.size(), 4u);  // no volume after the failed play
  char text[1024];
  Mci_GetErrorString(kMciErrorDeviceFailed, text, sizeof text);
  EXPECT_NE(m_console.lines.find(std::string("error playing file for theme.mp3 - ") + text), std::string::npos)
      << m_console.lines;
  // With the type removed the open itself fails, which is logged with a different message from a
  // failed play.
  Mci_SetDeviceType("mpegvideo", nullptr);
  Sound_Play("other.mp3", -1, false);
  EXPECT_NE(m_console.lines.find("error opening mp3 file other.mp3 - "), std::string::npos) << m_console.lines;
}

TEST_F(LegacyMusicTest, NothingIsSentWithAudioDisabled) {
  Audio_SetDisabled(true);
  Sound_Play("theme.mid", -1, true);
  Sound_Stop("theme.mid", -1);
  EXPECT_FALSE(Sound_IsPlaying("theme.mid", -1));
  Sound_StopAll();
  EXPECT_TRUE(Sent().empty());
  // The flag outlives the test, and the shutdown in TearDown should run with audio enabled.
  Audio_SetDisabled(false);
}

// --- CD audio ----------------------------------------------------------------------

const std::vector<std::string> kPresence = {"open cdaudio", "status cdaudio media present"};

TEST_F(MciTest, WithoutADriveEveryAnswerIsZeroAndNothingFollowsThePresenceQuery) {
  EXPECT_EQ(CD_IsPresent(), 0);
  EXPECT_EQ(CD_TrackCount(), 0);
  EXPECT_EQ(CD_IsPlaying(), 0);
  EXPECT_EQ(CD_IsPaused(), 0);
  EXPECT_EQ(CD_CurrentTrack(), 0);
  EXPECT_EQ(CD_Length(), 0);
  EXPECT_EQ(CD_TrackLength(1), 0);
  EXPECT_EQ(CD_Position(), 0);
  EXPECT_EQ(CD_TrackPosition(), 0);
  EXPECT_EQ(MCI_Command("status cdaudio mode"), "");
  Sent();
  const struct {
    const char* name;
    void (*op)();
  } kActions[] = {
      {"play", [] { CD_Play(1, 3); }},
      {"stop", CD_Stop},
      {"pause", CD_Pause},
      {"resume", CD_Resume},
      {"set position", [] { CD_SetPosition(1000); }},
      {"set track position", [] { CD_SetTrackPosition(1000); }},
  };
  for (const auto& a : kActions) {
    SCOPED_TRACE(a.name);
    a.op();
    // Each action opens the drive and asks for a disc anew, then stops there, since no cdaudio
    // type is installed.
    EXPECT_EQ(Sent(), kPresence);
  }
}

class CdDiscTest : public MciTest {
 protected:
  void SetUp() override {
    MciTest::SetUp();
    Script("cdaudio");
    // The keys carry no alias, as ScriptedDevice builds them. The position reads
    // track:minute:second:frame, so this disc is in track 2 at 3 min 45 s; lengths are in
    // milliseconds.
    m_replies = {{"status media present", "true"}, {"status number of tracks", "12"},
                 {"status mode", "playing"},       {"status position", "02:03:45:10"},
                 {"status length wait", "3600000"}, {"status length track 4", "245000"}};
  }
  // The commands after the last presence query.
  std::vector<std::string> AfterPresence() {
    std::vector<std::string> sent = Sent();
    // Searches backwards; testing i before lowering it lets the unsigned index reach 0 without
    // wrapping. With no presence query in the list, all commands are returned.
    for (size_t i = sent.size(); i-- > 0;) {
      if (sent[i] == "status cdaudio media present") return {sent.begin() + long(i) + 1, sent.end()};
    }
    return sent;
  }
};

TEST_F(CdDiscTest, PlaySendsTheTrackRangeAsTheDriveExpects) {
  // A first track after the last one plays nothing: past the two presence commands only the time
  // format is sent.
  CD_Play(3, 2);
  std::vector<std::string> sent = Sent();
  EXPECT_EQ(std::vector<std::string>(sent.begin() + 2, sent.end()),
            (std::vector<std::string>{"set cdaudio time format tmsf wait"}));
  // Track 0 is raised to 1, and a last track beyond the disc's 12 drops the "to" part, so play
  // runs to the end.
  CD_Play(0, 99);
  EXPECT_EQ(AfterPresence(), (std::vector<std::string>{"status cdaudio number of tracks", "play cdaudio from 1"}));
  // The "to" position is the start of a track, so playing through track 4 names track 5.
  CD_Play(2, 4);
  EXPECT_EQ(AfterPresence(), (std::vector<std::string>{"status cdaudio number of tracks", "play cdaudio from 2 to 5"}));
}

TEST_F(CdDiscTest, AnswersReadTheDriveReplies) {
  EXPECT_EQ(CD_IsPresent(), 1);
  EXPECT_EQ(CD_TrackCount(), 12);
  EXPECT_EQ(CD_CurrentTrack(), 2);
  // 3 min 45 s is 225 s, or 225000 ms; the 10 frames are left out.
  EXPECT_EQ(CD_TrackPosition(), 225000);
  EXPECT_EQ(CD_Length(), 3600000);
  EXPECT_EQ(CD_TrackLength(4), 245000);
  // Tracks outside 1 to 12 give 0.
  EXPECT_EQ(CD_TrackLength(13), 0);
  EXPECT_EQ(CD_TrackLength(0), 0);
  EXPECT_EQ(CD_IsPlaying(), 1);
  EXPECT_EQ(CD_IsPaused(), 0);
  m_replies["status mode"] = "stopped";
  EXPECT_EQ(CD_IsPaused(), 1);  // a stopped disc counts as paused
  m_replies["status media present"] = "TRUE";  // only the exact word counts
  EXPECT_EQ(CD_IsPresent(), 0);
}

TEST_F(CdDiscTest, PositionsAreSetInTheFormatOfTheirUnit) {
  CD_SetPosition(90000);
  std::vector<std::string> sent = Sent();
  ASSERT_GE(sent.size(), 3u);
  // Milliseconds are set only for this one move; the last command returns to tmsf, which the track
  // commands rely on.
  EXPECT_EQ(sent[2], "set cdaudio time format milliseconds wait");
  EXPECT_EQ(sent[sent.size() - 2], "play cdaudio from 90000");
  EXPECT_EQ(sent.back(), "set cdaudio time format tmsf");
  m_replies["status mode"] = "paused";
  CD_SetTrackPosition(125000);
  sent = Sent();
  ASSERT_GE(sent.size(), 2u);
  // A paused disc gets a seek instead of a play, so it does not start. 125000 ms is 2 min 5 s,
  // placed within the current track 2, hence 2:2:5.
  EXPECT_EQ(sent[sent.size() - 2], "seek cdaudio to 2:2:5");
  EXPECT_EQ(sent.back(), "set cdaudio time format tmsf");
  CD_OpenDoor();
  // Opening the door asks for no disc first, unlike the playing commands.
  EXPECT_EQ(Sent(), (std::vector<std::string>{"open cdaudio", "set cdaudio door open"}));
  CD_Init();
  EXPECT_EQ(Sent(), (std::vector<std::string>{"close cdaudio", "open cdaudio"}));
}

}  // namespace
