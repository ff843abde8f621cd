// Start-up wiring of the audio debug pages (runner services).
#pragma once

void AudioDebug_InstallWiring();
