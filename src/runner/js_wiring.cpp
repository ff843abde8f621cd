/*
 * Installs the script object runtime, then hands its functions to the runner's service table, the
 * JSON converter hook and the instance accessor hook; a separate function seeds Math.random with a
 * constant.
 */
#include "runner/js_wiring.h"

#include "data/ds_json.h"
#include "js/js_number.h"
#include "js/js_runtime.h"
#include "runner/runner_services.h"
#include "world/instance.h"

void Js_InstallRunnerWiring() {
  JS_InstallRuntime();
  RunnerServices& s = g_RunnerServices;
  s.registerFamily.js = JS_RegisterBuiltins;
  s.jsInitGlobalObjects = JS_InitGlobalObjects;
  s.jsCreateResourceObjects = JS_CreateResourceObject;
  g_JsonFromObject = JS_ObjectToJSON;
  g_InstanceScriptAccessors = JS_AddInstanceAccessors;
}

void Runner_SeedMathRandom() { JS_SeedMathRandom(2101988); }
