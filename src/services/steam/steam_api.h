// The client library's entry points, as the loader bound them, and the
// callback and call-result objects the Steam services register through
// them. Main thread only.
#pragma once
#include "services/steam/steam_client.h"

// One pointer per exported name, in lookup order; all null while no library
// is loaded.
struct SteamApiEntryPoints {
  SteamAPI_Init_t init;  // looked up, never called
  SteamAPI_InitSafe_t initSafe;
  SteamClient_t client;
  SteamAPI_RunCallbacks_t runCallbacks;
  SteamAPI_Shutdown_t shutdown;
  SteamAPI_GetHSteamUser_t getHSteamUser;
  SteamAPI_GetHSteamPipe_t getHSteamPipe;
  SteamAPI_RegisterCallback_t registerCallback;
  SteamAPI_UnregisterCallback_t unregisterCallback;
  SteamAPI_RegisterCallResult_t registerCallResult;
  SteamAPI_UnregisterCallResult_t unregisterCallResult;
};
extern SteamApiEntryPoints g_SteamApi;

// A callback: target->handler(parameter) for every delivery of callback id
// P::kCallbackId while registered.
template <class T, class P>
class CCallback final : public CCallbackBase {
 public:
  using Handler = void (T::*)(P* param);

  CCallback() = default;
  ~CCallback() { Unregister(); }
  CCallback(const CCallback&) = delete;
  CCallback& operator=(const CCallback&) = delete;

  // Clears flags and id and hands the object to the library, which sets the
  // registered bit and the id.
  void Register(T* target, Handler handler) {
    m_nCallbackFlags = 0;
    m_iCallback = 0;
    m_target = target;
    m_handler = handler;
    if (g_SteamApi.registerCallback != nullptr) g_SteamApi.registerCallback(this, P::kCallbackId);
  }
  // Unregisters only an object the library marked as registered.
  void Unregister() {
    if ((m_nCallbackFlags & kCallbackRegistered) != 0 && g_SteamApi.unregisterCallback != nullptr) {
      g_SteamApi.unregisterCallback(this);
    }
  }

  void Run(void* param, bool, SteamAPICall_t) override { Run(param); }
  void Run(void* param) override { (m_target->*m_handler)(static_cast<P*>(param)); }
  int GetCallbackSizeBytes() override { return int(sizeof(P)); }

 private:
  T* m_target = nullptr;
  Handler m_handler = nullptr;
};

// A call result: target->handler(parameter, I/O failure) once, for the
// pending call handle only.
template <class T, class P>
class CCallResult final : public CCallbackBase {
 public:
  using Handler = void (T::*)(P* param, bool ioFailure);

  CCallResult() { m_iCallback = P::kCallbackId; }
  ~CCallResult() { Cancel(); }
  CCallResult(const CCallResult&) = delete;
  CCallResult& operator=(const CCallResult&) = delete;

  // A pending handle is unregistered first; handle 0 leaves nothing pending.
  void Set(SteamAPICall_t call, T* target, Handler handler) {
    Cancel();
    m_hAPICall = call;
    m_target = target;
    m_handler = handler;
    if (call != 0 && g_SteamApi.registerCallResult != nullptr) g_SteamApi.registerCallResult(this, call);
  }
  void Cancel() {
    if (m_hAPICall != 0 && g_SteamApi.unregisterCallResult != nullptr) {
      g_SteamApi.unregisterCallResult(this, m_hAPICall);
    }
    m_hAPICall = 0;
  }
  bool IsActive() const { return m_hAPICall != 0; }

  // A delivery for another handle than the pending one is ignored.
  void Run(void* param, bool ioFailure, SteamAPICall_t call) override {
    if (call != m_hAPICall) return;
    m_hAPICall = 0;
    (m_target->*m_handler)(static_cast<P*>(param), ioFailure);
  }
  void Run(void* param) override {
    m_hAPICall = 0;
    (m_target->*m_handler)(static_cast<P*>(param), false);
  }
  int GetCallbackSizeBytes() override { return int(sizeof(P)); }

 private:
  SteamAPICall_t m_hAPICall = 0;
  T* m_target = nullptr;
  Handler m_handler = nullptr;
};
