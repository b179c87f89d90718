// Marks what libloopbridge.so exports.
#pragma once

#define LOOPBRIDGE_EXPORT __attribute__((visibility("default")))
