// Everything the signal-tool library exports: include this to use any of it.
#pragma once

#include "busforge/can_decoder.h"
#include "busforge/can_encoder.h"
#include "busforge/can_error.h"
#include "busforge/can_eye.h"
#include "busforge/can_format.h"
#include "busforge/can_record.h"
#include "busforge/can_sampler.h"
#include "busforge/can_wave_mgr.h"
#include "busforge/crc.h"
#include "busforge/filter_checker.h"
#include "busforge/signal_processor.h"
#include "busforge/sja_btr.h"
#include "busforge/wave_measure.h"
