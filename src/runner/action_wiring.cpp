// The action family's neighbours, installed into g_ActionServices, and its
// registrar.
#include "audio/audio_main.h"
#include "audio/audio_voice.h"
#include "audio/cd_audio.h"
#include "audio/legacy_sound.h"
#include "base/message_box.h"
#include "graphics/background.h"
#include "graphics/particle_effects.h"
#include "graphics/particles.h"
#include "graphics/primitives.h"
#include "graphics/screen_snapshot.h"
#include "graphics/sprite.h"
#include "graphics/text.h"
#include "runner/action_builtins.h"
#include "runner/dialog_queue.h"
#include "runner/high_score.h"
#include "runner/runner_services.h"
#include "world/action_services.h"
#include "world/resource_builtins.h"
#include "world/room.h"

namespace {

// Connects the action family to the audio, graphics, particle and dialog code by filling
// g_ActionServices. Three installers each fill their own group of entries, either with a function
// directly or with a small lambda that looks up a resource, fixes some arguments or converts a
// type. The action handlers later call through these entries, so the wiring has to be installed
// before they can have an effect. The family's registrar is stored at the end for the runner to
// use.
constexpr uint32_t kWhite = 0xFFFFFF;

// The legacy sound of the index when the legacy system is the one playing;
// null when it is unknown. `active` tells whether it may play.
CLegacySound* legacySound(int32_t index, bool* active) {
  *active = !Audio_IsDisabled() && Audio_IsNewSystem() == 0;
  // The sound is returned even while the legacy system is silent, so a caller can tell an unknown
  // index, which is an error, from a known sound that may not play now.
  return Sound_Get(index);
}

void installDrawing(ActionServices& s) {
  s.setColour = [](uint32_t colour) { GR_SetColour(int32_t(colour)); };
  s.drawLine = GR_Draw_Line;
  s.drawArrow = GR_Draw_Arrow;
  s.drawRectangle = GR_Draw_Rectangle;
  s.drawRectangleColour = GR_Draw_RectangleColour;
  s.drawEllipse = GR_Draw_Ellipse;
  s.drawEllipseColour = GR_Draw_EllipseColour;
  s.drawHealthbar = GR_Draw_Healthbar;
  // The actions supply no values for the last two text arguments, so -1 is passed for both, here
  // and in the transformed form.
  s.textDraw = [](float x, float y, const char* text) { GR_Text_Draw(x, y, text, -1, -1); };
  s.textDrawTransformed = [](float x, float y, const char* text, float xs, float ys, float angle) {
    GR_Text_DrawTransformed(x, y, text, -1, -1, xs, ys, angle);
  };
  s.textSetFont = [](int32_t font) { GR_Text_SetFont(font); };
  s.textSetHAlign = [](int32_t align) { GR_Text_SetHAlign(align); };
  s.spriteExists = [](int32_t sprite) { return Sprite_Exists(sprite); };
  // A missing sprite has width 0 rather than causing a null access.
  s.spriteWidth = [](int32_t sprite) {
    const CSprite* data = Sprite_Data(sprite);
    return data != nullptr ? data->width : 0;
  };
  s.drawSprite = [](int32_t sprite, int32_t frame, float x, float y) {
    // The sprite is looked up again on each draw, and one that no longer exists draws nothing.
    if (CSprite* data = Sprite_Data(sprite)) SpriteDrawSimple(data, frame, x, y);
  };
  s.backgroundExists = Background_Exists;
  s.drawBackground = [](int32_t background, float x, float y, bool tiled) {
    CBackground* data = Background_Data(background);
    if (data == nullptr) return;
    // The untiled form draws once at (x, y) with fixed settings; returning here keeps it out of
    // the tiling below.
    if (!tiled) return data->DrawExt(x, y, 1, 1, 0, kWhite, 1);
    // The tiled area is the whole running room. Without a room its width and height are 0.
    const float w = g_RunRoom != nullptr ? float(g_RunRoom->width) : 0;
    const float h = g_RunRoom != nullptr ? float(g_RunRoom->height) : 0;
    data->DrawTiled(x, y, 1, 1, true, true, 0, 0, w, h, kWhite, 1);
  };
  // Through the run-time sprites' replacement (false while it is missing),
  // keeping the sprite's own settings.
  s.spriteReplace = [](int32_t sprite, const char* file, int32_t frames) {
    const CSprite* data = Sprite_Data(sprite);
    // Both the sprite and the replacement service must be present before any setting is read from
    // data.
    if (data == nullptr || g_ResourceServices.spriteReplace == nullptr) return false;
    return g_ResourceServices.spriteReplace(sprite, file, frames, data->precise, data->transparent, data->smooth,
                                            data->preload, data->originX, data->originY);
  };
  s.backgroundReplace = [](int32_t background, const char* file) {
    const CBackground* data = Background_Data(background);
    // The && stops at a missing background, so its settings are read only from a valid pointer.
    // They are passed back in so that the replacement keeps them.
    return data != nullptr &&
           Background_Replace(background, file, data->GetTransparent(), data->GetSmooth(), data->GetPreload());
  };
  s.soundResourceExists = [](int32_t sound) { return Sound_Get(sound) != nullptr; };
  s.soundReplace = [](int32_t sound, const char* file) {
    const CLegacySound* data = Sound_Get(sound);
    // Kind and preload are taken from the sound being replaced, since the action supplies just the
    // index and the file.
    return data != nullptr && Sound_Replace(sound, file, data->kind, data->preload != 0);
  };
  s.highScoreDraw = HighScore_Draw;
  s.highScoreClear = HighScore_Clear;
  s.screenSave = Command_ScreenSave;
  s.showMessage = [](const char* text) { ShowFatalMessage(text); };
  s.showQuestion = ShowQuestionDialog;
}

void installParticles(ActionServices& s) {
  // The two creation arguments are fixed here so that ensureSystem can call the entry without any.
  // The other particle entries point straight at their functions, so the actions must pass
  // arguments in exactly the order those functions take.
  s.systemCreate = [] { return ParticleSystem_Create(-1, true); };
  s.systemClear = ParticleSystem_Clear;
  s.systemSetDepth = ParticleSystem_SetDepth;
  s.systemDestroy = ParticleSystem_Destroy;
  s.systemFreeParticles = ParticleSystem_FreeParticles;
  s.typeCreate = ParticleType_Create;
  s.typeShape = ParticleType_Shape;
  s.typeSprite = ParticleType_Sprite;
  s.typeSize = ParticleType_Size;
  s.typeColour2 = ParticleType_Colour2;
  s.typeColourMix = ParticleType_ColourMix;
  s.typeAlpha2 = ParticleType_SetAlpha2;
  s.typeLife = ParticleType_Life;
  s.typeSpeed = ParticleType_Speed;
  s.typeDirection = ParticleType_Direction;
  s.typeGravity = ParticleType_Gravity;
  s.typeStep = ParticleType_Step;
  s.typeDeath = ParticleType_Death;
  s.emitterCreate = ParticleEmitter_Create;
  s.emitterRegion = ParticleEmitter_SetRegion;
  s.emitterDestroy = ParticleEmitter_Destroy;
  s.emitterBurst = ParticleEmitter_Burst;
  s.emitterStream = ParticleEmitter_Stream;
  s.effectCreate = Effect_Create;
}

void installSound(ActionServices& s) {
  // Asked on each sound action, so the choice between the new and the legacy route follows the
  // current state and is not stored.
  s.newAudio = [] { return Audio_IsNewSystem() != 0; };
  s.audioPlay = [](int32_t sound, float priority, bool loop) { Audio_PlaySoundSimple(sound, priority, loop ? 1 : 0); };
  s.audioStop = Audio_StopSound;
  s.audioIsPlaying = Audio_IsPlaying;
  // False means an unknown sound and makes the action report an error. A known sound gives true
  // even when audio is disabled, so a muted game shows no error.
  s.legacyPlay = [](int32_t sound, bool loop) {
    bool active;
    CLegacySound* data = legacySound(sound, &active);
    if (data == nullptr) return false;
    if (active) {
      // The sample is fetched before playing because both the play and the volume call need it.
      // The volume comes from the sound's own data.
      const int32_t sample = Sound_GetSample(data);
      Sound_Play(data->fileName, sample, loop);
      Sound_SetVolume(sample, data->volume, 1);
    }
    return true;
  };
  s.legacyStop = [](int32_t sound) {
    bool active;
    CLegacySound* data = legacySound(sound, &active);
    if (data == nullptr) return false;
    // Stopping uses the sample already stored with the sound and does not request one as playing
    // does.
    if (active) Sound_Stop(data->fileName, data->sample);
    return true;
  };
  s.legacyIsPlaying = [](int32_t sound) {
    bool active;
    CLegacySound* data = legacySound(sound, &active);
    // Here an unknown sound and an inactive legacy system both give false, because the question is
    // only whether something is playing.
    return active && data != nullptr && Sound_IsPlaying(data->fileName, data->sample);
  };
  s.cdPlay = CD_Play;
  s.cdStop = CD_Stop;
  s.cdPause = CD_Pause;
  s.cdResume = CD_Resume;
  s.cdPresent = CD_IsPresent;
  s.cdPlaying = CD_IsPlaying;
}

}  // namespace

// The three installers write different entries, so their order does not matter. Running this again
// simply stores the same values.
void Action_InstallRunnerWiring() {
  ActionServices& s = g_ActionServices;
  installDrawing(s);
  installParticles(s);
  installSound(s);
  // Only the pointer is stored here; the action names are registered when Action_RegisterBuiltins
  // itself runs.
  g_RunnerServices.registerFamily.action = Action_RegisterBuiltins;
}
