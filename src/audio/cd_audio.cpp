// CD audio over the media command layer's "cdaudio" device, and the cd_*
// and MCI_command built-ins.
#include "audio/cd_audio.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "audio/mci.h"
#include "vm/arg_readers.h"
#include "vm/function_table.h"
#include "vm/rvalue.h"

namespace {

// Drives a CD drive by sending text commands to the "cdaudio" device and parsing its text replies.
// Nearly every operation first asks whether a disc is present, and queries then give 0 and actions
// do nothing without one. All commands share one reply buffer, so a value has to be read before
// the next command goes out. Positions depend on the device's current time format: functions that
// need milliseconds switch to them and then put back tmsf (track, minute, second, frame).
constexpr uint32_t kReplySize = 20;
// Each send, including those inside CD_IsPresent, may overwrite this, so a query sends its status
// command last and parses straight away.
char s_reply[kReplySize] = "";

// Errors are ignored on purpose: the reply keeps what it held.
void send(const char* command) { Mci_SendString(command, s_reply, kReplySize); }

void sendFormatted(const char* format, int32_t a) {
  char command[256];
  // The format must hold exactly one %d, as it is given a single int.
  std::snprintf(command, sizeof command, format, a);
  send(command);
}

// The leading decimal number of a text, 0 when none.
int32_t number(const char* text) {
  // Parsing stops at the first character that is not part of the number. The limits below matter
  // where long is wider than 32 bits.
  long v = std::strtol(text, nullptr, 10);
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return int32_t(v);
}

int32_t twoDigits(const char* text, size_t at) {
  // Reads two characters without a length check; the caller makes sure that both lie within the
  // reply.
  char digits[3] = {text[at], text[at + 1], 0};
  return number(digits);
}

void setTmsf() { send("set cdaudio time format tmsf wait"); }

#define CD_BUILTIN(name) void name(RValue* result, CInstance*, CInstance*, int argc, RValue* args)

// The call is pasted into the handler's body, which is why it can use args.
#define CD_NUMBER_BUILTIN(name, call)   \
  CD_BUILTIN(name) {                    \
    (void)argc;                         \
    (void)args;                         \
    RValue_SetReal(result, double(call)); \
  }
// Actions leave the script result untouched.
#define CD_ACTION_BUILTIN(name, call) \
  CD_BUILTIN(name) {                  \
    (void)result;                     \
    (void)argc;                       \
    (void)args;                       \
    call;                             \
  }

CD_ACTION_BUILTIN(F_CdInit, CD_Init())
CD_NUMBER_BUILTIN(F_CdPresent, CD_IsPresent())
CD_NUMBER_BUILTIN(F_CdNumber, CD_TrackCount())
CD_NUMBER_BUILTIN(F_CdPlaying, CD_IsPlaying())
CD_NUMBER_BUILTIN(F_CdPaused, CD_IsPaused())
CD_NUMBER_BUILTIN(F_CdTrack, CD_CurrentTrack())
CD_NUMBER_BUILTIN(F_CdLength, CD_Length())
CD_NUMBER_BUILTIN(F_CdTrackLength, CD_TrackLength(Arg_GetInt32(args, 0)))
CD_NUMBER_BUILTIN(F_CdPosition, CD_Position())
CD_NUMBER_BUILTIN(F_CdTrackPosition, CD_TrackPosition())
CD_ACTION_BUILTIN(F_CdPlay, CD_Play(Arg_GetInt32(args, 0), Arg_GetInt32(args, 1)))
CD_ACTION_BUILTIN(F_CdStop, CD_Stop())
CD_ACTION_BUILTIN(F_CdPause, CD_Pause())
CD_ACTION_BUILTIN(F_CdResume, CD_Resume())
CD_ACTION_BUILTIN(F_CdSetPosition, CD_SetPosition(Arg_GetInt32(args, 0)))
CD_ACTION_BUILTIN(F_CdSetTrackPosition, CD_SetTrackPosition(Arg_GetInt32(args, 0)))
CD_ACTION_BUILTIN(F_CdOpenDoor, CD_OpenDoor())
CD_ACTION_BUILTIN(F_CdCloseDoor, CD_CloseDoor())

CD_BUILTIN(F_MciCommand) {
  (void)argc;
  const char* text = Arg_GetString(args, 0);
  RValue_SetString(result, MCI_Command(text != nullptr ? text : "").c_str());
}

}  // namespace

int32_t CD_IsPresent() {
  send("open cdaudio");
  send("status cdaudio media present");
  return std::strcmp(s_reply, "true") == 0 ? 1 : 0;
}

void CD_Init() {
  // Closing first makes the open that follows start a new session; an error because nothing was
  // open is ignored.
  send("close cdaudio");
  send("open cdaudio");
}

int32_t CD_TrackCount() {
  send("open cdaudio");
  // This check must come before the status command, since it leaves its own answer in the shared
  // reply.
  if (!CD_IsPresent()) return 0;
  send("status cdaudio number of tracks");
  return number(s_reply);
}

int32_t CD_IsPlaying() {
  send("open cdaudio");
  if (!CD_IsPresent()) return 0;
  send("status cdaudio mode");
  return std::strcmp(s_reply, "playing") == 0 ? 1 : 0;
}

int32_t CD_IsPaused() {
  send("open cdaudio");
  if (!CD_IsPresent()) return 0;
  send("status cdaudio mode");
  // Kept as the drive answers: a stopped disc counts as paused too.
  return std::strcmp(s_reply, "paused") == 0 || std::strcmp(s_reply, "stopped") == 0 ? 1 : 0;
}

int32_t CD_CurrentTrack() {
  send("open cdaudio");
  setTmsf();
  if (!CD_IsPresent()) return 0;
  send("status cdaudio position");
  return twoDigits(s_reply, 0);
}

