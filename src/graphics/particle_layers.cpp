/*
 * Defines the one shared table of layer operations, with every entry null at first.
 */
#include "graphics/particle_layers.h"

ParticleLayerOps g_ParticleLayerOps{};
