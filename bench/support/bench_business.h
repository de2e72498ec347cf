#pragma once

#include <filesystem>

#include "merovan/models/context/model_context.h"

namespace merovan::bench {

// The business of the DTE fixtures (Panadería La Espiga, NRC 2345678), as the
// store and annex benchmarks register it.
class BenchBusiness {
public:
    // Makes the data folder, points the context at it under user 7, drops the
    // process's caches of an earlier folder and registers the business.
    static void register_in(ModelContext& context, const std::filesystem::path& data);
};

}  // namespace merovan::bench
