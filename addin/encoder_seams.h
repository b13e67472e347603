// The seams the add-in gives every encoder it makes: the codec's compressor, COM task memory
// for the format copy, and the module-wide settings store for the level and SetConfig.
#pragma once

#include "encoder/ape_encoder.h"

EncoderSeams AddInEncoderSeams();