int32_t CD_Length() {
  send("open cdaudio");
  send("set cdaudio time format ms wait");
  int32_t length = 0;
  if (CD_IsPresent()) {
    send("status cdaudio length wait");
    length = number(s_reply);
  }
  // Outside the disc check, so the format is put back on both paths; the length was copied out
  // before this send.
  setTmsf();
  return length;
}

int32_t CD_TrackLength(int32_t track) {
  send("open cdaudio");
  if (track <= 0) return 0;
  // Kept: the device is opened a second time before the track count.
  send("open cdaudio");
  // Also covers a missing disc: the count is then 0, which is below any track that gets this far.
  if (CD_TrackCount() < track) return 0;
  send("set cdaudio time format milliseconds wait");
  int32_t length = 0;
  if (CD_IsPresent()) {
    sendFormatted("status cdaudio length track %d", track);
    length = number(s_reply);
  }
  setTmsf();
  return length;
}

int32_t CD_Position() {
  send("open cdaudio");
  send("set cdaudio time format milliseconds wait");
  int32_t position = 0;
  if (CD_IsPresent()) {
    send("status cdaudio position");
    position = number(s_reply);
  }
  setTmsf();
  return position;
}

int32_t CD_TrackPosition() {
  send("open cdaudio");
  setTmsf();
  if (!CD_IsPresent()) return 0;
  send("status cdaudio position");
  size_t n = std::strlen(s_reply);
  // A tmsf reply such as "05:01:23:10" has the track at 0, minutes at 3 and seconds at 6. That
  // gives (1 * 60 + 23) * 1000 = 83000 ms, with the frames dropped. The length tests keep a short
  // reply from being read past its end.
  int32_t minutes = n > 4 ? twoDigits(s_reply, 3) : 0;
  int32_t seconds = n > 7 ? twoDigits(s_reply, 6) : 0;
  return (minutes * 60 + seconds) * 1000;
}

void CD_Play(int32_t first, int32_t last) {
  if (!CD_IsPresent()) return;
  setTmsf();
  if (last < first) return;
  if (first < 1) first = 1;
  // In tmsf a bare number is a track, and "to" stops at that track's start, hence last + 1. On a
  // 10-track disc, 3 to 5 sends "from 3 to 6", while 8 to 10 sends only "from 8", as there is no
  // track 11 to stop at.
  if (last < CD_TrackCount()) {
    char command[256];
    std::snprintf(command, sizeof command, "play cdaudio from %d to %d", first, last + 1);
    send(command);
  } else {
    sendFormatted("play cdaudio from %d", first);
  }
}

void CD_Stop() {
  if (CD_IsPresent()) send("stop cdaudio");
}
void CD_Pause() {
  if (CD_IsPresent()) send("pause cdaudio");
}
void CD_Resume() {
  if (CD_IsPresent()) send("play cdaudio");
}

void CD_SetPosition(int32_t ms) {
  if (!CD_IsPresent()) return;
  send("set cdaudio time format milliseconds wait");
  // A playing disc goes on from the new place; otherwise the position moves without starting
  // playback. CD_IsPlaying does not touch the time format, so ms is still read as milliseconds.
  sendFormatted(CD_IsPlaying() ? "play cdaudio from %d" : "seek cdaudio to %d", ms);
  send("set cdaudio time format tmsf");
}

void CD_SetTrackPosition(int32_t ms) {
  if (!CD_IsPresent()) return;
  int32_t track = CD_CurrentTrack();
  // Track 0 means that no position could be read, so there is nothing to seek within.
  if (track < 1) return;
  char position[64];
  // Whole seconds only: 83500 ms in track 3 becomes "3:1:23".
  std::snprintf(position, sizeof position, "%d:%d:%d", track, ms / 60000, (ms % 60000) / 1000);
  setTmsf();
  std::string command = std::string(CD_IsPlaying() ? "play cdaudio from " : "seek cdaudio to ") + position;
  send(command.c_str());
  send("set cdaudio time format tmsf");
}

void CD_OpenDoor() {
  // No disc check here, because the door has to work with an empty drive.
  send("open cdaudio");
  send("set cdaudio door open");
}

void CD_CloseDoor() {
  send("open cdaudio");
  send("set cdaudio door closed");
}

std::string MCI_Command(const char* text) {
  // A separate, zeroed reply leaves the shared one alone; passing 255 keeps the last byte as a
  // terminator.
  char reply[256] = {};
  Mci_SendString(text, reply, 255);
  return reply;
}

void CD_InstallBuiltins() {
  struct Entry {
    const char* name;
    BuiltinFunction handler;
  };
  static const Entry kEntries[] = {
      {"cd_init", F_CdInit},
      {"cd_present", F_CdPresent},
      {"cd_number", F_CdNumber},
      {"cd_playing", F_CdPlaying},
      {"cd_paused", F_CdPaused},
      {"cd_track", F_CdTrack},
      {"cd_length", F_CdLength},
      {"cd_track_length", F_CdTrackLength},
      {"cd_position", F_CdPosition},
      {"cd_track_position", F_CdTrackPosition},
      {"cd_play", F_CdPlay},
      {"cd_stop", F_CdStop},
      {"cd_pause", F_CdPause},
      {"cd_resume", F_CdResume},
      {"cd_set_position", F_CdSetPosition},
      {"cd_set_track_position", F_CdSetTrackPosition},
      {"cd_open_door", F_CdOpenDoor},
      {"cd_close_door", F_CdCloseDoor},
      {"MCI_command", F_MciCommand},
  };
  for (const Entry& e : kEntries) Function_ReplaceHandler(e.name, e.handler);
}
