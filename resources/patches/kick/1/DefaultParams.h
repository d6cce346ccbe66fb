// Kick, preset format 1: the default of every parameter, in parameter order.
// Generated from ParamNames.txt and ../DefaultValues.txt; kept for firmware builds.
#pragma once

#include "../../DefaultParams.h"

static const VeskDefaultParam kickDefaultParamsV1[32] = {
    { "Level", 0.8f },
    { "Tune", 50.0f },
    { "PitchEnvAmount", 0.6f },
    { "PitchEnvDecay", 0.08f },
    { "AmpAttack", 0.0f },
    { "AmpDecay", 0.45f },
    { "AmpCurve", 0.5f },
    { "BodyShape", 0.0f },
    { "ClickLevel", 0.3f },
    { "ClickTone", 0.5f },
    { "ClickDecay", 0.01f },
    { "NoiseLevel", 0.1f },
    { "NoiseColor", 0.5f },
    { "NoiseDecay", 0.05f },
    { "SubLevel", 0.4f },
    { "SubTune", 0.0f },
    { "FilterCutoff", 8000.0f },
    { "FilterRes", 0.1f },
    { "FilterEnvAmount", 0.2f },
    { "FilterEnvDecay", 0.1f },
    { "Drive", 0.2f },
    { "DriveTone", 0.5f },
    { "EqLowGain", 0.0f },
    { "EqLowFreq", 80.0f },
    { "EqHighGain", 0.0f },
    { "EqHighFreq", 6000.0f },
    { "Pan", 0.0f },
    { "VelocityAmp", 0.7f },
    { "VelocityPitch", 0.1f },
    { "CvTuneAmount", 0.5f },
    { "CvDecayAmount", 0.5f },
    { "OutputGain", 0.9f },
};
