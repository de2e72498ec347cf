#include <gtest/gtest.h>

#include <dlfcn.h>

#include <filesystem>

#include "merovan/utils/platform/module_location.h"

using merovan::ModuleLocation;
namespace fs = std::filesystem;

namespace {
int a_function_of_this_program()
{
    return 7;
}
}  // namespace

TEST(ModuleLocation, NamesTheFileThatHoldsTheCode)
{
    const fs::path self = ModuleLocation::of_address(reinterpret_cast<const void*>(&a_function_of_this_program));
    EXPECT_EQ(fs::canonical(self), fs::canonical("/proc/self/exe"));

    // A function of a shared library: that library, not the program.
    const void* in_qt = dlsym(RTLD_DEFAULT, "qVersion");
    ASSERT_TRUE(in_qt);
    EXPECT_EQ(ModuleLocation::of_address(in_qt).filename().string().rfind("libQt6Core.so", 0), 0u)
        << ModuleLocation::of_address(in_qt);

    int on_the_stack = 0;
    EXPECT_TRUE(ModuleLocation::of_address(&on_the_stack).empty());
}
