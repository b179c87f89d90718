// How the local store makes the index builder of one channel. The index builder registers
// its factory with the store when the library is loaded; tests put a factory of their own in
// its place.
#pragma once

#include <string>

#include "communication/comm.h"

namespace comm {

// Makes the index builder of `prefix` ("<project>\can<channel>.") over `store`, whose Windows
// root is `root` ("d:\pelmar\"); null when it could not open its files.
using LocalIndexBuilderFactory = IIndexBuild* (*)(IComm* store, const std::string& root, const std::string& prefix,
                                                  int channel);

// Sets the factory the local store uses; returns the one it replaces.
LocalIndexBuilderFactory SetLocalIndexBuilderFactory(LocalIndexBuilderFactory factory);

// Makes the local store build its index builders with the local index builder. Done when the
// library is loaded; again by whoever replaced the factory (tests).
void RegisterLocalIndexBuilderFactory();

}  // namespace comm
