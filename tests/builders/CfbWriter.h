// The compound-file writer of the library (framework/OleWriter.h) under the builders' name.
#pragma once

#include "framework/OleWriter.h"

namespace vextrel::testing {

using CfbWriter = vextrel::TOleWriter;

}  // namespace vextrel::testing
