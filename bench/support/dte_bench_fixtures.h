#pragma once

#include <string>
#include <string_view>

#include "merovan/utils/base/json_utils.h"

namespace merovan::bench {

// What the store, annex and workspace benchmarks build their DTEs from: the
// tests' fixture documents, each under a generation code of its own, and an
// enciphering key for the run.
class DteBenchFixtures {
public:
    // A document of tests/data/dte, by its path below that folder
    // ("delivered/03_credito_fiscal.json").
    static Json read(std::string_view relative);

    // The n-th generation code of a series: "SSSSSSSS-0000-4000-8000-NNNNNNNNNNNN",
    // the first group being series + n and the last n, in hexadecimal.
    static std::string generation_code(unsigned series, int n);

    // A random key of this run as the default key provider, so a benchmark
    // never waits on the keyring.
    static void use_random_key();
};

}  // namespace merovan::bench
